// EyeUnionFrustum: one view volume that holds both eyes' view frusta, so that the splats can be culled
// and depth-sorted once per headset frame and the same list drawn into both eyes. Its apex lies behind
// the point between the eyes, just far enough back that its side planes clear both eyes' frusta from
// their near planes on; it looks along the mean of the eyes' orientations. GL-free.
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

// False when no frustum can hold both (their views together span half a turn or more), out unchanged.
bool EyeUnionFrustum(const ViewFrustum& eye0, const ViewFrustum& eye1, ViewFrustum& out);
