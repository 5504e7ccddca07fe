// EyeUnionFrustum: one view volume that holds both eyes' view frusta, so that the splats can be culled
// and depth-sorted once per headset frame and the same list drawn into both eyes. Its apex lies behind
// the point between the eyes, just far enough back that its side planes clear both eyes' frusta from
// their near planes on; it looks along the mean of the eyes' orientations. GL-free.
// Needs: gl/view_frustum.h.
#pragma once

#include "gl/view_frustum.h"

// False when no frustum can hold both (their views together span half a turn or more), out unchanged.
bool EyeUnionFrustum(const ViewFrustum& eye0, const ViewFrustum& eye1, ViewFrustum& out);
