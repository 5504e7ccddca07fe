// InputBuddy: SDL event dispatch, pad hot-plug and the pad state (see input_buddy.h).
#include "input/input_buddy.h"

#include <cmath>

#include "app/log.h"

namespace
{

const float STICK_DEAD_ZONE = 0.15f;

// Small deflections read as centred; the remaining range is deliberately not rescaled.
float ApplyDeadZone(float value)
{
    // The comparison is strict and the output jumps at the edge: raw 4915 (just under 0.15) reads
    // 0, raw 4916 passes as about 0.15.
    return std::fabs(value) > STICK_DEAD_ZONE ? value : 0.0f;
}

// The result is not clamped: 32767 gives exactly 1, but -32768 gives about -1.00003, so callers
// can see values slightly outside -1 to 1.
float AxisToUnit(int16_t value)
{
    return (float)value / 32767.0f;
}

// Raw joystick triggers rest at the axis minimum and read 0 there, 1 fully pressed.
float AxisToTrigger(int16_t value)
{
    return AxisToUnit(value) * 0.5f + 0.5f;
}

// A stick axis as both SDL's controller axes and a raw pad's first four axes number them: 0 left x,
// 1 left y, 2 right x, 3 right y. SDL's y grows downwards, the sticks' y upwards.
void SetStickAxis(GamepadState& pad, int axis, int16_t value)
{
    // Both event paths pass their axis number here unchanged, so the build must stop if SDL's
    // constants ever differ from the raw order.
    static_assert(SDL_CONTROLLER_AXIS_LEFTX == 0 && SDL_CONTROLLER_AXIS_LEFTY == 1 &&
                      SDL_CONTROLLER_AXIS_RIGHTX == 2 && SDL_CONTROLLER_AXIS_RIGHTY == 3,
                  "the controller layer numbers the stick axes as a raw pad does");
    // Raw joysticks can have more axes than two sticks and two triggers; the surplus ones end here
    // without touching the state.
    if (axis < 0 || axis > 3)
    {
        return;
    }
    // Axes 0 and 1 pick the left stick, 2 and 3 the right; an even number is x, an odd one y. The
    // dead zone works on each component alone, so a deflection of (0.9, 0.1) reads as (0.9, 0).
    glm::vec2& stick = axis < 2 ? pad.leftStick : pad.rightStick;
    if (axis % 2 == 0)
    {
        stick.x = ApplyDeadZone(AxisToUnit(value));
    }
    else
    {
        stick.y = ApplyDeadZone(-AxisToUnit(value));
    }
}

} // namespace

// Having no pad is not an error: one plugged in later is opened by the SDL_JOYDEVICEADDED case of
// ProcessEvent.
InputBuddy::InputBuddy()
{
    if (!OpenFirstPad())
    {
        Log::Info("No joystick found\n");
    }
}

InputBuddy::~InputBuddy()
{
    // After SDL_Quit the handles are gone already.
    if (SDL_WasInit(SDL_INIT_JOYSTICK) != 0)
    {
        ClosePad(false);
    }
}

bool InputBuddy::OpenFirstPad()
{
    // The handles in the condition stop the loop at the first pad that opens; one that fails is
    // logged by OpenPad and the next is tried. With a pad already open the loop does nothing and
    // the result is true.
    for (int i = 0; i < SDL_NumJoysticks() && !controller && !rawJoystick; i++)
    {
        OpenPad(i);
    }
    return controller || rawJoystick;
}

// deviceIndex is a position in SDL's current device list and can shift as pads come and go. The
// instance id kept in padId stays the same while the device is connected, and it is what later
// events carry. The caller must make sure no pad is open, since the handles are overwritten here.
void InputBuddy::OpenPad(int deviceIndex)
{
    const char* name = nullptr;
    if (SDL_IsGameController(deviceIndex))
    {
        controller = SDL_GameControllerOpen(deviceIndex);
        if (controller)
        {
            padId = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
            name = SDL_GameControllerName(controller);
            Log::Info("Found joystick \"%s\"\n", name ? name : "");
            return;
        }
    }
    else
    {
        rawJoystick = SDL_JoystickOpen(deviceIndex);
        if (rawJoystick)
        {
            padId = SDL_JoystickInstanceID(rawJoystick);
            name = SDL_JoystickName(rawJoystick);
            Log::Info("Found joystick \"%s\" (no controller mapping: raw axis order)\n", name ? name : "");
            return;
        }
    }
    // Reached when either open call failed. The handle is then null and padId keeps its old value,
    // so the next attempt starts as if no pad had been tried.
    Log::Warning("Could not open joystick %d: %s\n", deviceIndex, SDL_GetError());
}

void InputBuddy::ClosePad(bool unplugged)
{
    if (!controller && !rawJoystick)
    {
        return;
    }
    if (unplugged)
    {
        // The name is fetched before closing because the string belongs to the open device.
        const char* name = controller ? SDL_GameControllerName(controller) : SDL_JoystickName(rawJoystick);
        Log::Info("Joystick \"%s\" removed\n", name ? name : "");
    }
    if (controller)
    {
        SDL_GameControllerClose(controller);
    }
    if (rawJoystick)
    {
        SDL_JoystickClose(rawJoystick);
    }
    // Null handles are what let OpenFirstPad and the added-device case open another pad, and -1
    // matches no valid instance id, so late events of the closed pad are ignored.
    controller = nullptr;
    rawJoystick = nullptr;
    padId = -1;
    // A stick held at the moment of unplugging must not keep the camera flying.
    joypad = GamepadState{};
}

void InputBuddy::BindKey(SDL_Keycode key, KeyCallback cb)
{
    keyCallbackMap.emplace(key, cb);
}

std::vector<SDL_Keycode> InputBuddy::BoundKeys() const
{
    std::vector<SDL_Keycode> keys;
    for (const auto& keyAndCallback : keyCallbackMap)
    {
        keys.push_back(keyAndCallback.first);
    }
    return keys;
}

void InputBuddy::ProcessEvent(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_QUIT:
        if (quitCallback)
        {
            quitCallback();
        }
        break;
    case SDL_WINDOWEVENT:
        // SDL_WINDOWEVENT_SIZE_CHANGED is not forwarded, so a resize made by the program through
        // SDL_SetWindowSize does not reach the handler by this route.
        if (event.window.event == SDL_WINDOWEVENT_RESIZED && resizeCallback)
        {
            resizeCallback(event.window.data1, event.window.data2);
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    {
        // Stored before the lookup, also for unbound keys and repeats, so that Modifiers() called
        // inside a key handler already matches the event being handled.
        modifiers = event.key.keysym.mod;
        auto iter = keyCallbackMap.find(event.key.keysym.sym);
        // Auto-repeat is filtered out: a key held for seconds gives its handler one call with down
        // true and, on release, one with down false.
        if (iter != keyCallbackMap.end() && event.key.repeat == 0)
        {
            iter->second(event.type == SDL_KEYDOWN, event.key.keysym.mod);
        }
        break;
    }
    case SDL_MOUSEMOTION:
        if (mouseMotionCallback)
        {
            // The relative part is the one to use in relative mouse mode, where the cursor does
            // not move but motion is still reported.
            mouseMotionCallback(glm::ivec2(event.motion.x, event.motion.y),
                                glm::ivec2(event.motion.xrel, event.motion.yrel));
        }
        break;
    case SDL_MOUSEWHEEL:
        if (mouseWheelCallback)
        {
            // Some drivers report whole notches only in y; a flipped wheel reports them negated.
            float notches = event.wheel.preciseY != 0.0f ? event.wheel.preciseY : float(event.wheel.y);
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            {
                notches = -notches;
            }
            // A purely horizontal scroll has no vertical part and is not passed on.
            if (notches != 0.0f)
            {
                mouseWheelCallback(notches);
            }
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // Presses and releases that belong to a double (or longer) click are dropped.
        if (event.button.clicks == 1 && mouseButtonCallback)
        {
            mouseButtonCallback(event.button.button, event.button.state == SDL_PRESSED,
                                glm::ivec2(event.button.x, event.button.y));
        }
        break;
    case SDL_JOYDEVICEADDED:
        // Only one pad drives the camera; more pads wait until it is unplugged.
        if (!controller && !rawJoystick)
        {
            // For an added device, which is a device index, as OpenPad expects; for a removed one
            // it is an instance id, hence the comparison with padId below.
            OpenPad(event.jdevice.which);
        }
        break;
    case SDL_JOYDEVICEREMOVED:
        if (event.jdevice.which == padId)
        {
            // The order matters: ClosePad clears the handles, without which OpenFirstPad would see
            // a pad as open and not look for a replacement among those still plugged in.
            ClosePad(true);
            OpenFirstPad();
        }
        break;
    case SDL_JOYAXISMOTION:
    case SDL_JOYHATMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        ProcessJoystickEvent(event);
        break;
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        ProcessControllerEvent(event);
        break;
    default:
        break;
    }
}

void InputBuddy::ProcessJoystickEvent(const SDL_Event& event)
{
    // SDL_Event is a union, so the id must be read from the member that fits the event type;
    // button presses and releases share jbutton.
    SDL_JoystickID which = event.type == SDL_JOYAXISMOTION  ? event.jaxis.which
                           : event.type == SDL_JOYHATMOTION ? event.jhat.which
                                                            : event.jbutton.which;
    // A mapped pad sends these too; only a joystick without mapping is read this way.
    if (!rawJoystick || which != padId)
    {
        return;
    }

    if (event.type == SDL_JOYAXISMOTION)
    {
        int16_t v = event.jaxis.value;
        // Axes 4 and 5 are taken as the triggers, without a dead zone. Until its first event a
        // trigger reads 0 from the cleared state, not the 0.5 that a raw value of 0 would give.
        switch (event.jaxis.axis)
        {
        case 4:
            joypad.leftTrigger = AxisToTrigger(v);
            break;
        case 5:
            joypad.rightTrigger = AxisToTrigger(v);
            break;
        default:
            SetStickAxis(joypad, event.jaxis.axis, v);
            break;
        }
    }
    else if (event.type == SDL_JOYHATMOTION)
    {
        // Only the first hat acts as the d-pad. Its value is a bit mask of the whole position, so
        // a diagonal such as up and right sets two flags, and the centred value 0 clears all four.
        if (event.jhat.hat == 0)
        {
            uint8_t hat = event.jhat.value;
            joypad.dpadUp = (hat & SDL_HAT_UP) != 0;
            joypad.dpadRight = (hat & SDL_HAT_RIGHT) != 0;
            joypad.dpadDown = (hat & SDL_HAT_DOWN) != 0;
            joypad.dpadLeft = (hat & SDL_HAT_LEFT) != 0;
        }
    }
    else
    {
        bool pressed = event.jbutton.state == SDL_PRESSED;
        // Without a mapping the buttons are known just by number, in one fixed layout; numbers
        // above 9 are ignored.
        switch (event.jbutton.button)
        {
        case 0:
            joypad.buttonA = pressed;
            break;
        case 1:
            joypad.buttonB = pressed;
            break;
        case 2:
            joypad.buttonX = pressed;
            break;
        case 3:
            joypad.buttonY = pressed;
            break;
        case 4:
            joypad.leftBumper = pressed;
            break;
        case 5:
            joypad.rightBumper = pressed;
            break;
        case 6:
            joypad.back = pressed;
            break;
        case 7:
            joypad.start = pressed;
            break;
        case 8:
            joypad.leftStickButton = pressed;
            break;
        case 9:
            joypad.rightStickButton = pressed;
            break;
        default:
            break;
        }
    }
}

void InputBuddy::ProcessControllerEvent(const SDL_Event& event)
{
    if (!controller)
    {
        return;
    }
    if (event.type == SDL_CONTROLLERAXISMOTION)
    {
        // The id is checked separately for axes and buttons, because each kind of event keeps it
        // in its own union member.
        if (event.caxis.which != padId)
        {
            return;
        }
        int16_t v = event.caxis.value;
        switch (event.caxis.axis)
        {
        // The controller layer already reports triggers from 0 at rest to 32767.
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
            // AxisToTrigger would be wrong here: it would turn the resting value 0 into 0.5.
            joypad.leftTrigger = AxisToUnit(v);
            break;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
            joypad.rightTrigger = AxisToUnit(v);
            break;
        default:
            SetStickAxis(joypad, event.caxis.axis, v);
            break;
        }
        return;
    }

    if (event.cbutton.which != padId)
    {
        return;
    }
    bool pressed = event.cbutton.state == SDL_PRESSED;
    // The d-pad arrives as four separate buttons here, not as a hat, so each event changes one
    // direction and a diagonal takes two events.
    switch (event.cbutton.button)
    {
    case SDL_CONTROLLER_BUTTON_A:
        joypad.buttonA = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_B:
        joypad.buttonB = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_X:
        joypad.buttonX = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_Y:
        joypad.buttonY = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_BACK:
        joypad.back = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_START:
        joypad.start = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
        joypad.leftStickButton = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
        joypad.rightStickButton = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
        joypad.leftBumper = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
        joypad.rightBumper = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        joypad.dpadUp = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        joypad.dpadDown = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        joypad.dpadLeft = pressed;
        break;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        joypad.dpadRight = pressed;
        break;
    default:
        break;
    }
}

void InputBuddy::SetRelativeMouseMode(bool enabled)
{
    SDL_SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE);
}
