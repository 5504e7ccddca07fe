// What the splat cull and the point presort share: which centres can be drawn at all, and the depth
// keys by which they are sorted. Declares the uniforms modelViewProj, nearFar and keyMax.
#include "splat_common.glsl"

uniform mat4 modelViewProj; // world to clip
uniform vec2 nearFar;       // depth range covered by the keys
uniform uint keyMax;        // largest key

// Keys from the bit pattern of the depth: for positive floats it grows with the value, so every
// distinct depth inside nearFar gets its own key, and the steps are stretched to span all 32 bits.
// Nearer splats get larger keys, so an ascending sort puts the farthest first, as back-to-front
// blending needs. Without a usable range (the point renderer sets neither uniform) the whole positive
// float range is used.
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

// Whether the splat (x, y, z, alpha) can be drawn at all: opaque enough to change a pixel, finite, in
// front of the eye and between the near and far planes. clip: its centre in clip space, when it can.
bool DrawableCentre(vec4 splat, out vec4 clip)
{
    // Written so that NaN alphas fail too.
    if (!(splat.w >= MIN_ALPHA) || !IsFinite(splat))
    {
        return false;
    }
    clip = modelViewProj * vec4(splat.xyz, 1.0);
    if (!(clip.w > 0.0) || !IsFinite(clip))
    {
        return false;
    }
    return !(clip.z < -clip.w || clip.z > clip.w);
}
