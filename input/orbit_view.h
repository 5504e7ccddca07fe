// OrbitView: a camera pose turned around a target point and moved towards it, as the web editors'
// orbit mode turns the view with a left-drag and dollies it with the wheel. GL-free; needs glm and
// gl/math_helpers.h.
#pragma once

#include <glm/glm.hpp>

// cameraMat (camera to world, looking down its -z) turned by yaw radians about up through target,
// then by pitch radians about its own right axis through target (positive pitches the view up; limited
// so that it never looks within a few degrees of straight along up), then its distance to target
// multiplied by dolly. Position and orientation turn together, so a view of the target stays on it.
glm::mat4 OrbitView(const glm::mat4& cameraMat, const glm::vec3& target, const glm::vec3& up, float yaw,
                    float pitch, float dolly);
