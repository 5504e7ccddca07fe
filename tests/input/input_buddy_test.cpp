// InputBuddy: dispatch of synthetic SDL events to the registered handlers, the game-controller
// mapping with its dead zone, and controller discovery with a virtual joystick.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/log.h"
#include "input/input_buddy.h"

using testing::HasSubstr;

namespace
{

SDL_Event KeyEvent(Uint32 type, SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0)
{
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event MouseButtonEvent(Uint32 type, Uint8 button, Uint8 clicks, int x, int y)
{
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event AxisEvent(Uint8 axis, Sint16 value, SDL_JoystickID which = 0)
{
    SDL_Event e{};
    e.type = SDL_JOYAXISMOTION;
    e.jaxis.which = which;
    e.jaxis.axis = axis;
    e.jaxis.value = value;
    return e;
}

SDL_Event HatEvent(Uint8 hat, Uint8 value, SDL_JoystickID which = 0)
{
    SDL_Event e{};
    e.type = SDL_JOYHATMOTION;
    e.jhat.which = which;
    e.jhat.hat = hat;
    e.jhat.value = value;
    return e;
}

SDL_Event ButtonEvent(Uint8 button, bool pressed, SDL_JoystickID which = 0)
{
    SDL_Event e{};
    e.type = pressed ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
    e.jbutton.which = which;
    e.jbutton.button = button;
    e.jbutton.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

struct KeyCall
{
    SDL_Keycode key;
    bool down;
    uint16_t mod;
};

// Constructs without SDL_Init: no joystick is reported then.
class InputBuddyTest : public testing::Test
{
  protected:
    InputBuddy buddy;
    std::vector<KeyCall> keyCalls;

    void BindRecorder(SDL_Keycode key)
    {
        buddy.BindKey(key, [this, key](bool down, uint16_t mod) { keyCalls.push_back({key, down, mod}); });
    }
};

TEST_F(InputBuddyTest, KeysReachOnlyTheirHandlerOncePerPressAndRelease)
{
    BindRecorder(SDLK_w);
    BindRecorder(SDLK_F1);

    buddy.ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_w, KMOD_LSHIFT));
    // Auto-repeat while the key is held must not reach the handler.
    buddy.ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_w, KMOD_LSHIFT, 1));
    buddy.ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_w, 0, 1));
    buddy.ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_x));
    buddy.ProcessEvent(KeyEvent(SDL_KEYUP, SDLK_x));
    buddy.ProcessEvent(KeyEvent(SDL_KEYUP, SDLK_w));
    buddy.ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_F1));

    ASSERT_EQ(keyCalls.size(), 3u);
    EXPECT_EQ(keyCalls[0].key, SDLK_w);
    EXPECT_TRUE(keyCalls[0].down);
    EXPECT_EQ(keyCalls[0].mod, KMOD_LSHIFT);
    EXPECT_EQ(keyCalls[1].key, SDLK_w);
    EXPECT_FALSE(keyCalls[1].down);
    EXPECT_EQ(keyCalls[2].key, SDLK_F1);
    EXPECT_TRUE(keyCalls[2].down);
}

TEST_F(InputBuddyTest, FirstHandlerForAKeyStays)
{
    std::string calls;
    buddy.BindKey(SDLK_c, [&](bool, uint16_t) { calls += "first "; });
    buddy.BindKey(SDLK_c, [&](bool, uint16_t) { calls += "second "; });
    buddy.ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_c));
    EXPECT_EQ(calls, "first ");
}

TEST_F(InputBuddyTest, QuitResizeAndMouseMotionHandlers)
{
    int quits = 0;
    std::vector<glm::ivec2> sizes;
    std::vector<std::pair<glm::ivec2, glm::ivec2>> motions;
    buddy.SetQuitHandler([&]() { quits++; });
    buddy.SetResizeHandler([&](int w, int h) { sizes.push_back({w, h}); });
    buddy.BindMouseMotion([&](glm::ivec2 pos, glm::ivec2 rel) { motions.push_back({pos, rel}); });

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    buddy.ProcessEvent(quit);

    SDL_Event window{};
    window.type = SDL_WINDOWEVENT;
    window.window.data1 = 640;
    window.window.data2 = 480;
    for (Uint8 kind : {SDL_WINDOWEVENT_SIZE_CHANGED, SDL_WINDOWEVENT_RESIZED, SDL_WINDOWEVENT_MOVED})
    {
        window.window.event = kind;
        buddy.ProcessEvent(window);
    }

    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 10;
    motion.motion.y = 20;
    motion.motion.xrel = -3;
    motion.motion.yrel = 4;
    buddy.ProcessEvent(motion);

    EXPECT_EQ(quits, 1);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], glm::ivec2(640, 480));
    ASSERT_EQ(motions.size(), 1u);
    EXPECT_EQ(motions[0].first, glm::ivec2(10, 20));
    EXPECT_EQ(motions[0].second, glm::ivec2(-3, 4));
}

TEST_F(InputBuddyTest, DoubleClickDeliversOnlyTheFirstPressAndRelease)
{
    struct Call
    {
        Uint8 button;
        bool down;
        glm::ivec2 pos;
    };
    std::vector<Call> calls;
    buddy.BindMouseButton(
        [&](uint8_t button, bool down, glm::ivec2 pos) {
            calls.push_back({button, down, pos});
        });

    buddy.ProcessEvent(MouseButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, 5, 6));
    buddy.ProcessEvent(MouseButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 1, 7, 8));
    buddy.ProcessEvent(MouseButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 2, 7, 8));
    buddy.ProcessEvent(MouseButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 2, 7, 8));
    buddy.ProcessEvent(MouseButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 1, 2));

    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].button, SDL_BUTTON_RIGHT);
    EXPECT_TRUE(calls[0].down);
    EXPECT_EQ(calls[0].pos, glm::ivec2(5, 6));
    EXPECT_FALSE(calls[1].down);
    EXPECT_EQ(calls[1].pos, glm::ivec2(7, 8));
    EXPECT_EQ(calls[2].button, SDL_BUTTON_LEFT);
}

TEST_F(InputBuddyTest, EventsWithoutHandlersAreIgnored)
{
    SDL_Event e{};
    for (Uint32 type :
         {(Uint32)SDL_QUIT, (Uint32)SDL_MOUSEMOTION, (Uint32)SDL_USEREVENT, (Uint32)SDL_TEXTINPUT})
    {
        e.type = type;
        buddy.ProcessEvent(e);
    }
    e = SDL_Event{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_RESIZED;
    buddy.ProcessEvent(e);
    buddy.ProcessEvent(MouseButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 0, 0));
    buddy.ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_a));
    EXPECT_EQ(buddy.GetGamepadState().leftStick, glm::vec2(0.0f));
}

struct AxisCase
{
    Uint8 axis;
    Sint16 value;
    float expected;
};

float AxisField(const GamepadState& s, Uint8 axis)
{
    switch (axis)
    {
    case 0:
        return s.leftStick.x;
    case 1:
        return s.leftStick.y;
    case 2:
        return s.rightStick.x;
    case 3:
        return s.rightStick.y;
    case 4:
        return s.leftTrigger;
    default:
        return s.rightTrigger;
    }
}

TEST_F(InputBuddyTest, AxesMapWithDeadZoneAndNegatedY)
{
    const AxisCase cases[] = {
        {0, 4915, 0.0f},                                   // 0.14999 is inside the dead zone
        {0, 4916, 4916.0f / 32767.0f},                     // just outside: passes unscaled
        {0, -4916, -4916.0f / 32767.0f},                   // the dead zone is symmetric
        {0, -4915, 0.0f},                                  //
        {0, 32767, 1.0f},                                  //
        {1, -32768, 32768.0f / 32767.0f},                  // y is negated: up is positive, slightly above 1
        {1, 16000, -16000.0f / 32767.0f},                  //
        {1, -4915, 0.0f},                                  // negated before the dead-zone test
        {2, 20000, 20000.0f / 32767.0f},                   //
        {3, 20000, -20000.0f / 32767.0f},                  //
        {4, -32768, (-32768.0f / 32767.0f) * 0.5f + 0.5f}, // triggers: no dead zone, just below 0
        {4, 0, 0.5f},                                      //
        {5, 32767, 1.0f},                                  //
        {5, 100, (100.0f / 32767.0f) * 0.5f + 0.5f},
    };
    for (const AxisCase& c : cases)
    {
        buddy.ProcessEvent(AxisEvent(c.axis, c.value));
        EXPECT_FLOAT_EQ(AxisField(buddy.GetGamepadState(), c.axis), c.expected)
            << "axis " << (int)c.axis << " value " << c.value;
    }
    EXPECT_LT(buddy.GetGamepadState().leftTrigger, 1.0f); // untouched by the axis 5 cases
}

TEST_F(InputBuddyTest, UnknownAxesLeaveTheStateAlone)
{
    buddy.ProcessEvent(AxisEvent(6, 32767));
    buddy.ProcessEvent(HatEvent(1, SDL_HAT_UP));
    buddy.ProcessEvent(ButtonEvent(10, true));
    const GamepadState& s = buddy.GetGamepadState();
    EXPECT_EQ(s.leftStick, glm::vec2(0.0f));
    EXPECT_EQ(s.rightStick, glm::vec2(0.0f));
    EXPECT_EQ(s.leftTrigger, 0.0f);
    EXPECT_EQ(s.rightTrigger, 0.0f);
    EXPECT_FALSE(s.dpadUp);
}

TEST_F(InputBuddyTest, HatRewritesAllFourDirections)
{
    const GamepadState& s = buddy.GetGamepadState();
    buddy.ProcessEvent(HatEvent(0, SDL_HAT_RIGHTUP));
    EXPECT_TRUE(s.dpadUp);
    EXPECT_TRUE(s.dpadRight);
    EXPECT_FALSE(s.dpadDown);
    EXPECT_FALSE(s.dpadLeft);

    buddy.ProcessEvent(HatEvent(0, SDL_HAT_LEFTDOWN));
    EXPECT_FALSE(s.dpadUp);
    EXPECT_FALSE(s.dpadRight);
    EXPECT_TRUE(s.dpadDown);
    EXPECT_TRUE(s.dpadLeft);

    buddy.ProcessEvent(HatEvent(0, SDL_HAT_CENTERED));
    EXPECT_FALSE(s.dpadUp || s.dpadRight || s.dpadDown || s.dpadLeft);
}

TEST_F(InputBuddyTest, ButtonsMapInControllerOrder)
{
    using Getter = std::function<bool(const GamepadState&)>;
    const std::vector<std::pair<Uint8, Getter>> cases = {
        {0, [](const GamepadState& s) { return s.buttonA; }},
        {1, [](const GamepadState& s) { return s.buttonB; }},
        {2, [](const GamepadState& s) { return s.buttonX; }},
        {3, [](const GamepadState& s) { return s.buttonY; }},
        {4, [](const GamepadState& s) { return s.leftBumper; }},
        {5, [](const GamepadState& s) { return s.rightBumper; }},
        {6, [](const GamepadState& s) { return s.back; }},
        {7, [](const GamepadState& s) { return s.start; }},
        {8, [](const GamepadState& s) { return s.leftStickButton; }},
        {9, [](const GamepadState& s) { return s.rightStickButton; }},
    };
    const GamepadState& s = buddy.GetGamepadState();
    for (const auto& c : cases)
    {
        buddy.ProcessEvent(ButtonEvent(c.first, true));
        EXPECT_TRUE(c.second(s)) << "button " << (int)c.first;
        // Exactly one flag is set: count them through every getter.
        int held = 0;
        for (const auto& other : cases)
        {
            held += other.second(s) ? 1 : 0;
        }
        EXPECT_EQ(held, 1) << "button " << (int)c.first;
        buddy.ProcessEvent(ButtonEvent(c.first, false));
        EXPECT_FALSE(c.second(s)) << "button " << (int)c.first;
    }
}

TEST_F(InputBuddyTest, SecondControllerChangesNothing)
{
    buddy.ProcessEvent(AxisEvent(0, 32767, 1));
    buddy.ProcessEvent(AxisEvent(4, 32767, 1));
    buddy.ProcessEvent(HatEvent(0, SDL_HAT_UP, 1));
    buddy.ProcessEvent(ButtonEvent(0, true, 1));
    const GamepadState& s = buddy.GetGamepadState();
    EXPECT_EQ(s.leftStick.x, 0.0f);
    EXPECT_EQ(s.leftTrigger, 0.0f);
    EXPECT_FALSE(s.dpadUp);
    EXPECT_FALSE(s.buttonA);
}

TEST(InputBuddyDiscovery, ReportsNoJoystickAsInfo)
{
    int oldLevel = Log::GetLevel();
    Log::SetLevel(Log::InfoLevel);
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    testing::internal::CaptureStdout();
    {
        InputBuddy buddy;
    }
    std::string out = testing::internal::GetCapturedStdout();
    SDL_Quit();
    Log::SetLevel(oldLevel);
    EXPECT_EQ(out, "[INFO] No joystick found\n");
}

// A virtual controller is a real SDL joystick: it is discovered at construction and its axis
// and button changes arrive through SDL's own event queue.
TEST(InputBuddyDiscovery, FindsAndReadsAPluggedInController)
{
    int oldLevel = Log::GetLevel();
    Log::SetLevel(Log::InfoLevel);
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 10;
    desc.nhats = 1;
    desc.name = "Test Pad";
    int deviceIndex = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(deviceIndex, 0) << SDL_GetError();
    SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(deviceIndex);

    testing::internal::CaptureStdout();
    InputBuddy buddy;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[INFO] Found joystick \"Test Pad\"\n");

    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(instance);
    ASSERT_NE(joystick, nullptr);
    SDL_JoystickSetVirtualAxis(joystick, 0, 32767);
    SDL_JoystickSetVirtualButton(joystick, 5, SDL_PRESSED);
    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_DOWN);
    SDL_JoystickUpdate();
    SDL_Event event;
    int joystickEvents = 0;
    while (SDL_PollEvent(&event))
    {
        joystickEvents += (event.type >= SDL_JOYAXISMOTION && event.type <= SDL_JOYBUTTONUP) ? 1 : 0;
        buddy.ProcessEvent(event);
    }
    EXPECT_GE(joystickEvents, 3);

    // Only the first controller of the process (instance 0) drives the state.
    const GamepadState& s = buddy.GetGamepadState();
    if (instance == 0)
    {
        EXPECT_FLOAT_EQ(s.leftStick.x, 1.0f);
        EXPECT_TRUE(s.rightBumper);
        EXPECT_TRUE(s.dpadDown);
    }
    else
    {
        EXPECT_EQ(s.leftStick.x, 0.0f);
        EXPECT_FALSE(s.rightBumper);
    }

    SDL_JoystickDetachVirtual(deviceIndex);
    SDL_Quit();
    Log::SetLevel(oldLevel);
}

} // namespace
