/*%%HEADER%%*/
// Presort: keeps the splats in front of the eye and inside the view frustum (widened by a margin,
// since only centres are tested here and a splat just outside can still reach into the view), and
// writes one depth key and one splat index per kept splat. Nearer splats get larger keys, so an
// ascending sort puts the farthest first, as back-to-front blending needs.
// Bindings: 0 vec4 (x, y, z, alpha) per splat, 1 keys out, 2 indices out, atomic counter 4.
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

uniform mat4 modelViewProj; // world to clip
uniform vec2 nearFar;       // depth range covered by the keys
uniform uint keyMax;        // largest key

// Centres up to this far outside the view (in units of the view's half size) are kept.
const float FRUSTUM_MARGIN = 1.3;
// A splat fainter than this everywhere never changes an 8-bit pixel.
const float MIN_ALPHA = 1.0 / 255.0;

// Keys from the bit pattern of the depth: for positive floats it grows with the value, so every
// distinct depth inside nearFar gets its own key, and the steps are stretched to span all 32 bits.
// Without a usable range (the point renderer sets neither uniform) the whole positive float range
// is used.
uint DepthKey(float depth)
{
    uint top = keyMax != 0u ? keyMax : 0xFFFFFFFFu;
    float lo = nearFar.x > 0.0 ? nearFar.x : 1.17549435e-38;
    float hi = nearFar.y > lo ? nearFar.y : 3.40282347e38;
    uint loBits = floatBitsToUint(lo);
    uint span = max(floatBitsToUint(hi) - loBits, 1u);
    uint stretch = max(top / span, 1u);
    uint steps = floatBitsToUint(clamp(depth, lo, hi)) - loBits;
    return top - min(steps * stretch, top);
}

bool IsFinite(vec4 v)
{
    return !any(isnan(v)) && !any(isinf(v));
}

void main()
{
    // The workgroups may come as a two-dimensional grid, so that any point count fits the limits.
    uint i = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * gl_WorkGroupSize.x + gl_LocalInvocationIndex;
    if (i >= uint(positions.length()))
    {
        return;
    }
    vec4 splat = positions[i];
    // Written so that NaN alphas fail too.
    if (!(splat.w >= MIN_ALPHA) || !IsFinite(splat))
    {
        return;
    }
    vec4 clip = modelViewProj * vec4(splat.xyz, 1.0);
    if (!(clip.w > 0.0) || !IsFinite(clip))
    {
        return;
    }
    if (clip.z < -clip.w || clip.z > clip.w)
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
