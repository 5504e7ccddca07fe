// InputBuddy: dispatches SDL events to the handlers the application registers (one per key,
// plus quit, resize, mouse button, mouse motion and mouse wheel) and keeps the state of one game pad. A pad
// SDL has a mapping for is read through its game-controller layer, any other joystick by raw
// axis numbers; pads are opened and closed as they are plugged in and out. Needs SDL initialised
// with its joystick and game-controller subsystems before construction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include <SDL2/SDL.h>
#include <glm/glm.hpp>

struct GamepadState
{
    glm::vec2 leftStick;
    glm::vec2 rightStick;
    float leftTrigger;
    float rightTrigger;
    bool dpadDown : 1;
    bool dpadUp : 1;
    bool dpadLeft : 1;
    bool dpadRight : 1;
    bool start : 1;
    bool back : 1;
    bool rightStickButton : 1;
    bool leftStickButton : 1;
    bool leftBumper : 1;
    bool rightBumper : 1;
    bool buttonA : 1;
    bool buttonB : 1;
    bool buttonX : 1;
    bool buttonY : 1;
};

class InputBuddy
{
  public:
    using KeyCallback = std::function<void(bool down, uint16_t mod)>;
    using VoidCallback = std::function<void()>;
    using ResizeCallback = std::function<void(int width, int height)>;
    using MouseButtonCallback = std::function<void(uint8_t button, bool down, glm::ivec2 pos)>;
    using MouseMotionCallback = std::function<void(glm::ivec2 pos, glm::ivec2 rel)>;
    // Notches turned away from the user (positive) or towards them; fractions from precise wheels.
    using MouseWheelCallback = std::function<void(float notches)>;

    InputBuddy();
    ~InputBuddy();
    InputBuddy(const InputBuddy&) = delete;
    InputBuddy& operator=(const InputBuddy&) = delete;

    void SetQuitHandler(VoidCallback cb) { quitCallback = cb; }
    void SetResizeHandler(ResizeCallback cb) { resizeCallback = cb; }
    void BindMouseButton(MouseButtonCallback cb) { mouseButtonCallback = cb; }
    void BindMouseMotion(MouseMotionCallback cb) { mouseMotionCallback = cb; }
    void BindMouseWheel(MouseWheelCallback cb) { mouseWheelCallback = cb; }
    // The first handler bound to a key stays; later ones for the same key are dropped.
    void BindKey(SDL_Keycode key, KeyCallback cb);
    // Every key with a handler, in key-code order.
    std::vector<SDL_Keycode> BoundKeys() const;

    void ProcessEvent(const SDL_Event& event);

    const GamepadState& GetGamepadState() const { return joypad; }
    // The modifier keys held (KMOD_* bits) as of the key events handled so far, so at the time of
    // the event being handled; SDL_GetModState() tells them after every event already queued, which
    // can be past a release that comes later in the queue.
    uint16_t Modifiers() const { return modifiers; }

    void SetRelativeMouseMode(bool enabled);

  protected:
    // Opens the first pad SDL reports when none is open; false when there is none.
    bool OpenFirstPad();
    void OpenPad(int deviceIndex);
    // Logs the removal only when the pad was unplugged, not when the viewer quits.
    void ClosePad(bool unplugged);
    void ProcessJoystickEvent(const SDL_Event& event);
    void ProcessControllerEvent(const SDL_Event& event);

    std::map<SDL_Keycode, KeyCallback> keyCallbackMap;
    VoidCallback quitCallback;
    ResizeCallback resizeCallback;
    MouseButtonCallback mouseButtonCallback;
    MouseMotionCallback mouseMotionCallback;
    MouseWheelCallback mouseWheelCallback;
    GamepadState joypad{};
    // At most one of the two is open: a mapped pad, or a joystick read by raw axis numbers.
    SDL_GameController* controller = nullptr;
    SDL_Joystick* rawJoystick = nullptr;
    SDL_JoystickID padId = -1;
    uint16_t modifiers = KMOD_NONE;
};
