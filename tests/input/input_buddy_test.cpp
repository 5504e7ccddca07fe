// InputBuddy: dispatch of synthetic SDL events to the registered handlers; game pads as SDL
// virtual joysticks, mapped (an Xbox 360 pad) and unmapped, read and plugged in and out.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/log.h"
#include "input/fly_cam.h"
#include "input/input_buddy.h"

using testing::HasSubstr;

namespace
{

// The braces zero the fields that are not set below. SDL_Event is a union whose members begin with
// the type, so e.type and e.key.type are the same storage. The state is derived from the type to
// keep the two consistent.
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

// The clicks argument is SDL's click count: 1 for a single click, 2 for the press and release that
// complete a double click.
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

// The which argument is SDL's joystick instance id, not a device index.
SDL_Event AxisEvent(Uint8 axis, Sint16 value, SDL_JoystickID which = 0)
{
    SDL_Event e{};
    e.type = SDL_JOYAXISMOTION;
    e.jaxis.which = which;
    e.jaxis.axis = axis;
    e.jaxis.value = value;
    return e;
}

// The value is a bit mask of hat directions, so a diagonal sets two bits in a single event.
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

// One handler call as recorded by BindRecorder. The key is the one the handler was bound to, not
// one read from the event, so a call to the wrong handler becomes visible.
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

    // The handler holds a pointer to the fixture, which is valid for as long as the buddy can call
    // it because the buddy is a member of that fixture.
    void BindRecorder(SDL_Keycode key)
    {
        buddy.BindKey(key, [this, key](bool down, uint16_t mod) { keyCalls.push_back({key, down, mod}); });
    }
};

// Seven events go in and three calls come out: w down, w up and F1 down. The two repeats of w and
// both events of the unbound x are dropped.
TEST_F(InputBuddyTest, KeysReachOnlyTheirHandlerOncePerPressAndRelease)
{
    BindRecorder(SDLK_w);
    BindRecorder(SDLK_F1);

    buddy.ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_w, KMOD_LSHIFT));
    // Auto-repeat while the key is held must not reach the handler.
    buddy.ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_w, KMOD_LSHIFT, 1));
    // A repeat with different modifiers is still a repeat, so a change of Shift during the hold
    // brings no new call.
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

// A second binding neither replaces the first nor runs beside it; those would give "second " or
// "first second ".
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
    // SDL can report a single resize as both SIZE_CHANGED and RESIZED, so forwarding both would
    // handle it twice. A MOVED event carries a position in data1 and data2 and must not be taken
    // for a size. One call for the three events is expected, without saying which of the first two
    // causes it.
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

// The press and the release with click count 2 are both swallowed, so the handler never sees a
// release without its press. The left click that follows has count 1 and arrives as usual.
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

// Nothing is bound in this test, so the buddy has to cope with a missing handler for each kind of
// event, as well as with types it has no handler for at all.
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

// SDL with a virtual joystick as a real pad. SDL_Quit detaches every virtual joystick.
class VirtualPadTest : public testing::Test
{
  protected:
    // Initialised when the fixture is constructed, before SetUp changes the level.
    int oldLevel = Log::GetLevel();

    void SetUp() override
    {
        // The tests compare the messages about found and removed pads, which are logged as info.
        Log::SetLevel(Log::InfoLevel);
        // Must precede attaching a virtual joystick and constructing an InputBuddy. A fatal
        // failure here makes googletest skip the test body but still run TearDown.
        ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0)
            << SDL_GetError();
    }
    void TearDown() override
    {
        // Runs after the test body has returned, so an InputBuddy local to the test is already
        // destroyed and does not touch SDL after this call.
        SDL_Quit();
        Log::SetLevel(oldLevel);
    }

    // SDL knows no mapping for this one: it is read by raw axis numbers.
    static int AttachUnmapped(const char* name)
    {
        // Returns a device index, or a negative number on failure, which callers check first. No
        // USB ids are set, so SDL has nothing to match against its controller mappings.
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        // One more of each input than the raw order uses: axis 6, button 10 and hat 1 exist only
        // to show that they are ignored.
        desc.naxes = 7;
        desc.nbuttons = 11;
        desc.nhats = 2;
        desc.name = name;
        return SDL_JoystickAttachVirtualEx(&desc);
    }

    // USB ids of a wired Xbox 360 controller: SDL applies its own mapping, which on Linux puts the
    // left trigger at axis 2, the right stick at axes 3 and 4 and the right trigger at axis 5.
    static int AttachXbox360()
    {
        SDL_VirtualJoystickDesc desc{};
        // SDL refuses a description whose version does not match its own.
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 6;
        desc.nbuttons = 11;
        desc.nhats = 1;
        desc.vendor_id = 0x045e;
        desc.product_id = 0x028e;
        desc.name = "Xbox 360 Controller";
        return SDL_JoystickAttachVirtualEx(&desc);
    }

    // Device indices shift when a joystick is removed, while the instance id stays for as long as
    // it is connected. Detaching needs the current index, so it is looked up at that moment; -1
    // means the device is gone.
    static int DeviceIndexOf(SDL_JoystickID id)
    {
        for (int i = 0; i < SDL_NumJoysticks(); i++)
        {
            if (SDL_JoystickGetDeviceInstanceID(i) == id)
            {
                return i;
            }
        }
        return -1;
    }

    // A real pad's triggers rest at the axis minimum. SDL starts a virtual one with axes 4 and 5
    // at the minimum instead (where this mapping has the right stick's y), and axis 2 centred.
    static void Rest(SDL_Joystick* xbox360)
    {
        // Values set on a virtual joystick take effect at the next SDL_JoystickUpdate, so a caller
        // has to pump afterwards.
        SDL_JoystickSetVirtualAxis(xbox360, 2, -32768);
        SDL_JoystickSetVirtualAxis(xbox360, 4, 0);
        SDL_JoystickSetVirtualAxis(xbox360, 5, -32768);
    }

    // Gives a handle only for a joystick that is already open, otherwise null. The tests use it
    // after the buddy has opened the pad, and they do not close the handle, since it is the
    // buddy's.
    static SDL_Joystick* Device(int deviceIndex)
    {
        return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(deviceIndex));
    }

    // Delivers what SDL queued (device changes, axis and button motion) to the buddy; returns
    // what it logged meanwhile.
    static std::string Pump(InputBuddy& buddy)
    {
        // googletest allows one stdout capture at a time, so Pump must not be called between a
        // test's own CaptureStdout and GetCapturedStdout.
        testing::internal::CaptureStdout();
        // Turns the values set on the virtual device into queued events; without it the loop below
        // would have no new motion to deliver.
        SDL_JoystickUpdate();
        SDL_Event event;
        while (SDL_PollEvent(&event))
        {
            buddy.ProcessEvent(event);
        }
        return testing::internal::GetCapturedStdout();
    }
};

struct RawAxisCase
{
    int axis;
    Sint16 value;
    float expected;
};

// Spells out the raw axis order for the unmapped pad: two stick pairs, then the triggers. Numbers
// other than 0 to 4 end at the right trigger, so a case must stay within 0 to 5.
float RawAxisField(const GamepadState& s, int axis)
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

TEST_F(VirtualPadTest, UnmappedJoystickReadsRawAxesWithDeadZoneAndNegatedY)
{
    const int device = AttachUnmapped("Odd Stick");
    ASSERT_GE(device, 0) << SDL_GetError();
    // Makes sure the raw path is the one tested. With a mapping the axes would pass through SDL's
    // controller layer instead.
    ASSERT_FALSE(SDL_IsGameController(device));
    // The pad was attached before the buddy existed, so the constructor itself has to find, open
    // and report it.
    testing::internal::CaptureStdout();
    InputBuddy buddy;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[INFO] Found joystick \"Odd Stick\" (no controller mapping: raw axis order)\n");
    // Attaching also queued a device-added event. Delivering it now checks nothing by itself, but
    // keeps it out of the cases below.
    Pump(buddy);
    SDL_Joystick* joystick = Device(device);
    ASSERT_NE(joystick, nullptr);

    // Sticks read value / 32767, with magnitudes under 0.15 set to 0 and y negated; triggers read
    // value / 32767 * 0.5 + 0.5. At the edge, 4916 / 32767 is 0.15003 and passes as it is, so the
    // output jumps from 0 to 0.15 and is not rescaled from zero.
    const RawAxisCase cases[] = {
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
        {4, 1, (1.0f / 32767.0f) * 0.5f + 0.5f},           //
        {5, 32767, 1.0f},                                  //
        {5, 100, (100.0f / 32767.0f) * 0.5f + 0.5f},
    };
    for (const RawAxisCase& c : cases)
    {
        SDL_JoystickSetVirtualAxis(joystick, c.axis, c.value);
        Pump(buddy);
        EXPECT_FLOAT_EQ(RawAxisField(buddy.GetGamepadState(), c.axis), c.expected)
            << "axis " << c.axis << " value " << c.value;
    }
    // The last axis 4 case left this trigger at about 0.50002. A value of 1 would mean that axis 5
    // had written to both triggers.
    EXPECT_LT(buddy.GetGamepadState().leftTrigger, 1.0f); // untouched by the axis 5 cases

    // Axis 6, hat 1 and button 10 mean nothing.
    const GamepadState before = buddy.GetGamepadState();
    SDL_JoystickSetVirtualAxis(joystick, 6, 32767);
    SDL_JoystickSetVirtualHat(joystick, 1, SDL_HAT_UP);
    SDL_JoystickSetVirtualButton(joystick, 10, SDL_PRESSED);
    Pump(buddy);
    // The state saved before is a copy, as a reference would follow the changes and compare equal
    // to itself.
    const GamepadState& s = buddy.GetGamepadState();
    EXPECT_EQ(s.leftStick, before.leftStick);
    EXPECT_EQ(s.rightStick, before.rightStick);
    EXPECT_EQ(s.leftTrigger, before.leftTrigger);
    EXPECT_FALSE(s.dpadUp);
}

TEST_F(VirtualPadTest, UnmappedJoystickHatAndButtonsInControllerOrder)
{
    const int device = AttachUnmapped("Odd Stick");
    ASSERT_GE(device, 0) << SDL_GetError();
    InputBuddy buddy;
    Pump(buddy);
    SDL_Joystick* joystick = Device(device);
    // Taken once and read after each pump: the test relies on GetGamepadState returning a
    // reference to the live state.
    const GamepadState& s = buddy.GetGamepadState();

    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_RIGHTUP);
    Pump(buddy);
    EXPECT_TRUE(s.dpadUp && s.dpadRight);
    EXPECT_FALSE(s.dpadDown || s.dpadLeft);
    // Goes from one diagonal straight to the opposite one. The two old directions must be cleared
    // by the same event that sets the new ones.
    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_LEFTDOWN);
    Pump(buddy);
    EXPECT_FALSE(s.dpadUp || s.dpadRight);
    EXPECT_TRUE(s.dpadDown && s.dpadLeft);
    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_CENTERED);
    Pump(buddy);
    EXPECT_FALSE(s.dpadUp || s.dpadRight || s.dpadDown || s.dpadLeft);

    using Getter = std::function<bool(const GamepadState&)>;
    // Pairs a raw button number with the field it must set. The order is that of an Xbox pad, with
    // the bumpers at 4 and 5 and the stick buttons last.
    const std::vector<std::pair<int, Getter>> cases = {
        {0, [](const GamepadState& g) { return g.buttonA; }},
        {1, [](const GamepadState& g) { return g.buttonB; }},
        {2, [](const GamepadState& g) { return g.buttonX; }},
        {3, [](const GamepadState& g) { return g.buttonY; }},
        {4, [](const GamepadState& g) { return g.leftBumper; }},
        {5, [](const GamepadState& g) { return g.rightBumper; }},
        {6, [](const GamepadState& g) { return g.back; }},
        {7, [](const GamepadState& g) { return g.start; }},
        {8, [](const GamepadState& g) { return g.leftStickButton; }},
        {9, [](const GamepadState& g) { return g.rightStickButton; }},
    };
    for (const auto& c : cases)
    {
        SDL_JoystickSetVirtualButton(joystick, c.first, SDL_PRESSED);
        Pump(buddy);
        // Counting the held fields over the whole table catches a button that sets a second field
        // besides its own.
        int held = 0;
        for (const auto& other : cases)
        {
            held += other.second(s) ? 1 : 0;
        }
        EXPECT_TRUE(c.second(s)) << "button " << c.first;
        EXPECT_EQ(held, 1) << "button " << c.first;
        // Released again, so that the count for the next button starts from zero.
        SDL_JoystickSetVirtualButton(joystick, c.first, SDL_RELEASED);
        Pump(buddy);
        EXPECT_FALSE(c.second(s)) << "button " << c.first;
    }
}

// Synthetic joystick events of a pad that is not open change nothing.
TEST_F(InputBuddyTest, EventsOfNoOpenPadChangeNothing)
{
    // SDL is not initialised here, so no pad is open and neither instance id 0 nor 1 may match.
    // Without that check a default id of 0 could pass for a real pad.
    buddy.ProcessEvent(AxisEvent(0, 32767, 0));
    buddy.ProcessEvent(AxisEvent(4, 32767, 1));
    buddy.ProcessEvent(HatEvent(0, SDL_HAT_UP, 0));
    buddy.ProcessEvent(ButtonEvent(0, true, 0));
    const GamepadState& s = buddy.GetGamepadState();
    EXPECT_EQ(s.leftStick.x, 0.0f);
    EXPECT_EQ(s.leftTrigger, 0.0f);
    EXPECT_FALSE(s.dpadUp);
    EXPECT_FALSE(s.buttonA);
}

// Needs a machine with no joystick connected, since SDL would list a real one as well.
TEST(InputBuddyDiscovery, ReportsNoJoystickAsInfo)
{
    int oldLevel = Log::GetLevel();
    Log::SetLevel(Log::InfoLevel);
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    testing::internal::CaptureStdout();
    {
        // The inner scope destroys the buddy before the capture ends and before SDL_Quit, so
        // output from its destructor would also count.
        InputBuddy buddy;
    }
    std::string out = testing::internal::GetCapturedStdout();
    SDL_Quit();
    Log::SetLevel(oldLevel);
    EXPECT_EQ(out, "[INFO] No joystick found\n");
}

// One input of the mapped pad held for a quarter second, and what the fly camera does with it.
struct PadCase
{
    const char* what;
    int axis; // -1: none
    Sint16 value;
    int button; // -1: none
    // Sign of the movement along x, y and z from the origin; the camera starts out facing -z, so
    // forward is (0, 0, -1).
    glm::vec3 moveSign;
    // Signs of x and y of the viewing direction after the step: x shows a turn to the right, y a
    // pitch upwards.
    glm::vec2 forwardXySign;
    // Sign of x of the camera's up axis, which leaves zero when the camera rolls; positive is a
    // roll to the right.
    float upXSign;
};

// Values within eps of zero count as zero, which absorbs rounding. The result is exactly -1, 0 or
// 1, so the caller can compare with EXPECT_EQ.
float Sign(float v, float eps)
{
    return v > eps ? 1.0f : (v < -eps ? -1.0f : 0.0f);
}

// The table of the desktop controls: left stick moves, right stick turns, shoulders roll, the
// triggers do nothing (the left one used to yaw, and its rest value span the view for ever).
TEST_F(VirtualPadTest, MappedPadDrivesTheFlyCameraStickByStick)
{
    const int device = AttachXbox360();
    ASSERT_GE(device, 0) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGameController(device));
    testing::internal::CaptureStdout();
    InputBuddy buddy;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] Found joystick \"Xbox 360 Controller\"\n");
    SDL_Joystick* joystick = Device(device);
    ASSERT_NE(joystick, nullptr);
    // Without this, axis 4 would start at its minimum and read as the right stick pushed fully up,
    // pitching the camera in each case. The buddy has already opened the pad, which Device needs.
    Rest(joystick);
    Pump(buddy);

    // Axis and button numbers are those of the device, before SDL's mapping. For example, axis 1
    // at -32768 becomes a left stick y just above 1 and moves the camera towards -z, while 4000 /
    // 32767 is 0.122 and falls inside the dead zone.
    const PadCase cases[] = {
        {"left stick right", 0, 32767, -1, {1, 0, 0}, {0, 0}, 0},
        {"left stick up", 1, -32768, -1, {0, 0, -1}, {0, 0}, 0},
        {"left stick left, down", 1, 32767, -1, {0, 0, 1}, {0, 0}, 0},
        {"left stick inside the dead zone", 0, 4000, -1, {0, 0, 0}, {0, 0}, 0},
        {"left trigger", 2, 32767, -1, {0, 0, 0}, {0, 0}, 0},
        {"right stick right", 3, 32767, -1, {0, 0, 0}, {1, 0}, 0},
        {"right stick up", 4, -32768, -1, {0, 0, 0}, {0, 1}, 0},
        {"right trigger", 5, 32767, -1, {0, 0, 0}, {0, 0}, 0},
        {"right shoulder", -1, 0, 5, {0, 0, 0}, {0, 0}, 1},
        {"left shoulder", -1, 0, 4, {0, 0, 0}, {0, 0}, -1},
        {"A button", -1, 0, 0, {0, 0, 0}, {0, 0}, 0},
    };
    // Long enough for clear signs: a full right stick turns by 1.15 * 0.25, about 0.29 rad, far
    // above the tolerance of 1e-4.
    const float dt = 0.25f;
    for (const PadCase& c : cases)
    {
        if (c.axis >= 0)
        {
            SDL_JoystickSetVirtualAxis(joystick, c.axis, c.value);
        }
        if (c.button >= 0)
        {
            SDL_JoystickSetVirtualButton(joystick, c.button, SDL_PRESSED);
        }
        Pump(buddy);
        // A new camera for each case, so the position is the movement itself and no speed is
        // carried over from the case before.
        FlyCam cam(glm::vec3(0, 1, 0), glm::vec3(0.0f), glm::quat(1, 0, 0, 0), 2.5f, 1.15f);
        const glm::vec2 none(0.0f);
        // The other inputs are zero, so what the camera does comes from the pad alone.
        App::FlyCamInput in = App::CombineFlyCamInput(buddy.GetGamepadState(), none, none, none, 0, 0, dt);
        cam.Process(in.leftStick, in.rightStick, in.roll, in.upDown, dt);
        const glm::mat4& m = cam.CameraMatrix();
        const glm::vec3 move(m[3]);
        const glm::vec3 forward = -glm::vec3(m[2]);
        const glm::vec3 up(m[1]);
        const float eps = 1e-4f;
        EXPECT_EQ(glm::vec3(Sign(move.x, eps), Sign(move.y, eps), Sign(move.z, eps)), c.moveSign) << c.what;
        EXPECT_EQ(glm::vec2(Sign(forward.x, eps), Sign(forward.y, eps)), c.forwardXySign) << c.what;
        EXPECT_EQ(Sign(up.x, eps), c.upXSign) << c.what;

        // Back to rest before the next case; triggers rest at the minimum.
        if (c.axis >= 0)
        {
            SDL_JoystickSetVirtualAxis(joystick, c.axis, (c.axis == 2 || c.axis == 5) ? -32768 : 0);
        }
        if (c.button >= 0)
        {
            SDL_JoystickSetVirtualButton(joystick, c.button, SDL_RELEASED);
        }
        // The release only reaches the buddy through this pump; skipped, the input would still be
        // held when the next case is read.
        Pump(buddy);
    }
}

// The expected reading of one device axis after SDL's mapping. A set trigger pointer decides which
// field is read, and stickField is then ignored.
struct MappedAxisCase
{
    int axis;
    Sint16 value;
    float GamepadState::*trigger; // null: a stick field
    int stickField;               // 0 left x, 1 left y, 2 right x, 3 right y
    float expected;
};

// Sticks must scale as on the unmapped pad, with the same dead zone and negated y. Only the device
// axes differ: here 3 and 4 are the right stick and 2 and 5 the triggers.
TEST_F(VirtualPadTest, MappedPadScalesLikeTheRawTable)
{
    const int device = AttachXbox360();
    ASSERT_GE(device, 0) << SDL_GetError();
    InputBuddy buddy;
    SDL_Joystick* joystick = Device(device);
    Rest(joystick);
    Pump(buddy);
    const GamepadState& s = buddy.GetGamepadState();
    // Exactly 0 at rest, where the raw path gives a value just below 0, because SDL reports a
    // mapped trigger from 0 to 32767.
    EXPECT_EQ(s.leftTrigger, 0.0f);
    EXPECT_EQ(s.rightTrigger, 0.0f);

    const MappedAxisCase cases[] = {
        {0, 4915, nullptr, 0, 0.0f},
        {0, 4916, nullptr, 0, 4916.0f / 32767.0f},
        {1, -32768, nullptr, 1, 32768.0f / 32767.0f},
        {1, 20000, nullptr, 1, -20000.0f / 32767.0f},
        {3, -20000, nullptr, 2, -20000.0f / 32767.0f},
        {4, 20000, nullptr, 3, -20000.0f / 32767.0f},
        {4, -4915, nullptr, 3, 0.0f},
        {2, 32767, &GamepadState::leftTrigger, 0, 1.0f},
        {2, -32768, &GamepadState::leftTrigger, 0, 0.0f},
        {5, 32767, &GamepadState::rightTrigger, 0, 1.0f},
    };
    // Axes are not reset between cases, so the right stick x stays at the value from its own case
    // and is used again after the loop.
    for (const MappedAxisCase& c : cases)
    {
        SDL_JoystickSetVirtualAxis(joystick, c.axis, c.value);
        Pump(buddy);
        // The order has to match the numbering of stickField.
        const float stick[] = {s.leftStick.x, s.leftStick.y, s.rightStick.x, s.rightStick.y};
        const float got = c.trigger ? s.*c.trigger : stick[c.stickField];
        EXPECT_FLOAT_EQ(got, c.expected) << "axis " << c.axis << " value " << c.value;
    }
    // A half pulled trigger (axis 0 of 2^16) reads about one half.
    SDL_JoystickSetVirtualAxis(joystick, 2, 0);
    Pump(buddy);
    EXPECT_NEAR(s.leftTrigger, 0.5f, 0.001f);
    EXPECT_EQ(s.rightStick.x, -20000.0f / 32767.0f); // the trigger left the right stick alone

    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_LEFTUP);
    // Under this mapping button 10 is the right stick button, while on the unmapped pad that is
    // button 9 and 10 is ignored.
    SDL_JoystickSetVirtualButton(joystick, 10, SDL_PRESSED);
    Pump(buddy);
    EXPECT_TRUE(s.dpadUp && s.dpadLeft && s.rightStickButton);
    EXPECT_FALSE(s.dpadDown || s.dpadRight || s.leftStickButton);
}

TEST_F(VirtualPadTest, PadsPluggedInAndOutDuringARun)
{
    testing::internal::CaptureStdout();
    InputBuddy buddy;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] No joystick found\n");
    const GamepadState& s = buddy.GetGamepadState();

    // Plugged in while running: opened.
    int pad = AttachXbox360();
    ASSERT_GE(pad, 0) << SDL_GetError();
    EXPECT_EQ(Pump(buddy), "[INFO] Found joystick \"Xbox 360 Controller\"\n");
    // Kept in place of the device index, which may name another pad once devices come and go.
    SDL_JoystickID first = SDL_JoystickGetDeviceInstanceID(pad);
    SDL_JoystickSetVirtualAxis(SDL_JoystickFromInstanceID(first), 0, 32767);
    Pump(buddy);
    EXPECT_FLOAT_EQ(s.leftStick.x, 1.0f);

    // A second pad waits while the first is open.
    int other = AttachUnmapped("Odd Stick");
    ASSERT_GE(other, 0);
    SDL_JoystickID otherId = SDL_JoystickGetDeviceInstanceID(other);
    // No message, because a pad is already open. The new one is neither opened nor announced.
    EXPECT_EQ(Pump(buddy), "");
    SDL_Joystick* otherJoystick = SDL_JoystickOpen(other); // the test's own handle, to move it
    SDL_JoystickSetVirtualAxis(otherJoystick, 1, 32767);
    Pump(buddy);
    // The second stick was moved while the first pad was in use, and its y must not leak into the
    // shared state.
    EXPECT_EQ(s.leftStick.y, 0.0f);

    // Unplugged with the stick held: closed, and the camera stops; the waiting pad takes over.
    ASSERT_EQ(SDL_JoystickDetachVirtual(DeviceIndexOf(first)), 0);
    // The order of the lines matters: the lost pad is closed first, and only then is the waiting
    // one opened.
    EXPECT_EQ(Pump(buddy), "[INFO] Joystick \"Xbox 360 Controller\" removed\n"
                           "[INFO] Found joystick \"Odd Stick\" (no controller mapping: raw axis order)\n");
    // A value left at 1 here would keep the camera moving with no pad to stop it.
    EXPECT_EQ(s.leftStick.x, 0.0f);
    SDL_JoystickSetVirtualAxis(otherJoystick, 1, -32768);
    Pump(buddy);
    EXPECT_FLOAT_EQ(s.leftStick.y, 32768.0f / 32767.0f);
    // SDL counts how often a joystick is opened, so giving up the test's handle leaves the buddy's
    // own one valid.
    SDL_JoystickClose(otherJoystick);
    ASSERT_EQ(SDL_JoystickDetachVirtual(DeviceIndexOf(otherId)), 0);
    EXPECT_EQ(Pump(buddy), "[INFO] Joystick \"Odd Stick\" removed\n");
    EXPECT_EQ(s.leftStick.y, 0.0f);

    // Plugged back in: it works again.
    pad = AttachXbox360();
    ASSERT_GE(pad, 0);
    EXPECT_EQ(Pump(buddy), "[INFO] Found joystick \"Xbox 360 Controller\"\n");
    SDL_JoystickSetVirtualAxis(Device(pad), 3, 32767);
    Pump(buddy);
    // Axis 3 reads as right stick x only through the controller mapping; in the raw order it would
    // be y, negated. So the buddy has gone back from raw reading to mapped reading.
    EXPECT_FLOAT_EQ(s.rightStick.x, 1.0f);
}

// Closing the open pad at the end of a run is no unplugging.
TEST_F(VirtualPadTest, QuittingWithAPadOpenSaysNothing)
{
    ASSERT_GE(AttachXbox360(), 0) << SDL_GetError();
    // Held by pointer so that the test can destroy it while stdout is captured and SDL is still
    // running.
    auto buddy = std::make_unique<InputBuddy>();
    // Delivers the event from attaching the pad before the capture begins, leaving only the
    // destructor to be heard.
    Pump(*buddy);
    testing::internal::CaptureStdout();
    buddy.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
