// The carpet's grab machine and locomotion on the CPU: no GL context, Init is never called.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "gl/math_helpers.h"
#include "vr/magic_carpet.h"

namespace
{
using GripState = MagicCarpet::GripState;

// At 0.01 s a frame, the tests turn times into frame counts: a one-second cool-down is about 100
// steps and a tenth-of-a-second delay about 10.
const float kDt = 0.01f;
const float kPi = 3.14159265f;

// Sets all four tracking flags, so a test that wants lost tracking must clear them afterwards. The
// default rotation is the identity, as glm::quat takes w first.
TrackedPose Pose(const glm::vec3& pos, const glm::quat& rot = glm::quat(1.0f, 0.0f, 0.0f, 0.0f))
{
    TrackedPose p;
    p.pos = pos;
    p.rot = rot;
    p.posValid = p.posTracked = p.rotValid = p.rotTracked = true;
    return p;
}

ControllerButtons Grips(bool left, bool right, bool leftTrigger = false, bool rightTrigger = false)
{
    ControllerButtons b;
    b.leftGrip = left;
    b.rightGrip = right;
    b.leftTrigger = leftTrigger;
    b.rightTrigger = rightTrigger;
    return b;
}

// One frame's input; unset fields are a tracked head at the stage origin facing -z and idle hands.
struct Frame
{
    // The head has no offset in x or z, and the hands are 0.5 apart with their midpoint at (0, 1,
    // -0.5). The two-hand tests rely on that span and midpoint for their expected values.
    TrackedPose head = Pose(glm::vec3(0.0f, 1.6f, 0.0f));
    TrackedPose left = Pose(glm::vec3(-0.25f, 1.0f, -0.5f));
    TrackedPose right = Pose(glm::vec3(0.25f, 1.0f, -0.5f));
    glm::vec2 leftStick = glm::vec2(0.0f);
    glm::vec2 rightStick = glm::vec2(0.0f);
    ControllerButtons buttons;
    float dt = kDt;
};

// The frame is only read, so sticks and grips stay held from one step to the next until the test
// changes them.
void Step(MagicCarpet& carpet, const Frame& f)
{
    carpet.Process(f.head, f.left, f.right, f.leftStick, f.rightStick, f.buttons, f.dt);
}

glm::vec3 Translation(const glm::mat4& m)
{
    return glm::vec3(m[3]);
}

// Takes a stage position to the scene. The w of 1 lets the carpet's offset count; shifts and
// directions are multiplied with w = 0 instead, which leaves the offset out.
glm::vec3 Apply(const glm::mat4& m, const glm::vec3& p)
{
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tol, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, tol) << what;
    EXPECT_NEAR(actual.y, expected.y, tol) << what;
    EXPECT_NEAR(actual.z, expected.z, tol) << what;
}

// A placement with rotation, scale and offset, so that grabs are checked along the carpet's own axes.
glm::mat4 SomePlacement()
{
    // The calls multiply on the right, so a point is scaled first, then rotated, then moved. With
    // a scale of 2, a hand shift of 0.1 in the stage is 0.2 long in the scene.
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, -1.0f, 2.0f));
    m = glm::rotate(m, 0.7f, glm::vec3(0.0f, 1.0f, 0.0f));
    return glm::scale(m, glm::vec3(2.0f));
}
} // namespace

// The carpet starts at the identity, so its translation after one step is the whole glide. Moving
// and strafing must follow the head's yaw but not its pitch.
TEST(MagicCarpetGlide, LeftStickMovesAlongFlattenedHeading)
{
    struct Case
    {
        const char* name;
        glm::quat headRot;
        bool rotValid;
        glm::vec2 stick;
        // Full stick for 0.1 s at speed 2.5 moves 2.5 * 0.1 = 0.25. The diagonal case expects 0.25
        // on both axes, so the stick's length is not cut back to 1.
        glm::vec3 expectedMove;
    };
    // Turning -z by -60 degrees about x gives (0, -0.87, -0.5). The flattened part is only 0.5
    // long, yet the case expects the full 0.25 and not 0.125, so the heading must be brought back
    // to unit length after flattening.
    glm::quat pitchDown = glm::angleAxis(-kPi / 3.0f, glm::vec3(1.0f, 0.0f, 0.0f));
    glm::quat pitchUp = glm::angleAxis(kPi / 3.0f, glm::vec3(1.0f, 0.0f, 0.0f));
    // A quarter turn about +y takes -z to -x, hence the move of -0.25 in x for a forward stick.
    glm::quat yawLeft = glm::angleAxis(kPi / 2.0f, glm::vec3(0.0f, 1.0f, 0.0f));
    glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
    const Case cases[] = {
        {"level, forward", identity, true, {0.0f, 1.0f}, {0.0f, 0.0f, -0.25f}},
        {"pitched 60 down, forward", pitchDown, true, {0.0f, 1.0f}, {0.0f, 0.0f, -0.25f}},
        {"pitched 60 up, forward", pitchUp, true, {0.0f, 1.0f}, {0.0f, 0.0f, -0.25f}},
        {"level, strafe right", identity, true, {1.0f, 0.0f}, {0.25f, 0.0f, 0.0f}},
        {"level, back and left", identity, true, {-1.0f, -1.0f}, {-0.25f, 0.0f, 0.25f}},
        {"turned left, forward", yawLeft, true, {0.0f, 1.0f}, {-0.25f, 0.0f, 0.0f}},
        {"rotation not valid", identity, false, {0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
        {"all-zero rotation rotates nothing",
         glm::quat(0.0f, 0.0f, 0.0f, 0.0f),
         true,
         {0.0f, 1.0f},
         {0.0f, 0.0f, -0.25f}},
    };
    for (const Case& c : cases)
    {
        MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
        Frame f;
        f.head.rot = c.headRot;
        f.head.rotValid = c.rotValid;
        f.leftStick = c.stick;
        f.dt = 0.1f;
        Step(carpet, f);
        ExpectNear(Translation(carpet.CarpetMatrix()), c.expectedMove, 1e-5f, c.name);
        EXPECT_EQ(carpet.CurrentGripState(), GripState::Normal) << c.name;
    }
}

TEST(MagicCarpetGlide, MotionFollowsTheCarpetsRotationAndScale)
{
    glm::mat4 placement = SomePlacement();
    MagicCarpet carpet(placement, 2.5f);
    Frame f;
    f.leftStick = glm::vec2(0.0f, 1.0f);
    f.dt = 0.1f;
    Step(carpet, f);
    // The glide is a direction, so w = 0 applies the placement's rotation and scale without its
    // offset. The scale of 2 makes the 0.25 step 0.5 long in the scene.
    glm::vec3 expected = Translation(placement) + glm::vec3(placement * glm::vec4(0.0f, 0.0f, -0.25f, 0.0f));
    ExpectNear(Translation(carpet.CarpetMatrix()), expected, 1e-5f, "glide in carpet axes");
}

TEST(MagicCarpetSnapTurn, HeldStickSnapsOnceASecondAboutTheHead)
{
    MagicCarpet carpet(SomePlacement(), 2.5f);
    Frame f;
    // The head is away from the stage origin, so a turn about the origin would move it in the
    // scene and fail the pivot check.
    f.head.pos = glm::vec3(0.5f, 1.7f, -0.3f);
    f.rightStick = glm::vec2(0.6f, 0.0f);
    // Computed once before the loop: since a snap pivots on the head, this scene point stays valid
    // through all the snaps.
    glm::vec3 headInScene = Apply(carpet.CarpetMatrix(), f.head.pos);

    std::vector<int> snapFrames;
    // 250 frames are 2.5 s, enough for snaps near 0, 1 and 2 s but not for a fourth.
    for (int frame = 0; frame < 250; frame++)
    {
        glm::mat4 before = carpet.CarpetMatrix();
        Step(carpet, f);
        // An exact comparison is enough to find the snaps, because the left stick is idle and a
        // frame without a snap must leave the matrix equal.
        if (before != carpet.CarpetMatrix())
        {
            snapFrames.push_back(frame);
            // Each snap is -30 degrees about the carpet's up axis, through the head.
            glm::mat4 delta = carpet.CarpetMatrix() * glm::inverse(before);
            // The column carries the placement's scale of 2, so it is normalized before it serves
            // as an axis.
            glm::vec3 up = glm::normalize(glm::vec3(before[1]));
            // Any direction square to the axis would do. The cross product with x is not zero here
            // because the carpet's up axis stays along y.
            glm::vec3 someSide = glm::normalize(glm::cross(up, glm::vec3(1.0f, 0.0f, 0.0f)));
            glm::vec3 turned = glm::vec3(delta * glm::vec4(someSide, 0.0f));
            // The sine part is measured along the up axis, which gives the angle its sign; an
            // arccosine could not tell a right turn from a left one.
            float angle = std::atan2(glm::dot(glm::cross(someSide, turned), up), glm::dot(someSide, turned));
            EXPECT_NEAR(angle, -kPi / 6.0f, 1e-4f) << "frame " << frame;
            ExpectNear(Apply(delta, headInScene), headInScene, 1e-4f, "pivot is the head");
        }
    }
    ASSERT_EQ(snapFrames.size(), 3u);
    EXPECT_EQ(snapFrames[0], 0);
    // The two frames of tolerance allow for rounding when many steps of 0.01 are added up.
    EXPECT_NEAR(snapFrames[1], 100, 2);
    EXPECT_NEAR(snapFrames[2], 200, 2);
}

// One step on a fresh carpet, so no cool-down is running and only the stick and the head's flags
// decide. Exactly 0.5 must not snap, and the head's position has to be both valid and tracked.
TEST(MagicCarpetSnapTurn, StickDirectionThresholdsAndHeadTracking)
{
    struct Case
    {
        const char* name;
        float stickX;
        bool posValid;
        bool posTracked;
        float expectedAngle; // about +y; 0 means no snap
    };
    const Case cases[] = {
        {"right turns right", 0.6f, true, true, -kPi / 6.0f},
        {"left turns left", -0.6f, true, true, kPi / 6.0f},
        {"at threshold does not snap", 0.5f, true, true, 0.0f},
        {"position valid but not tracked", 0.6f, true, false, 0.0f},
        {"position tracked but not valid", 0.6f, false, true, 0.0f},
    };
    for (const Case& c : cases)
    {
        MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
        Frame f;
        f.rightStick = glm::vec2(c.stickX, 0.0f);
        f.head.posValid = c.posValid;
        f.head.posTracked = c.posTracked;
        Step(carpet, f);
        // The carpet started at the identity, so its first column is +x after the turn. For -30
        // degrees it is (0.87, 0, 0.5), and atan2(-0.5, 0.87) gives -30 degrees back.
        glm::vec3 x = glm::vec3(carpet.CarpetMatrix()[0]);
        // Rotating +x by a about +y gives (cos a, 0, -sin a).
        EXPECT_NEAR(std::atan2(-x.z, x.x), c.expectedAngle, 1e-5f) << c.name;
    }
}

TEST(MagicCarpetSnapTurn, ReleasingTheStickRearmsAtOnceButTheMiddleBandDoesNot)
{
    // Feeds one stick value per frame. Three values last only 0.03 s, far less than the cool-down,
    // so a second snap can come only from re-arming.
    auto countSnaps = [](const std::vector<float>& stickXs)
    {
        MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
        Frame f;
        int snaps = 0;
        for (float x : stickXs)
        {
            glm::mat4 before = carpet.CarpetMatrix();
            f.rightStick.x = x;
            Step(carpet, f);
            snaps += before != carpet.CarpetMatrix() ? 1 : 0;
        }
        return snaps;
    };
    EXPECT_EQ(countSnaps({0.6f, 0.1f, 0.6f}), 2) << "under 0.2 re-arms";
    EXPECT_EQ(countSnaps({0.6f, 0.3f, 0.6f}), 1) << "between 0.2 and 0.5 the cool-down runs on";
}

TEST(MagicCarpetGrab, OneHandDragKeepsTheHeldPointAtTheHand)
{
    struct Case
    {
        const char* name;
        bool left;
    };
    for (const Case& c : {Case{"left hand", true}, Case{"right hand", false}})
    {
        glm::mat4 placement = SomePlacement();
        MagicCarpet carpet(placement, 2.5f);
        Frame f;
        f.buttons = Grips(c.left, !c.left);
        // A reference into the frame, so later changes to the hand reach the next step.
        TrackedPose& hand = c.left ? f.left : f.right;
        // The hand is already turned when it grabs, so a grab that took over the hand's rotation
        // would show up in the checks below.
        hand.rot = glm::angleAxis(0.4f, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f)));
        // The scene point under the hand before the grab. It has to be under the hand again after
        // the drag.
        glm::vec3 heldPoint = Apply(placement, hand.pos);
        Step(carpet, f);
        EXPECT_EQ(carpet.CurrentGripState(), c.left ? GripState::LeftGrip : GripState::RightGrip) << c.name;
        ExpectNear(Translation(carpet.CarpetMatrix()), Translation(placement), 1e-5f, "no jump on grab");

        hand.pos += glm::vec3(0.1f, 0.0f, 0.0f);
        // Turning the hand during the grab turns nothing.
        hand.rot = glm::angleAxis(1.2f, glm::vec3(0.0f, 0.0f, 1.0f));
        Step(carpet, f);
        ExpectNear(Apply(carpet.CarpetMatrix(), hand.pos), heldPoint, 1e-4f, c.name);
        // The carpet moves against the hand: +0.1 along stage x shifts the placement by -0.1 along
        // its own x axis, which is 0.2 in the scene.
        glm::vec3 expectedShift = glm::vec3(placement * glm::vec4(-0.1f, 0.0f, 0.0f, 0.0f));
        ExpectNear(Translation(carpet.CarpetMatrix()), Translation(placement) + expectedShift, 1e-4f, c.name);
        // The first three columns hold rotation and scale, which a one-hand drag must leave alone.
        for (int col = 0; col < 3; col++)
        {
            ExpectNear(glm::vec3(carpet.CarpetMatrix()[col]), glm::vec3(placement[col]), 1e-5f,
                       "rotation kept");
        }
    }
}

// When both grips close in one frame the right hand takes hold first. On a fresh carpet the double
// grab then follows in the next frame without the usual delay, which EnterDoubleGrip depends on.
TEST(MagicCarpetGrab, BothGripsInOneFrameAfterConstructionEngageTheDoubleGrabNextFrame)
{
    MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
    Frame f;
    f.buttons = Grips(true, true);
    Step(carpet, f);
    EXPECT_EQ(carpet.CurrentGripState(), GripState::RightGrip);
    Step(carpet, f);
    EXPECT_EQ(carpet.CurrentGripState(), GripState::DoubleGrip);
}

TEST(MagicCarpetGrab, SecondGripEngagesAfterAboutATenthOfASecond)
{
    MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
    Frame f;
    f.buttons = Grips(true, false);
    Step(carpet, f);
    ASSERT_EQ(carpet.CurrentGripState(), GripState::LeftGrip);
    // The left hand holds for another 0.05 s before the right grip closes. If that time counted
    // towards the delay, the double grab would come after about 5 frames rather than the 10 to 12
    // expected below.
    for (int i = 0; i < 5; i++)
    {
        Step(carpet, f);
    }

    // The right grip closes; the left hand alone keeps dragging until the delay has run out.
    f.buttons = Grips(true, true);
    int framesToDouble = 0;
    // The cap of 100 frames ends the loop if the double grab does not engage; the upper bound
    // below then fails.
    while (carpet.CurrentGripState() != GripState::DoubleGrip && framesToDouble < 100)
    {
        f.left.pos.x += 0.01f;
        glm::vec3 before = Translation(carpet.CarpetMatrix());
        Step(carpet, f);
        framesToDouble++;
        // The frame that switches to the double grab is left out, since the check describes a drag
        // by the left hand alone.
        if (carpet.CurrentGripState() == GripState::LeftGrip)
        {
            EXPECT_NEAR(Translation(carpet.CarpetMatrix()).x - before.x, -0.01f, 1e-5f) << framesToDouble;
        }
    }
    EXPECT_GE(framesToDouble, 10);
    EXPECT_LE(framesToDouble, 12);
}

// A short one-hand grab comes first, so the carpet is no longer fresh, and closing both grips
// together now takes the tenth of a second instead of one extra frame.
TEST(MagicCarpetGrab, AfterAnEarlierGrabBothGripsAtOnceWaitForTheDelay)
{
    MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
    Frame f;
    f.buttons = Grips(true, false);
    Step(carpet, f);
    Step(carpet, f);
    f.buttons = Grips(false, false);
    Step(carpet, f);
    ASSERT_EQ(carpet.CurrentGripState(), GripState::Normal);

    f.buttons = Grips(true, true);
    int frames = 0;
    while (carpet.CurrentGripState() != GripState::DoubleGrip && frames < 100)
    {
        Step(carpet, f);
        frames++;
    }
    EXPECT_GE(frames, 10);
    EXPECT_LE(frames, 12);
}

// Enters DoubleGrip with the hands at the frame's positions.
void EnterDoubleGrip(MagicCarpet& carpet, Frame& f)
{
    // Only the grips are set, so triggers chosen by the caller still hold when the grab begins.
    // The frame is changed in place and keeps both grips closed for the caller's later steps.
    f.buttons.leftGrip = f.buttons.rightGrip = true;
    // A fresh carpet needs two steps and the third is spare. After an earlier grab the delay of 10
    // or more frames would not fit.
    for (int i = 0; i < 3 && carpet.CurrentGripState() != GripState::DoubleGrip; i++)
    {
        Step(carpet, f);
    }
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on and is
    // reported as failed.
    ASSERT_EQ(carpet.CurrentGripState(), GripState::DoubleGrip);
}

TEST(MagicCarpetGrab, TwoHandsMovedRigidlyKeepTheHeldPointsAtTheHands)
{
    struct Case
    {
        const char* name;
        glm::mat4 handMotion; // applied to both hands in the stage
    };
    // Midpoint of the default hand positions. The rotations pivot here, so the hands swing around
    // each other and keep their span of 0.5.
    glm::vec3 mid(0.0f, 1.0f, -0.5f);
    const Case cases[] = {
        {"translate", glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, -0.1f, 0.3f))},
        {"turn about vertical", glm::translate(glm::mat4(1.0f), mid) *
                                    glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 1, 0)) *
                                    glm::translate(glm::mat4(1.0f), -mid)},
        {"tilt the span", glm::translate(glm::mat4(1.0f), mid) *
                              glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 0, 1)) *
                              glm::translate(glm::mat4(1.0f), -mid)},
    };
    for (const Case& c : cases)
    {
        glm::mat4 placement = SomePlacement();
        MagicCarpet carpet(placement, 2.5f);
        Frame f;
        EnterDoubleGrip(carpet, f);
        // Taken from the starting placement, which is still right after the grab has begun because
        // entering it must not move the carpet, as checked below.
        glm::vec3 leftHeld = Apply(placement, f.left.pos);
        glm::vec3 rightHeld = Apply(placement, f.right.pos);
        ExpectNear(Translation(carpet.CarpetMatrix()), Translation(placement), 1e-5f, "no jump");

        f.left.pos = Apply(c.handMotion, f.left.pos);
        f.right.pos = Apply(c.handMotion, f.right.pos);
        Step(carpet, f);
        ExpectNear(Apply(carpet.CarpetMatrix(), f.left.pos), leftHeld, 1e-4f, c.name);
        ExpectNear(Apply(carpet.CarpetMatrix(), f.right.pos), rightHeld, 1e-4f, c.name);
    }
}

TEST(MagicCarpetGrab, TriggerAtDoubleGrabScalesByTheHandSpan)
{
    struct Case
    {
        const char* name;
        bool leftTrigger;
        bool rightTrigger;
        // The span grows from 0.5 to 1.0 while the held scene points stay 0.5 apart, so the carpet
        // shrinks by 0.5 / 1.0 = 0.5. Without a trigger the same motion leaves the scale at 1.
        float expectedScale;
    };
    const Case cases[] = {
        {"left trigger", true, false, 0.5f},
        {"right trigger", false, true, 0.5f},
        {"no trigger", false, false, 1.0f},
    };
    for (const Case& c : cases)
    {
        MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
        Frame f;
        f.buttons = Grips(true, true, c.leftTrigger, c.rightTrigger);
        EnterDoubleGrip(carpet, f);
        // The triggers matter only at the moment the double grab begins.
        f.buttons.leftTrigger = f.buttons.rightTrigger = !c.leftTrigger && !c.rightTrigger;
        f.left.pos = glm::vec3(-0.5f, 1.0f, -0.5f);
        f.right.pos = glm::vec3(0.5f, 1.0f, -0.5f);
        Step(carpet, f);
        for (int axis = 0; axis < 3; axis++)
        {
            EXPECT_NEAR(glm::length(glm::vec3(carpet.CarpetMatrix()[axis])), c.expectedScale, 1e-5f)
                << c.name;
        }
        // The midpoint between the hands stays where it was in the scene.
        ExpectNear(Apply(carpet.CarpetMatrix(), glm::vec3(0.0f, 1.0f, -0.5f)), glm::vec3(0.0f, 1.0f, -0.5f),
                   1e-5f, c.name);
    }
}

TEST(MagicCarpetGrab, ReleasingOneGripContinuesWithTheOtherHandWithoutAJump)
{
    struct Case
    {
        const char* name;
        ControllerButtons release;
        GripState expected;
    };
    const Case cases[] = {
        {"right released", Grips(true, false), GripState::LeftGrip},
        {"left released", Grips(false, true), GripState::RightGrip},
        {"both released", Grips(false, false), GripState::Normal},
    };
    for (const Case& c : cases)
    {
        MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
        Frame f;
        // The left trigger makes this a scaling grab, so the release is also checked to keep a
        // changed scale.
        f.buttons = Grips(true, true, true, false);
        EnterDoubleGrip(carpet, f);
        f.left.pos += glm::vec3(-0.2f, 0.1f, 0.0f);
        f.right.pos += glm::vec3(0.3f, 0.0f, 0.1f);
        Step(carpet, f);
        glm::mat4 during = carpet.CarpetMatrix();

        // The hands and sticks stay still in the release frame, so any change in the matrix would
        // be a jump.
        f.buttons = c.release;
        Step(carpet, f);
        EXPECT_EQ(carpet.CurrentGripState(), c.expected) << c.name;
        for (int col = 0; col < 4; col++)
        {
            ExpectNear(glm::vec3(carpet.CarpetMatrix()[col]), glm::vec3(during[col]), 1e-5f, c.name);
        }
    }
}

TEST(MagicCarpetGrab, ReturningToNormalRearmsTheSnapTurn)
{
    MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
    Frame f;
    f.rightStick.x = 0.6f;
    Step(carpet, f); // snaps and starts the one-second cool-down
    // The double grab takes about 0.02 s, so the cool-down started by the snap is still far from
    // over when the grips open.
    f.buttons = Grips(true, true);
    EnterDoubleGrip(carpet, f);
    glm::mat4 held = carpet.CarpetMatrix();

    // Both grips open in the same frame, stick still pushed: Normal's enter clears the cool-down.
    f.buttons = Grips(false, false);
    Step(carpet, f);
    EXPECT_EQ(carpet.CurrentGripState(), GripState::Normal);
    EXPECT_NE(carpet.CarpetMatrix(), held) << "the snap turn fires at once";
}

TEST(MagicCarpetRobustness, NoInputMakesThePlacementNonFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Looking straight up or down leaves a flattened heading of length zero, which cannot be
    // normalized by plain division.
    const glm::quat lookUp = glm::angleAxis(kPi / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f));
    const glm::quat lookDown = glm::angleAxis(-kPi / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f));
    struct Case
    {
        const char* name;
        std::function<void(Frame&)> setup;
        int grab; // 0 none, 1 double grab, 2 double grab that scales
    };
    const std::vector<Case> cases = {
        {"head straight up", [&](Frame& f) { f.head.rot = lookUp; }, 0},
        {"head straight down", [&](Frame& f) { f.head.rot = lookDown; }, 0},
        {"untracked zero poses", [](Frame& f) { f.head = f.left = f.right = TrackedPose(); }, 0},
        {"non-finite head", [&](Frame& f) { f.head = Pose(glm::vec3(nan), glm::quat(nan, nan, nan, nan)); },
         0},
        {"non-finite sticks", [&](Frame& f) { f.leftStick = glm::vec2(inf, nan); }, 0},
        {"zero sticks, huge dt",
         [](Frame& f)
         {
             f.leftStick = glm::vec2(0.0f);
             // 2.5 * 1e38 still fits in a float, whose limit is about 3.4e38, while the 3e38 of
             // the next case would give 7.5e38 and overflow to infinity.
             f.dt = 1e38f;
         },
         0},
        {"huge dt", [](Frame& f) { f.dt = 3e38f; }, 0},
        {"infinite dt", [&](Frame& f) { f.dt = inf; }, 0},
        {"hands at the same position", [](Frame& f) { f.right.pos = f.left.pos; }, 1},
        {"one hand above the other", [](Frame& f) { f.right.pos = f.left.pos + glm::vec3(0, 0.5f, 0); }, 2},
        {"hands collapse while scaling", [](Frame& f) { f.right.pos = f.left.pos; }, 2},
        {"non-finite hands",
         [&](Frame& f)
         {
             f.left.pos = glm::vec3(nan);
             f.right.pos = glm::vec3(inf);
         },
         2},
    };
    for (const Case& c : cases)
    {
        MagicCarpet carpet(SomePlacement(), 2.5f);
        Frame f;
        // Both sticks are pushed by default, so the cases pass through glide and snap turn as
        // well, unless their setup replaces these values.
        f.leftStick = glm::vec2(0.7f, 0.7f);
        f.rightStick = glm::vec2(0.9f, 0.0f);
        if (c.grab > 0)
        {
            // The grab begins with ordinary hands, 0.5 apart, and the bad input arrives only
            // afterwards. In the collapsing case the span thus falls from 0.5 to 0 during the
            // grab, and a scale taken as start over current span would divide by zero.
            f.buttons = Grips(true, true, c.grab == 2, false);
            EnterDoubleGrip(carpet, f);
        }
        // Three frames, so that a bad value kept in the carpet's state by one frame would show in
        // the next.
        for (int i = 0; i < 3; i++)
        {
            c.setup(f);
            Step(carpet, f);
            EXPECT_TRUE(IsFinite(carpet.CarpetMatrix())) << c.name << " frame " << i;
        }
        // Back to ordinary input: the carpet goes on working.
        Frame normal;
        // The grips carry over, so a double grab goes on with the hands back at their default
        // places instead of being released.
        normal.buttons = f.buttons;
        Step(carpet, normal);
        EXPECT_TRUE(IsFinite(carpet.CarpetMatrix())) << c.name << " after";
    }
}

// With a starting span of 0, the ratio of start to current span would be 0 / 0.5 = 0 and flatten
// the carpet to nothing. The scale must stay at 1 although the trigger asks for scaling.
TEST(MagicCarpetRobustness, HandsThatStartedTogetherDoNotScale)
{
    MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
    Frame f;
    f.left.pos = f.right.pos = glm::vec3(0.0f, 1.0f, -0.5f);
    f.buttons = Grips(true, true, true, false);
    EnterDoubleGrip(carpet, f);
    f.left.pos.x -= 0.25f;
    f.right.pos.x += 0.25f;
    Step(carpet, f);
    ASSERT_TRUE(IsFinite(carpet.CarpetMatrix()));
    EXPECT_NEAR(glm::length(glm::vec3(carpet.CarpetMatrix()[0])), 1.0f, 1e-5f);
}
