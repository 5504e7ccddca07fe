// How the App combines game controller, key sticks and mouse look into one FlyCam step.
#include <gtest/gtest.h>

#include "app/app.h"
#include "input/fly_cam.h"
#include "input/input_buddy.h"

namespace
{

// One row of the table: what each device contributes in a frame, and the single combined input
// expected from them.
struct Case
{
    const char* what;
    glm::vec2 padLeft, padRight;
    bool leftBumper, rightBumper;
    // Key terms may exceed one when several keys add up. The mouse term is the turn gathered over
    // the frame, not a rate.
    glm::vec2 keyMove, keyLook, mouseLook;
    float keyRoll, keyRise, dt;
    App::FlyCamInput expected;
};

// Sticks and keys are summed and clamped to -1..1 first, and the mouse term is added after that.
// In the mouse row 0.5 + 1 clamps to 1, then 0.1 / 0.02 adds 5, giving 6. Clamping last would cut
// fast mouse motion down to 1.
TEST(CombineFlyCamInput, ClampsSticksButNotTheMouseTerm)
{
    const glm::vec2 zero(0.0f);
    const Case cases[] = {
        {"a and d held cancel",
         zero,
         zero,
         false,
         false,
         {0, 0},
         zero,
         zero,
         0,
         0,
         0.01f,
         {{0, 0}, zero, 0, 0}},
        {"stick right with d held clamps",
         {1, 0.5f},
         zero,
         false,
         false,
         {1, 0},
         zero,
         zero,
         0,
         0,
         0.01f,
         {{1, 0.5f}, zero, 0, 0}},
        {"two keys beyond one clamp",
         zero,
         zero,
         false,
         false,
         {-2, 2},
         {3, -3},
         zero,
         0,
         0,
         0.01f,
         {{-1, 1}, {1, -1}, 0, 0}},
        {"mouse divided by dt, unclamped",
         zero,
         {0.5f, 0},
         false,
         false,
         zero,
         {1, 0},
         {0.1f, -0.05f},
         0,
         0,
         0.02f,
         {zero, {0.1f / 0.02f + 1.0f, -0.05f / 0.02f}, 0, 0}},
        {"dt zero divides by one",
         zero,
         zero,
         false,
         false,
         zero,
         zero,
         {0.1f, 0.2f},
         0,
         0,
         0.0f,
         {zero, {0.1f, 0.2f}, 0, 0}},
        {"bumpers roll and cancel the q key",
         zero,
         zero,
         false,
         true,
         zero,
         zero,
         zero,
         -1,
         0,
         0.01f,
         {zero, zero, 0, 0}},
        {"bumper and e clamp", zero, zero, false, true, zero, zero, zero, 1, 0, 0.01f, {zero, zero, 1, 0}},
        {"left bumper", zero, zero, true, false, zero, zero, zero, 0, 0, 0.01f, {zero, zero, -1, 0}},
        {"rise keys clamp", zero, zero, false, false, zero, zero, zero, 0, 2, 0.01f, {zero, zero, 0, 1}},
    };
    for (const Case& c : cases)
    {
        // Value-initialised so that pad fields the table does not set stay zero.
        GamepadState jp{};
        jp.leftStick = c.padLeft;
        jp.rightStick = c.padRight;
        jp.leftBumper = c.leftBumper;
        jp.rightBumper = c.rightBumper;
        App::FlyCamInput in =
            App::CombineFlyCamInput(jp, c.keyMove, c.keyLook, c.mouseLook, c.keyRoll, c.keyRise, c.dt);
        // Compared with a few units of rounding allowed, as the mouse rows go through a division
        // by dt. The row's text names the failing case.
        EXPECT_FLOAT_EQ(in.leftStick.x, c.expected.leftStick.x) << c.what;
        EXPECT_FLOAT_EQ(in.leftStick.y, c.expected.leftStick.y) << c.what;
        EXPECT_FLOAT_EQ(in.rightStick.x, c.expected.rightStick.x) << c.what;
        EXPECT_FLOAT_EQ(in.rightStick.y, c.expected.rightStick.y) << c.what;
        EXPECT_FLOAT_EQ(in.roll, c.expected.roll) << c.what;
        EXPECT_FLOAT_EQ(in.upDown, c.expected.upDown) << c.what;
    }
}

// Each pixel of mouse motion turns the view by 0.001 * 1.15 radians, whatever the frame time.
TEST(CombineFlyCamInput, MouseLookTurnIsIndependentOfFrameTime)
{
    // The 0.2 of mouse motion becomes a stick value of 40 at 0.005 s and of 2 at 0.1 s.
    // Multiplying by dt again in the camera step gives the same 0.23 radians for both.
    for (float dt : {0.005f, 0.016f, 0.1f})
    {
        // The identity rotation makes the camera start out looking along -z, so the angle measured
        // below starts from zero.
        FlyCam cam(glm::vec3(0, 1, 0), glm::vec3(0), glm::quat(1, 0, 0, 0), 2.5f, 1.15f);
        // 200 pixels to the right, as the mouse-motion handler accumulates them.
        glm::vec2 mouse(200 * 0.001f, 0.0f);
        App::FlyCamInput in =
            App::CombineFlyCamInput(GamepadState{}, glm::vec2(0), glm::vec2(0), mouse, 0, 0, dt);
        // Must get the same dt as the combine step, or the division by it would not cancel.
        cam.Process(in.leftStick, in.rightStick, in.roll, in.upDown, dt);
        // The third column of the camera matrix is its backward axis, hence the minus.
        glm::vec3 forward = -glm::vec3(cam.CameraMatrix()[2]);
        // Heading about the vertical axis: zero along -z, growing towards +x.
        float turned = std::atan2(forward.x, -forward.z);
        EXPECT_NEAR(turned, 200 * 0.001f * 1.15f, 1e-5f) << "dt " << dt; // positive: to the right
    }
}

} // namespace
