// OrbitView: turning and dollying a view around a target (see orbit_view.h).
#include "input/orbit_view.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "gl/math_helpers.h"

namespace
{

// The view stays this far from straight up and straight down, where "about the vertical" loses its sense.
const float POLE_MARGIN = glm::radians(5.0f);

} // namespace

glm::mat4 OrbitView(const glm::mat4& cameraMat, const glm::vec3& target, const glm::vec3& up, float yaw,
                    float pitch, float dolly)
{
    glm::mat4 m = RotationAboutPoint(target, glm::angleAxis(yaw, up)) * cameraMat;

    // Turning about the right axis by a moves the forward direction by a towards the camera's up, so its
    // angle from the scene's up shrinks by a.
    const glm::vec3 right = NormalizeOrFallback(glm::vec3(m[0]), glm::vec3(1.0f, 0.0f, 0.0f));
    const glm::vec3 forward = -NormalizeOrFallback(glm::vec3(m[2]), glm::vec3(0.0f, 0.0f, 1.0f));
    const float fromUp = std::acos(glm::clamp(glm::dot(forward, up), -1.0f, 1.0f));
    const float limited = glm::clamp(pitch, fromUp - (glm::pi<float>() - POLE_MARGIN), fromUp - POLE_MARGIN);
    m = RotationAboutPoint(target, glm::angleAxis(limited, right)) * m;

    const glm::vec3 pos(m[3]);
    m[3] = glm::vec4(target + (pos - target) * dolly, 1.0f);
    return m;
}
