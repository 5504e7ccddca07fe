// FlyCam: exact integration of a constant acceleration against linear drag, direct rotation,
// and a levelled camera basis (see fly_cam.h).
#include "input/fly_cam.h"

#include <cmath>

#include "gl/math_helpers.h"

namespace
{

// Acceleration gain; divided by the travel speed it is also the drag rate, so full input
// settles at travelSpeed with time constant travelSpeed / STIFFNESS.
const float STIFFNESS = 15.0f;
const float ROLL_THRESHOLD = 0.1f;
const float LEVEL_LIMIT = 0.999f;

} // namespace

FlyCam::FlyCam(const glm::vec3& upAxisIn, const glm::vec3& posIn, const glm::quat& rotIn, float travelSpeedIn,
               float turnSpeedIn)
    : travelSpeed(travelSpeedIn), turnSpeed(turnSpeedIn), upAxis(upAxisIn), pos(posIn), vel(0.0f), rot(rotIn),
      cameraMat(ComposeMat4(rotIn, posIn))
{
}

void FlyCam::Process(const glm::vec2& leftStick, const glm::vec2& rightStick, float roll, float upDown,
                     float dt)
{
    // Translation: x(t) and v(t) of dv/dt = a - k v, solved exactly over the step.
    const float k = STIFFNESS / travelSpeed;
    const glm::vec3 a = STIFFNESS * (rot * glm::vec3(leftStick.x, upDown, -leftStick.y));
    const float e = std::exp(-k * dt);
    const glm::vec3 terminal = a / k;
    pos += terminal * dt + (vel - terminal) * (1.0f - e) / k;
    vel = (vel - terminal) * e + terminal;

    // Rotation, with the axes of the orientation before this step.
    const float c = dt * turnSpeed;
    const glm::vec3 forward = rot * glm::vec3(0.0f, 0.0f, -1.0f);
    const glm::vec3 right = rot * glm::vec3(1.0f, 0.0f, 0.0f);
    const glm::quat yaw = glm::angleAxis(-rightStick.x * c, upAxis);
    const glm::quat pitch = glm::angleAxis(rightStick.y * c, right);
    rot = (yaw * pitch) * rot;

    // Rolling turns the up reference itself, so the rolled horizon stays after the input stops.
    if (std::fabs(roll) > ROLL_THRESHOLD)
    {
        const glm::vec3 cameraUp = glm::vec3(cameraMat[1]);
        upAxis = glm::angleAxis(c * roll, forward) * cameraUp;
    }

    // Level the basis against the up reference. Looking (almost) straight down or straight up
    // the cross product degenerates, so the rotation's own axes are kept there.
    const glm::vec3 z = rot * glm::vec3(0.0f, 0.0f, 1.0f);
    const float upDot = glm::dot(z, upAxis);
    glm::vec3 x, y;
    if (upDot < LEVEL_LIMIT && upDot > -LEVEL_LIMIT)
    {
        x = glm::normalize(glm::cross(upAxis, z));
        y = glm::normalize(glm::cross(z, x));
    }
    else
    {
        x = rot * glm::vec3(1.0f, 0.0f, 0.0f);
        y = rot * glm::vec3(0.0f, 1.0f, 0.0f);
    }
    cameraMat = glm::mat4(glm::vec4(x, 0.0f), glm::vec4(y, 0.0f), glm::vec4(z, 0.0f), glm::vec4(pos, 1.0f));

    // Keep rot in step with the levelled basis.
    glm::vec3 scale;
    SplitTransform(glm::mat3(cameraMat), scale, rot);
}

void FlyCam::PlaceCamera(const glm::mat4& cameraMatIn)
{
    pos = glm::vec3(cameraMatIn[3]);
    rot = glm::normalize(glm::quat_cast(glm::mat3(cameraMatIn)));
    vel = glm::vec3(0.0f);
}
