// FlyCam: exact translation integration, turning, rolling, levelling and camera placement.
#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "input/fly_cam.h"

namespace
{

const glm::vec3 UP(0.0f, 1.0f, 0.0f);
const glm::quat IDENTITY(1.0f, 0.0f, 0.0f, 0.0f);
const float TRAVEL = 2.5f;
const float TURN = 1.15f;

glm::vec3 Position(const FlyCam& cam)
{
    return glm::vec3(cam.CameraMatrix()[3]);
}
glm::vec3 Forward(const FlyCam& cam)
{
    return -glm::vec3(cam.CameraMatrix()[2]);
}

void ExpectVecNear(const glm::vec3& actual, const glm::vec3& expected, float tol)
{
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
    EXPECT_NEAR(actual.z, expected.z, tol);
}

void Steps(FlyCam& cam, glm::vec2 left, glm::vec2 right, float roll, float upDown, float dt, int steps)
{
    for (int i = 0; i < steps; i++)
    {
        cam.Process(left, right, roll, upDown, dt);
    }
}

TEST(FlyCam, ConstructionComposesTheStartPose)
{
    glm::quat rot = glm::angleAxis(0.5f, UP);
    FlyCam cam(UP, glm::vec3(1, 2, 3), rot, TRAVEL, TURN);
    glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) * glm::mat4_cast(rot);
    for (int c = 0; c < 4; c++)
    {
        ExpectVecNear(glm::vec3(cam.CameraMatrix()[c]), glm::vec3(expected[c]), 1e-6f);
    }
}

// The drag is integrated exactly, so the path does not depend on the step size.
TEST(FlyCam, TranslationIsIndependentOfStepSize)
{
    FlyCam fine(UP, glm::vec3(0), IDENTITY, TRAVEL, TURN);
    FlyCam coarse(UP, glm::vec3(0), IDENTITY, TRAVEL, TURN);
    Steps(fine, glm::vec2(0.5f, 1.0f), glm::vec2(0), 0, 0, 0.001f, 500);
    Steps(coarse, glm::vec2(0.5f, 1.0f), glm::vec2(0), 0, 0, 0.5f, 1);
    ExpectVecNear(Position(fine), Position(coarse), 1e-4f);

    // Closed form from rest: x(T) = vt T - vt (1 - exp(-k T)) / k, with vt = travelSpeed * input.
    const float k = 15.0f / TRAVEL;
    const float T = 0.5f;
    glm::vec3 vt = TRAVEL * glm::vec3(0.5f, 0.0f, -1.0f);
    ExpectVecNear(Position(coarse), vt * T - vt * (1.0f - std::exp(-k * T)) / k, 1e-5f);
}

TEST(FlyCam, HeldStickSettlesAtTravelSpeedAndReleasedDecays)
{
    FlyCam cam(UP, glm::vec3(0), IDENTITY, TRAVEL, TURN);
    const float dt = 0.01f;
    Steps(cam, glm::vec2(0, 1), glm::vec2(0), 0, 0, dt, 400);
    glm::vec3 before = Position(cam);
    cam.Process(glm::vec2(0, 1), glm::vec2(0), 0, 0, dt);
    glm::vec3 speed = (Position(cam) - before) / dt;
    ExpectVecNear(speed, glm::vec3(0, 0, -TRAVEL), 1e-3f);

    // Released: the distance covered per step shrinks by exp(-k dt) each step.
    glm::vec3 p0 = Position(cam);
    cam.Process(glm::vec2(0), glm::vec2(0), 0, 0, dt);
    glm::vec3 p1 = Position(cam);
    cam.Process(glm::vec2(0), glm::vec2(0), 0, 0, dt);
    glm::vec3 p2 = Position(cam);
    EXPECT_NEAR((p2.z - p1.z) / (p1.z - p0.z), std::exp(-(15.0f / TRAVEL) * dt), 1e-3f);
    EXPECT_LT(p2.z, p1.z); // still coasting forward
    ExpectVecNear(Forward(cam), glm::vec3(0, 0, -1), 1e-6f);
}

TEST(FlyCam, UpDownMovesAlongTheCameraUpAxis)
{
    // Pitched 30 degrees up: the camera's up axis leans backwards.
    glm::quat pitched = glm::angleAxis(glm::radians(30.0f), glm::vec3(1, 0, 0));
    FlyCam cam(UP, glm::vec3(0), pitched, TRAVEL, TURN);
    Steps(cam, glm::vec2(0), glm::vec2(0), 0, 1.0f, 0.01f, 100);
    glm::vec3 dir = glm::normalize(Position(cam));
    ExpectVecNear(dir, pitched * UP, 1e-4f);
}

TEST(FlyCam, RightStickTurnsRightAndPitchesUp)
{
    FlyCam yawCam(UP, glm::vec3(0), IDENTITY, TRAVEL, TURN);
    Steps(yawCam, glm::vec2(0), glm::vec2(1, 0), 0, 0, 0.01f, 100);
    // 1.15 rad to the right about +y, from looking down -z.
    ExpectVecNear(Forward(yawCam), glm::vec3(std::sin(TURN), 0, -std::cos(TURN)), 1e-4f);
    ExpectVecNear(glm::vec3(yawCam.CameraMatrix()[1]), UP, 1e-5f);

    FlyCam pitchCam(UP, glm::vec3(0), IDENTITY, TRAVEL, TURN);
    Steps(pitchCam, glm::vec2(0), glm::vec2(0, 0.5f), 0, 0, 0.01f, 100);
    ExpectVecNear(Forward(pitchCam), glm::vec3(0, std::sin(0.5f * TURN), -std::cos(0.5f * TURN)), 1e-4f);
}

TEST(FlyCam, RollNeedsMoreThanThresholdAndTheRolledHorizonStays)
{
    struct Case
    {
        float roll;
        bool rolls;
    };
    for (Case c : {Case{0.1f, false}, Case{-0.1f, false}, Case{0.11f, true}, Case{-0.5f, true}})
    {
        FlyCam cam(UP, glm::vec3(0), IDENTITY, TRAVEL, TURN);
        Steps(cam, glm::vec2(0), glm::vec2(0), c.roll, 0, 0.1f, 5);
        glm::vec3 up = glm::vec3(cam.CameraMatrix()[1]);
        float angle = c.rolls ? 5 * 0.1f * TURN * c.roll : 0.0f;
        // A positive roll tilts the up axis towards +x (the camera's right).
        ExpectVecNear(up, glm::vec3(std::sin(angle), std::cos(angle), 0), 1e-4f);

        // No more roll input: the horizon keeps its tilt instead of levelling back.
        Steps(cam, glm::vec2(0), glm::vec2(0), 0, 0, 0.1f, 5);
        ExpectVecNear(glm::vec3(cam.CameraMatrix()[1]), up, 1e-4f);
    }
}

TEST(FlyCam, PlaceCameraJumpsStopsAndLevels)
{
    FlyCam cam(UP, glm::vec3(0), IDENTITY, TRAVEL, TURN);
    Steps(cam, glm::vec2(1, 1), glm::vec2(0), 0, 0, 0.1f, 10); // build up speed

    // A camera looking along +x, pitched 20 degrees down, and rolled 10 degrees.
    glm::quat q = glm::angleAxis(glm::radians(-90.0f), UP) *
                  glm::angleAxis(glm::radians(-20.0f), glm::vec3(1, 0, 0)) *
                  glm::angleAxis(glm::radians(10.0f), glm::vec3(0, 0, 1));
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6)) * glm::mat4_cast(q);
    cam.PlaceCamera(m);
    cam.Process(glm::vec2(0), glm::vec2(0), 0, 0, 0.0f);

    ExpectVecNear(Position(cam), glm::vec3(4, 5, 6), 1e-6f);
    // The viewing direction is kept; the roll is levelled away against the up reference.
    ExpectVecNear(Forward(cam), q * glm::vec3(0, 0, -1), 1e-5f);
    EXPECT_NEAR(glm::vec3(cam.CameraMatrix()[0]).y, 0.0f, 1e-5f);
    EXPECT_GT(glm::vec3(cam.CameraMatrix()[1]).y, 0.0f);

    // The speed built up before the jump is gone.
    cam.Process(glm::vec2(0), glm::vec2(0), 0, 0, 0.1f);
    ExpectVecNear(Position(cam), glm::vec3(4, 5, 6), 1e-6f);
}

TEST(FlyCam, ZeroStepOnlyLevels)
{
    glm::quat rolled = glm::angleAxis(0.3f, glm::vec3(0, 0, 1));
    FlyCam cam(UP, glm::vec3(1, 1, 1), rolled, TRAVEL, TURN);
    cam.Process(glm::vec2(1, 1), glm::vec2(1, 1), 0.0f, 1.0f, 0.0f);
    ExpectVecNear(Position(cam), glm::vec3(1, 1, 1), 0.0f);
    ExpectVecNear(glm::vec3(cam.CameraMatrix()[0]), glm::vec3(1, 0, 0), 1e-6f);
    ExpectVecNear(glm::vec3(cam.CameraMatrix()[1]), UP, 1e-6f);
}

// Straight down and straight up along the up reference have no level basis; the camera
// keeps its own axes there and stays finite.
TEST(FlyCam, LookingStraightDownOrUpStaysFinite)
{
    for (float angle : {-90.0f, 90.0f})
    {
        glm::quat q = glm::angleAxis(glm::radians(angle), glm::vec3(1, 0, 0));
        FlyCam cam(UP, glm::vec3(0), q, TRAVEL, TURN);
        Steps(cam, glm::vec2(0.3f, 0.4f), glm::vec2(0), 0, 0, 0.01f, 3);
        const glm::mat4& m = cam.CameraMatrix();
        for (int c = 0; c < 4; c++)
        {
            for (int r = 0; r < 4; r++)
            {
                ASSERT_TRUE(std::isfinite(m[c][r])) << "angle " << angle;
            }
        }
        ExpectVecNear(Forward(cam), q * glm::vec3(0, 0, -1), 1e-5f);
    }
}

} // namespace
