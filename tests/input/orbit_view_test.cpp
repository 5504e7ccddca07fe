// Turning and dollying a view around a target point.
#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "input/orbit_view.h"

namespace
{

// Checks how OrbitView turns a camera about a target by yaw and pitch and scales its distance from
// it. Cameras are camera-to-world matrices, so columns 0 to 2 hold the right, up and backward axes
// and column 3 the eye. Looking builds the starting camera and InView takes world points into
// camera space. The tests compare the result with the start: where the target is seen, whether the
// view is level and how far away the eye ends up.
const glm::vec3 UP(0.0f, 1.0f, 0.0f);

// A level camera at eye looking at target.
glm::mat4 Looking(const glm::vec3& eye, const glm::vec3& target)
{
    // lookAt maps world to camera, so its inverse places the camera in the world. The line of
    // sight must not be parallel to UP, or the axes are undefined.
    return glm::inverse(glm::lookAt(eye, target, UP));
}

glm::vec3 InView(const glm::mat4& cameraMat, const glm::vec3& p)
{
    return glm::vec3(glm::inverse(cameraMat) * glm::vec4(p, 1.0f));
}

} // namespace

TEST(OrbitView, TurnsTheViewRigidlyAroundTheTarget)
{
    const glm::vec3 target(1.0f, 2.0f, -3.0f);
    struct Case
    {
        const char* name;
        glm::mat4 camera;
        float yaw, pitch;
        glm::vec3 expectedEye; // NaN: not checked
    } cases[] = {
        {"quarter turn left about the vertical", Looking(target + glm::vec3(0, 0, 5), target),
         glm::half_pi<float>(), 0.0f, target + glm::vec3(5, 0, 0)},
        {"pitch up moves the eye down", Looking(target + glm::vec3(0, 0, 5), target), 0.0f,
         glm::radians(30.0f), target + glm::vec3(0, -2.5f, 5.0f * std::cos(glm::radians(30.0f)))},
        {"a view beside the target", Looking(glm::vec3(4, 2, 1), glm::vec3(4, 0, -6)), 0.7f, -0.4f,
         glm::vec3(std::nanf(""))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const glm::mat4 turned = OrbitView(c.camera, target, UP, c.yaw, c.pitch, 1.0f);
        const glm::vec3 eye(turned[3]);
        if (!std::isnan(c.expectedEye.x))
        {
            EXPECT_NEAR(glm::distance(eye, c.expectedEye), 0.0f, 1e-5f);
        }
        // The target stays where the view saw it, and the view stays level.
        EXPECT_NEAR(glm::distance(InView(turned, target), InView(c.camera, target)), 0.0f, 1e-4f);
        // A right axis without a vertical part means the view has no roll.
        EXPECT_NEAR(glm::dot(glm::vec3(turned[0]), UP), 0.0f, 1e-5f);
        for (int col = 0; col < 3; ++col)
        {
            EXPECT_NEAR(glm::length(glm::vec3(turned[col])), 1.0f, 1e-5f);
        }
    }
}

TEST(OrbitView, NeverTurnsOverThePoles)
{
    const glm::vec3 target(0.0f);
    const glm::mat4 level = Looking(glm::vec3(0, 0, 4), target);
    // An unlimited turn of 1.5 gives sin 1.5 = 0.9975, above the limit cos 5° = 0.9962. At 3.0 the
    // sine is only 0.14 and would pass, but the up axis would point down, which the second check
    // catches.
    for (float pitch : {3.0f, -3.0f, 1.5f, -1.5f})
    {
        SCOPED_TRACE(pitch);
        glm::mat4 m = level;
        // In one large step and in many small ones.
        for (int step = 0; step < 20; ++step)
        {
            m = OrbitView(m, target, UP, 0.0f, pitch / 20.0f, 1.0f);
        }
        for (const glm::mat4& turned : {m, OrbitView(level, target, UP, 0.0f, pitch, 1.0f)})
        {
            const glm::vec3 forward = -glm::vec3(turned[2]);
            EXPECT_LE(std::fabs(glm::dot(forward, UP)), std::cos(glm::radians(5.0f)) + 1e-5f);
            EXPECT_GT(glm::dot(glm::vec3(turned[1]), UP), 0.0f) << "still upright, not flipped over";
            EXPECT_NEAR(InView(turned, target).z, -4.0f, 1e-4f) << "still looking at the target";
        }
    }
}

TEST(OrbitView, DollyScalesTheDistanceAndKeepsTheOrientation)
{
    const glm::vec3 target(2.0f, 0.0f, 0.0f);
    const glm::mat4 camera = Looking(glm::vec3(2, 3, 4), target);
    for (float dolly : {0.5f, 0.8f, 1.25f})
    {
        const glm::mat4 moved = OrbitView(camera, target, UP, 0.0f, 0.0f, dolly);
        // The eye starts 3 above and 4 behind the target, so 5 away; a dolly of 0.5 leaves 2.5.
        EXPECT_NEAR(glm::distance(glm::vec3(moved[3]), target), 5.0f * dolly, 1e-5f);
        // Compared without a tolerance: zero angles must leave the rotation exactly as it was.
        EXPECT_EQ(glm::mat3(moved), glm::mat3(camera));
    }
}
