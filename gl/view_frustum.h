// ViewFrustum: a camera's pose, field of view and depth range, the view volume both the OpenXR
// wrapper (each eye's view) and the VR path (the union of the eyes) work with. GL-free.
// Needs: glm.
#pragma once

#include <glm/glm.hpp>

// A view frustum: the camera's pose (camera to world, rigid, looking down -z with +y up) and the
// tangents of its field of view's half angles (left, right, up, down; left and down negative when they
// lie on that side of the view axis), cut at the near and far distance along the view axis.
struct ViewFrustum
{
    glm::mat4 pose = glm::mat4(1.0f);
    glm::vec4 tangents = glm::vec4(-1.0f, 1.0f, 1.0f, -1.0f);
    glm::vec2 nearFar = glm::vec2(0.1f, 1000.0f);
};
