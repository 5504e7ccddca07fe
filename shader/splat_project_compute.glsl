/*%%HEADER%%*/
/*%%DEFINES%%*/
// Splat projection: for each drawn splat, in sorted order, everything its quad needs. Projects the
// centre, turns the 3D covariance into the 2D screen covariance (EWA: Jacobian of the perspective
// projection at the centre, plus a low-pass dilation of 0.3 pixel squared), finds the quad's axes
// out to where the alpha falls below 1/255, and evaluates the view-dependent colour from the
// spherical harmonics for the direction from the eye to the centre. Invocations form a grid of
// 256-wide groups (shader/workgroup_grid.glsl) so that any count fits the dispatch limits.
// SH_DEGREE (0 to 3, 1 when not defined): the highest band in the records; bands above it add
// nothing, so they are neither stored nor evaluated. EVAL_SH_DEGREE (0 to SH_DEGREE, SH_DEGREE when
// not defined): the highest band evaluated, to compare view-dependent colour with fewer bands.
// FRAMEBUFFER_SRGB: the target encodes linear colour to sRGB.
// ANTIALIASED: the scene was trained with antialiasing, whose dilation widens a splat without adding
// to its weight: the opacity is scaled by sqrt(det before / det after the dilation).
// CORNER_VERTICES: write the quad's four corners as vertices for the fixed-function vertex fetch
// instead of one description per splat for the vertex stage to pull.
// COMPACT_RECORDS: the records are splat/compact_record.h's pairs of 32-bit words (rotation, standard
// deviations and colour coefficients in 16 bits), else vec4s of 32-bit floats.
// LEVEL_OF_DETAIL: the sorted indices are entries of the level-of-detail cut: splats below leafCount,
// merged Gaussians of the hierarchy from there (positions and records in bindings 4 and 5, or texture
// units 2 and 3), each drawn with its opacity times its weight in the cut (binding 6). A merged
// Gaussian's opacity keeps its splats' coverage (splat/splat_hierarchy.h): the sum of their opacities
// where the dilation makes up its footprint, its wide-scale opacity (the record's extra value, in
// the full-precision record the first covariance column's w) where its own area does.
// Bindings (RECORD_TEXELS: texture units for 0, and 1 on for the record pages): 0 vec4 (x, y, z, alpha) per splat; 1 per
// splat one record: compact, or vec4s of the colour coefficients per channel four at a time (r, g, b
// for bands 0 and 1, then for degree 2 or 3 the further quads of r, of g, of b: SH_QUADS - 1 each)
// and the covariance's three columns; 2 the sorted splat indices; 3 out, per drawn splat either four vec4: (centre x, y in pixels, NDC depth,
// 0), (axis 0, axis 1 in pixels), (conic xx, xy, yy, 0), (colour, opacity; opacity < 0: not drawn);
// or (CORNER_VERTICES) four corners of three vec4: (NDC x, y, z, offset x), (offset y, conic xx,
// xy, yy), (colour, opacity), where a splat not drawn has its corners beyond the far plane.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#ifdef RECORD_TEXELS
// Positions and records as texels of buffer textures (units 0, and 1 on): a software rasterizer
// then gathers a texel at once instead of each of its words. The records come in RECORD_PAGES
// textures of RECORD_PAGE_TEXELS texels (whole records each) where one texture cannot hold them.
uniform samplerBuffer positionTexels;
#define POSITION(i) texelFetch(positionTexels, int(i))
#ifdef COMPACT_RECORDS
#define RECORD_SAMPLER usamplerBuffer
#define RECORD_TEXEL uvec2
#define RECORD_READ(texels, i) texelFetch(texels, i).xy
#else
#define RECORD_SAMPLER samplerBuffer
#define RECORD_TEXEL vec4
#define RECORD_READ(texels, i) texelFetch(texels, i)
#endif
uniform RECORD_SAMPLER recordTexels0;
#if RECORD_PAGES > 1
uniform RECORD_SAMPLER recordTexels1;
#endif
#if RECORD_PAGES > 2
uniform RECORD_SAMPLER recordTexels2;
#endif
#if RECORD_PAGES > 3
uniform RECORD_SAMPLER recordTexels3;
#endif
#if RECORD_PAGES > 4
uniform RECORD_SAMPLER recordTexels4;
#endif
#if RECORD_PAGES > 5
uniform RECORD_SAMPLER recordTexels5;
#endif
#if RECORD_PAGES > 6
uniform RECORD_SAMPLER recordTexels6;
#endif
#if RECORD_PAGES > 7
uniform RECORD_SAMPLER recordTexels7;
#endif
#if RECORD_PAGES == 1
#define RECORD(i) RECORD_READ(recordTexels0, int(i))
#else
RECORD_TEXEL PagedRecord(uint i)
{
    uint page = i / RECORD_PAGE_TEXELS;
    int inPage = int(i - page * RECORD_PAGE_TEXELS);
    // A sampler may only be picked by a uniform index, and the page is not one.
    switch (page)
    {
#if RECORD_PAGES > 1
    case 1u:
        return RECORD_READ(recordTexels1, inPage);
#endif
#if RECORD_PAGES > 2
    case 2u:
        return RECORD_READ(recordTexels2, inPage);
#endif
#if RECORD_PAGES > 3
    case 3u:
        return RECORD_READ(recordTexels3, inPage);
#endif
#if RECORD_PAGES > 4
    case 4u:
        return RECORD_READ(recordTexels4, inPage);
#endif
#if RECORD_PAGES > 5
    case 5u:
        return RECORD_READ(recordTexels5, inPage);
#endif
#if RECORD_PAGES > 6
    case 6u:
        return RECORD_READ(recordTexels6, inPage);
#endif
#if RECORD_PAGES > 7
    case 7u:
        return RECORD_READ(recordTexels7, inPage);
#endif
    default:
        return RECORD_READ(recordTexels0, inPage);
    }
}
#define RECORD(i) PagedRecord(i)
#endif
#ifdef LEVEL_OF_DETAIL
uniform samplerBuffer nodePositionTexels;
#define NODE_POSITION(i) texelFetch(nodePositionTexels, int(i))
#ifdef COMPACT_RECORDS
uniform usamplerBuffer nodeRecordTexels;
#define NODE_RECORD(i) texelFetch(nodeRecordTexels, int(i)).xy
#else
uniform samplerBuffer nodeRecordTexels;
#define NODE_RECORD(i) texelFetch(nodeRecordTexels, int(i))
#endif
#endif
#else
layout(std430, binding = 0) readonly buffer Positions
{
    vec4 positions[];
};
layout(std430, binding = 1) readonly buffer Records
{
#ifdef COMPACT_RECORDS
    uvec2 records[];
#else
    vec4 records[];
#endif
};
#define POSITION(i) positions[i]
#define RECORD(i) records[i]
#ifdef LEVEL_OF_DETAIL
layout(std430, binding = 4) readonly buffer NodePositions
{
    vec4 nodePositions[];
};
layout(std430, binding = 5) readonly buffer NodeRecords
{
#ifdef COMPACT_RECORDS
    uvec2 nodeRecords[];
#else
    vec4 nodeRecords[];
#endif
};
#define NODE_POSITION(i) nodePositions[i]
#define NODE_RECORD(i) nodeRecords[i]
#endif
#endif
#ifdef LEVEL_OF_DETAIL
layout(std430, binding = 6) readonly buffer Weights
{
    float weights[];
};
uniform uint leafCount;
#define ENTRY_POSITION(i) ((i) < leafCount ? POSITION(i) : NODE_POSITION((i) - leafCount))
#define RECORD_AT(node, t) ((node) ? NODE_RECORD(t) : RECORD(t))
#else
#define ENTRY_POSITION(i) POSITION(i)
#define RECORD_AT(node, t) RECORD(t)
#endif
layout(std430, binding = 2) readonly buffer Order
{
    uint order[];
};
layout(std430, binding = 3) writeonly buffer Quads
{
    vec4 quads[];
};

uniform mat4 viewMat;    // world to camera
uniform mat4 projMat;    // camera to clip
uniform vec4 viewport;   // x, y, width, height in pixels
uniform vec4 projParams; // 0, near, far, 0
uniform vec3 eye;        // camera position in world space
uniform uint firstSlot;  // the first entry of order[] to project
uniform uint splatCount; // entries of order[] to project from there

#include "workgroup_grid.glsl"
#include "splat_common.glsl"

#ifndef SH_DEGREE
#define SH_DEGREE 1
#endif
#ifndef EVAL_SH_DEGREE
#define EVAL_SH_DEGREE SH_DEGREE
#endif
// Coefficient quads per channel: 1, 4 and 9 coefficients fit 1 quad, 3 and 4 quads; 16 fit 4.
#if SH_DEGREE >= 3
const uint SH_QUADS = 4u;
#elif SH_DEGREE == 2
const uint SH_QUADS = 3u;
#else
const uint SH_QUADS = 1u;
#endif

const float SH_C0 = 0.28209479177387814;
const float SH_C1 = 0.4886025119029199;
const float SH_C2[5] = float[](1.0925484305920792, -1.0925484305920792, 0.31539156525252005,
                               -1.0925484305920792, 0.5462742152960396);
const float SH_C3[7] = float[](-0.5900435899266435, 2.890611442640554, -0.4570457994644658,
                               0.3731763325901154, -0.4570457994644658, 1.445305721320277,
                               -0.5900435899266435);

float EvalSh(vec4 sh0, vec4 sh1, vec4 sh2, vec4 sh3, vec3 dir)
{
    float x = dir.x;
    float y = dir.y;
    float z = dir.z;
#if EVAL_SH_DEGREE >= 1
    float result = SH_C0 * sh0.x - SH_C1 * y * sh0.y + SH_C1 * z * sh0.z - SH_C1 * x * sh0.w;
#else
    float result = SH_C0 * sh0.x;
#endif
#if EVAL_SH_DEGREE >= 2
    float xx = x * x, yy = y * y, zz = z * z;
    float xy = x * y, yz = y * z, xz = x * z;
    result += SH_C2[0] * xy * sh1.x + SH_C2[1] * yz * sh1.y + SH_C2[2] * (2.0 * zz - xx - yy) * sh1.z +
              SH_C2[3] * xz * sh1.w + SH_C2[4] * (xx - yy) * sh2.x;
#endif
#if EVAL_SH_DEGREE >= 3
    result += SH_C3[0] * y * (3.0 * xx - yy) * sh2.y + SH_C3[1] * xy * z * sh2.z +
              SH_C3[2] * y * (4.0 * zz - xx - yy) * sh2.w + SH_C3[3] * z * (2.0 * zz - 3.0 * xx - 3.0 * yy) * sh3.x +
              SH_C3[4] * x * (4.0 * zz - xx - yy) * sh3.y + SH_C3[5] * z * (xx - yy) * sh3.z +
              SH_C3[6] * x * (xx - 3.0 * yy) * sh3.w;
#endif
    return result;
}

vec3 SrgbToLinear(vec3 c)
{
    vec3 low = c / 12.92;
    vec3 high = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(high, low, lessThanEqual(c, vec3(0.04045)));
}

#ifdef CORNER_VERTICES
void Write(uint place, vec4 centre, vec4 axes, vec4 conic, vec4 color)
{
    for (int k = 0; k < 4; ++k)
    {
        // The same corners, in the same arithmetic, as the vertex stage builds from a pulled quad.
        vec2 corner = vec2(k % 2 == 0 ? -1.0 : 1.0, k < 2 ? -1.0 : 1.0);
        vec2 offset = corner.x * axes.xy + corner.y * axes.zw;
        vec2 ndc = (centre.xy + offset - viewport.xy) / viewport.zw * 2.0 - 1.0;
        uint vertex = 12u * place + 3u * uint(k);
        quads[vertex] = vec4(ndc, centre.z, offset.x);
        quads[vertex + 1u] = vec4(offset.y, conic.xyz);
        quads[vertex + 2u] = color;
    }
}

#else
void Write(uint place, vec4 centre, vec4 axes, vec4 conic, vec4 color)
{
    quads[4u * place] = centre;
    quads[4u * place + 1u] = axes;
    quads[4u * place + 2u] = conic;
    quads[4u * place + 3u] = color;
}
#endif

// A splat not drawn: opacity below 0 for the vertex stage of the pulled quads, and NDC depth 2 (past
// the far plane) for every corner vertex.
void Cull(uint place)
{
    Write(place, vec4(0.0, 0.0, 2.0, 0.0), vec4(0.0), vec4(0.0), vec4(0.0, 0.0, 0.0, -1.0));
}

#ifdef COMPACT_RECORDS
// Coefficients per channel, and the record's 32-bit words: 16-bit units of rotation (0-3), standard
// deviations (4-6), coefficients (7 on, three channels per coefficient) and one extra, in pairs.
const uint SH_COEFFICIENTS = uint((SH_DEGREE + 1) * (SH_DEGREE + 1));
const uint RECORD_PAIRS = (7u + 3u * SH_COEFFICIENTS + 1u + 3u) / 4u;

struct Record
{
    uint words[2u * RECORD_PAIRS];
};

Record LoadRecord(uint i)
{
    Record r;
#ifdef LEVEL_OF_DETAIL
    bool node = i >= leafCount;
    uint first = (node ? i - leafCount : i) * RECORD_PAIRS;
#else
    bool node = false;
    uint first = i * RECORD_PAIRS;
#endif
    for (uint k = 0u; k < RECORD_PAIRS; ++k)
    {
        uvec2 pair = RECORD_AT(node, first + k);
        r.words[2u * k] = pair.x;
        r.words[2u * k + 1u] = pair.y;
    }
    return r;
}

float HalfUnit(Record r, uint unit)
{
    vec2 pair = unpackHalf2x16(r.words[unit / 2u]);
    return unit % 2u == 0u ? pair.x : pair.y;
}

mat3 Covariance(Record r)
{
    vec4 q = vec4(unpackSnorm2x16(r.words[0]), unpackSnorm2x16(r.words[1]));
    q /= length(q);
    float w = q.x, x = q.y, y = q.z, z = q.w;
    mat3 rotation = mat3(1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y + w * z), 2.0 * (x * z - w * y),
                         2.0 * (x * y - w * z), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z + w * x),
                         2.0 * (x * z + w * y), 2.0 * (y * z - w * x), 1.0 - 2.0 * (x * x + y * y));
    mat3 m = mat3(rotation[0] * HalfUnit(r, 4u), rotation[1] * HalfUnit(r, 5u), rotation[2] * HalfUnit(r, 6u));
    return m * transpose(m);
}

float RecordExtra(Record r)
{
    return HalfUnit(r, 7u + 3u * SH_COEFFICIENTS);
}

vec3 Coefficient(Record r, uint j)
{
    return vec3(HalfUnit(r, 7u + 3u * j), HalfUnit(r, 8u + 3u * j), HalfUnit(r, 9u + 3u * j));
}

// The same bands as EvalSh, for the three channels at once.
vec3 Color(Record r, vec3 dir)
{
    float x = dir.x;
    float y = dir.y;
    float z = dir.z;
    vec3 result = SH_C0 * Coefficient(r, 0u);
#if EVAL_SH_DEGREE >= 1
    result += -SH_C1 * y * Coefficient(r, 1u) + SH_C1 * z * Coefficient(r, 2u) - SH_C1 * x * Coefficient(r, 3u);
#endif
#if EVAL_SH_DEGREE >= 2
    float xx = x * x, yy = y * y, zz = z * z;
    float xy = x * y, yz = y * z, xz = x * z;
    result += SH_C2[0] * xy * Coefficient(r, 4u) + SH_C2[1] * yz * Coefficient(r, 5u) +
              SH_C2[2] * (2.0 * zz - xx - yy) * Coefficient(r, 6u) + SH_C2[3] * xz * Coefficient(r, 7u) +
              SH_C2[4] * (xx - yy) * Coefficient(r, 8u);
#endif
#if EVAL_SH_DEGREE >= 3
    result += SH_C3[0] * y * (3.0 * xx - yy) * Coefficient(r, 9u) + SH_C3[1] * xy * z * Coefficient(r, 10u) +
              SH_C3[2] * y * (4.0 * zz - xx - yy) * Coefficient(r, 11u) +
              SH_C3[3] * z * (2.0 * zz - 3.0 * xx - 3.0 * yy) * Coefficient(r, 12u) +
              SH_C3[4] * x * (4.0 * zz - xx - yy) * Coefficient(r, 13u) +
              SH_C3[5] * z * (xx - yy) * Coefficient(r, 14u) + SH_C3[6] * x * (xx - 3.0 * yy) * Coefficient(r, 15u);
#endif
    return result;
}

#else
const uint RECORD_SIZE = 3u * SH_QUADS + 3u;
const uint COVARIANCE = RECORD_SIZE - 3u;

// Where splat i's record starts, and whether it is a merged Gaussian's.
struct Record
{
    uint base;
    bool node;
};

Record LoadRecord(uint i)
{
#ifdef LEVEL_OF_DETAIL
    bool node = i >= leafCount;
    return Record((node ? i - leafCount : i) * RECORD_SIZE, node);
#else
    return Record(i * RECORD_SIZE, false);
#endif
}

mat3 Covariance(Record r)
{
    return mat3(RECORD_AT(r.node, r.base + COVARIANCE).xyz, RECORD_AT(r.node, r.base + COVARIANCE + 1u).xyz,
                RECORD_AT(r.node, r.base + COVARIANCE + 2u).xyz);
}

float RecordExtra(Record r)
{
    return RECORD_AT(r.node, r.base + COVARIANCE).w;
}

// Coefficient quad m (0 to 3) of channel c of the record; zero beyond the stored ones.
vec4 ShQuad(Record r, uint c, uint m)
{
    if (m == 0u)
    {
        return RECORD_AT(r.node, r.base + c);
    }
    return m < SH_QUADS ? RECORD_AT(r.node, r.base + 3u + c * (SH_QUADS - 1u) + m - 1u) : vec4(0.0);
}

vec3 Color(Record r, vec3 dir)
{
    return vec3(EvalSh(ShQuad(r, 0u, 0u), ShQuad(r, 0u, 1u), ShQuad(r, 0u, 2u), ShQuad(r, 0u, 3u), dir),
                EvalSh(ShQuad(r, 1u, 0u), ShQuad(r, 1u, 1u), ShQuad(r, 1u, 2u), ShQuad(r, 1u, 3u), dir),
                EvalSh(ShQuad(r, 2u, 0u), ShQuad(r, 2u, 1u), ShQuad(r, 2u, 2u), ShQuad(r, 2u, 3u), dir));
}
#endif

#ifdef LEVEL_OF_DETAIL
// An opacity given a weight in the cut: the weight scales the log of its transmittance, so that a
// node and its children drawn together while one fades into the other let as much light through as
// either alone would (scaling the opacities would dim every surface in between).
float Weighed(float alpha, float weight)
{
    return weight >= 1.0 ? alpha : 1.0 - pow(1.0 - min(alpha, 0.99), weight);
}

// The opacity entry i is drawn with: a splat's own, a merged Gaussian's from its coverage (alpha: the
// sum of its splats' opacities; cov2 and det its screen covariance without and with the dilation),
// each weighed by its weight in the cut.
float CutOpacity(uint i, float alpha, Record record, mat3 cov2, float det)
{
    float weight = weights[i];
    if (i < leafCount)
    {
        return Weighed(alpha, weight);
    }
    float wide = RecordExtra(record);
#ifdef ANTIALIASED
    // The dilation adds nothing to a splat's weight, so neither to the node's.
    float merged = wide;
#else
    float projected = sqrt(max(cov2[0][0] * cov2[1][1] - cov2[0][1] * cov2[0][1], 0.0));
    float merged = (wide * projected + DILATION * alpha) / sqrt(det);
#endif
    return Weighed(min(merged, 1.0), weight);
}
#endif

void main()
{
    uint invocation = WorkgroupIndex() * 256u + gl_LocalInvocationID.x;
    if (invocation >= splatCount)
    {
        return;
    }
    // The quad's place: in drawing order, or among this dispatch's corners from the buffer's start.
#ifdef CORNER_VERTICES
    uint place = invocation;
#else
    uint place = firstSlot + invocation;
#endif
    uint i = order[firstSlot + invocation];
    vec4 position = ENTRY_POSITION(i);
    vec4 viewPos = viewMat * vec4(position.xyz, 1.0);
    vec4 clipPos = projMat * viewPos;
    float depth = -viewPos.z;
    // Between the near and far planes only, as the cull keeps them.
    if (!(depth >= projParams.y) || !(depth <= projParams.z) || !(clipPos.w > 0.0) || !(position.w >= MIN_ALPHA))
    {
        Cull(place);
        return;
    }
    vec2 ndc = clipPos.xy / clipPos.w;

    // Focal lengths in pixels, and where the view's edges lie in tangent space.
    vec2 focal = vec2(projMat[0][0], projMat[1][1]) * viewport.zw * 0.5;
    vec2 tanCenter = vec2(projMat[2][0], projMat[2][1]) / vec2(projMat[0][0], projMat[1][1]);
    vec2 tanHalf = JACOBIAN_LIMIT / vec2(projMat[0][0], projMat[1][1]);
    vec2 tanPos = clamp(viewPos.xy / depth, tanCenter - tanHalf, tanCenter + tanHalf);
    mat3 jacobian = mat3(focal.x / depth, 0.0, 0.0, 0.0, focal.y / depth, 0.0, focal.x * tanPos.x / depth,
                         focal.y * tanPos.y / depth, 0.0);
    mat3 t = jacobian * mat3(viewMat);
    Record record = LoadRecord(i);
    mat3 cov3 = Covariance(record);
    mat3 cov2 = t * cov3 * transpose(t);
    float a = cov2[0][0] + DILATION;
    float b = cov2[0][1];
    float c = cov2[1][1] + DILATION;
    float det = a * c - b * b;
    if (!(det > 0.0) || !IsFinite(vec3(a, b, c)) || isinf(det))
    {
        Cull(place);
        return;
    }

    float opacity = position.w;
#ifdef LEVEL_OF_DETAIL
    opacity = CutOpacity(i, position.w, record, cov2, det);
    if (!(opacity >= MIN_ALPHA))
    {
        Cull(place);
        return;
    }
#endif
#ifdef ANTIALIASED
    opacity *= sqrt(max(cov2[0][0] * cov2[1][1] - cov2[0][1] * cov2[0][1], 0.0) / det);
    if (!(opacity >= MIN_ALPHA))
    {
        Cull(place);
        return;
    }
#endif
    // Out to where the Gaussian falls below the blending threshold: opacity * exp(-m^2 / 2) = 1/255.
    float reach = sqrt(2.0 * log(opacity / MIN_ALPHA));
    float mid = 0.5 * (a + c);
    float spread = sqrt(max(mid * mid - det, 0.0));
    float lambda0 = mid + spread;
    float lambda1 = max(mid - spread, 0.0);
    vec2 dir0 = abs(b) > 1e-12 * mid ? normalize(vec2(b, lambda0 - a)) : (a >= c ? vec2(1.0, 0.0) : vec2(0.0, 1.0));
    vec2 dir1 = vec2(-dir0.y, dir0.x);
    // Nothing beyond the view's diagonal (plus the centre's distance outside it) can be seen.
    float limit = 3.0 * length(viewport.zw);
    vec2 axis0 = dir0 * min(reach * sqrt(lambda0), limit);
    vec2 axis1 = dir1 * min(reach * sqrt(lambda1), limit);
    vec2 centerPixels = viewport.xy + (ndc + 1.0) * 0.5 * viewport.zw;

    vec3 color = max(Color(record, normalize(position.xyz - eye)) + 0.5, vec3(0.0));
    if (!IsFinite(color))
    {
        Cull(place);
        return;
    }
#ifdef FRAMEBUFFER_SRGB
    // The framebuffer re-encodes on write, so the displayed value is the trained one.
    color = SrgbToLinear(color);
#endif
    Write(place, vec4(centerPixels, clipPos.z / clipPos.w, 0.0), vec4(axis0, axis1), vec4(c, -b, a, 0.0) / det,
          vec4(color, opacity));
}
