/*%%HEADER%%*/
// Presort: keeps the points in front of the eye and inside the view frustum (widened by a margin,
// since only centres are tested here and a sprite just outside can still reach into the view), and
// writes one depth key and one point index per kept point (shader/presort_common.glsl).
// Bindings: 0 vec4 (x, y, z, alpha) per point, 1 keys out, 2 indices out, atomic counter 4.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Positions
{
    vec4 positions[];
};
layout(std430, binding = 1) writeonly buffer Keys
{
    uint keys[];
};
layout(std430, binding = 2) writeonly buffer Values
{
    uint values[];
};
layout(binding = 4, offset = 0) uniform atomic_uint visibleCount;

#include "workgroup_grid.glsl"
#include "presort_common.glsl"

// Centres up to this far outside the view (in units of the view's half size) are kept.
const float FRUSTUM_MARGIN = 1.3;

void main()
{
    uint i = WorkgroupIndex() * gl_WorkGroupSize.x + gl_LocalInvocationIndex;
    if (i >= uint(positions.length()))
    {
        return;
    }
    vec4 clip;
    if (!DrawableCentre(positions[i], clip))
    {
        return;
    }
    float limit = FRUSTUM_MARGIN * clip.w;
    if (abs(clip.x) > limit || abs(clip.y) > limit)
    {
        return;
    }
    uint slot = atomicCounterIncrement(visibleCount);
    keys[slot] = DepthKey(clip.w);
    values[slot] = i;
}
