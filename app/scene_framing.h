// SceneFraming: where to start on a scene that nothing places (no training cameras, no saved floor):
// a sample of the splat centres, a box around them that a few far floaters do not stretch, the desktop
// view and the VR floor that frame that box, the clip distances the box needs, and the point ahead of a
// view where it meets the scene.
// GL-free; it runs on the cloud once its splats are there, whenever that is. Needs glm and the
// GaussianCloud.
#pragma once

#include <cstddef>
#include <vector>

#include <glm/glm.hpp>

#include "splat/splat_sample.h"

class GaussianCloud;

// At most maxCount splats, evenly spaced through the file (splat/splat_sample.h); those with a
// non-finite centre are left out.
SplatSample SampleSplats(const GaussianCloud& cloud, size_t maxCount = defaultSampleSplats);

struct SceneBox
{
    glm::vec3 low = glm::vec3(0.0f);
    glm::vec3 high = glm::vec3(0.0f);
    bool empty = true;
    glm::vec3 Centre() const { return 0.5f * (low + high); }
    glm::vec3 Size() const { return high - low; }
};

// Per axis, the 2nd to the 98th percentile of the centres weighted by opacity (unweighted when every
// opacity is 0). A box flatter than 1 % of its largest side along some axis is widened to that; a box
// of one point is a unit cube around it. Empty only for an empty sample.
SceneBox RobustBox(const SplatSample& sample);

// The near and far clip distances for viewing the scene in the box, in the view's units (the scene's
// divided by sceneUnitsPerViewUnit, as a scaled VR world is seen): the defaults, with the near one
// brought to a tenth of the box's diagonal at most and the far one taken to ten times it at least, so
// that neither a scene of a millimetre nor one of ten kilometres is clipped away. The defaults for an
// empty box.
glm::vec2 SceneNearFar(const SceneBox& box, const glm::vec2& defaults, float sceneUnitsPerViewUnit = 1.0f);

// Camera-to-world matrices in the OpenGL convention (looking down -z, +y up).
struct FramedStart
{
    glm::mat4 cameraMat = glm::mat4(1.0f);
    // The floor for VR, y up, the user one eye height above its origin looking down its -z.
    glm::mat4 floorMat = glm::mat4(1.0f);
    // A fly speed that crosses from the camera to the box's centre in a few seconds.
    float travelSpeed = 1.0f;
};

struct FramingView
{
    // The scene's up direction (unit) and the direction to look along, flattened onto the floor.
    glm::vec3 up = glm::vec3(0.0f, 1.0f, 0.0f);
    glm::vec3 heading = glm::vec3(0.0f, 0.0f, -1.0f);
    // Desktop: tangent of half the vertical field of view and the width over height.
    float tanHalfFovY = 0.41421356f;
    float aspect = 4.0f / 3.0f;
    // VR: the eye height above the floor.
    float eyeHeight = 1.5f;
};

// The desktop camera outside the box, looking slightly down at its centre along the heading, every
// corner inside the view and the box filling most of it; the VR floor level under the box, the box
// ahead of a standing user, where its corners fit a level view of +-40 degrees.
FramedStart FrameBox(const SceneBox& box, const FramingView& view);

// Where the view of cameraMat meets the scene: the nearest tenth (by opacity) of the sample's centres
// within a few degrees of the view axis, ahead of the camera. False when nothing lies there.
bool PointAhead(const SplatSample& sample, const glm::mat4& cameraMat, glm::vec3& pointOut);

// A heading from a view: its forward direction flattened onto the plane normal to up, or, looking
// straight along up, its own up direction flattened (where the view would turn to when levelled).
glm::vec3 FlatHeading(const glm::mat4& cameraMat, const glm::vec3& up);
