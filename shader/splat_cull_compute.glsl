/*%%HEADER%%*/
/*%%DEFINES%%*/
// Splat culling, in splat order, so that the kept list never depends on how the GPU schedules its
// work. One workgroup handles one block of 256 splats; blocks are laid out in a grid
// (shader/workgroup_grid.glsl) so that any scene size fits the dispatch limits. Without SCATTER: marks
// each splat that can be drawn at all (shader/presort_common.glsl) and whose footprint (out to where
// its alpha falls below 1/255) may reach into the view (one bit per splat, 8 words per block) and
// counts the block's kept splats. With SCATTER, after the counts were turned into block offsets:
// writes each kept splat's depth key and index, later splats first, so that after a stable sort
// splats of equal key are drawn later-in-file first and the earlier ones end up in front.
// Bindings: 0 vec4 (x, y, z, alpha) per splat, 1 marks, 2 block counts (then offsets), 3 kept total,
// 4 keys out, 5 indices out (4 and 5 with SCATTER only), 6 per splat its reach in scene units: the
// distance from the centre, along the largest axis, at which its alpha falls to 1/255.
// LEVEL_OF_DETAIL: the entries are the splats (leafCount of them) and then the merged Gaussians of the
// hierarchy, whose positions and reaches are bindings 7 and 8; only the candidates the level-of-detail
// cut marked (binding 9, one bit per entry, cleared as it is read) are tested, a workgroup for each
// block the cut listed (binding 10, as many as binding 11's word 13 counts; binding 12 their listed
// flags, cleared as they are culled); the other blocks keep no entry.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Positions
{
    vec4 positions[];
};
#ifdef LEVEL_OF_DETAIL
layout(std430, binding = 7) readonly buffer NodePositions
{
    vec4 nodePositions[];
};
uniform uint leafCount;
vec4 Position(uint i)
{
    return i < leafCount ? positions[i] : nodePositions[i - leafCount];
}
uint EntryCount()
{
    return leafCount + uint(nodePositions.length());
}
#else
vec4 Position(uint i)
{
    return positions[i];
}
uint EntryCount()
{
    return uint(positions.length());
}
#endif
#ifdef SCATTER
layout(std430, binding = 1) readonly buffer Marks
{
    uint marks[];
};
layout(std430, binding = 2) readonly buffer BlockOffsets
{
    uint blockOffsets[];
};
layout(std430, binding = 3) readonly buffer Total
{
    uint total;
};
layout(std430, binding = 4) writeonly buffer Keys
{
    uint keys[];
};
layout(std430, binding = 5) writeonly buffer Values
{
    uint values[];
};
#else
layout(std430, binding = 1) writeonly buffer Marks
{
    uint marks[];
};
layout(std430, binding = 2) writeonly buffer BlockCounts
{
    uint blockCounts[];
};
layout(std430, binding = 6) readonly buffer Reaches
{
    float reaches[];
};
#ifdef LEVEL_OF_DETAIL
layout(std430, binding = 8) readonly buffer NodeReaches
{
    float nodeReaches[];
};
layout(std430, binding = 9) buffer Candidates
{
    uint candidates[];
};
layout(std430, binding = 12) writeonly buffer ListedFlags
{
    uint listedFlags[];
};
float Reach(uint i)
{
    return i < leafCount ? reaches[i] : nodeReaches[i - leafCount];
}
#else
float Reach(uint i)
{
    return reaches[i];
}
#endif
#endif

uniform uint blockCount;    // blocks of 256 splats
uniform vec4 projTerms;     // the projection's x and y scales and off-centre terms: [0][0], [1][1], [2][0], [2][1]
uniform vec2 viewportSize;  // pixels

#include "workgroup_grid.glsl"
#include "presort_common.glsl"

// The largest reach in standard deviations (opacity 1), for the widening by the dilation.
const float MAX_REACH_SIGMAS = 3.33;
// Slack for the rounding of the bound against the projection's exact footprint.
const float FOOTPRINT_SLACK = 1.01;
const uint WORDS_PER_BLOCK = 8u;

#ifdef LEVEL_OF_DETAIL
layout(std430, binding = 10) readonly buffer ListedBlocks
{
    uint listedBlocks[];
};
layout(std430, binding = 11) readonly buffer CutState
{
    uint cutState[];
};
const uint LISTED_COUNT = 13u;

// The listed block of this workgroup, or one past every block.
uint Block()
{
    uint k = WorkgroupIndex();
    return k < cutState[LISTED_COUNT] ? listedBlocks[k] : 0xFFFFFFFFu;
}
#else
uint Block()
{
    return WorkgroupIndex();
}
#endif

#ifdef SCATTER

void main()
{
    uint block = Block();
    if (block >= blockCount)
    {
        return;
    }
    uint local = gl_LocalInvocationID.x;
    uint word = local / 32u;
    uint bit = 1u << (local % 32u);
    uint mark = marks[block * WORDS_PER_BLOCK + word];
    if ((mark & bit) == 0u)
    {
        return;
    }
    uint rank = bitCount(mark & (bit - 1u));
    for (uint w = 0u; w < word; ++w)
    {
        rank += bitCount(marks[block * WORDS_PER_BLOCK + w]);
    }
    uint i = block * 256u + local;
    vec4 clip = modelViewProj * vec4(Position(i).xyz, 1.0);
    uint slot = total - 1u - (blockOffsets[block] + rank);
    keys[slot] = DepthKey(clip.w);
    values[slot] = i;
}

#else

shared uint blockMarks[WORDS_PER_BLOCK];

// Whether any of the splat's footprint may lie in the view. Each half extent of the screen ellipse
// is at most reach * |row of the projection's Jacobian| (the 3D deviation is at most the largest
// one), widened by the dilation; the Jacobian is the projection's, clamped off-axis as it is there.
bool FootprintReachesView(vec4 clip, float reach)
{
    vec2 ndc = clip.xy / clip.w;
    vec2 scale = projTerms.xy;
    vec2 tanCenter = projTerms.zw / scale;
    vec2 tanHalf = JACOBIAN_LIMIT / scale;
    vec2 lo = min(tanCenter - tanHalf, tanCenter + tanHalf);
    vec2 hi = max(tanCenter - tanHalf, tanCenter + tanHalf);
    vec2 tanPos = clamp((ndc + projTerms.zw) / scale, lo, hi);
    vec2 jacobian = abs(scale) / clip.w * sqrt(1.0 + tanPos * tanPos);
    vec2 dilation = 2.0 * MAX_REACH_SIGMAS * sqrt(DILATION) / viewportSize;
    vec2 extent = FOOTPRINT_SLACK * sqrt(reach * reach * jacobian * jacobian + dilation * dilation);
    return all(lessThanEqual(abs(ndc) - extent, vec2(1.0)));
}

bool Kept(uint i)
{
    if (i >= EntryCount())
    {
        return false;
    }
    vec4 clip;
    return DrawableCentre(Position(i), clip) && FootprintReachesView(clip, Reach(i));
}

void main()
{
    uint block = Block();
    uint local = gl_LocalInvocationID.x;
    if (local < WORDS_PER_BLOCK)
    {
        blockMarks[local] = 0u;
    }
    barrier();
    bool inside = block < blockCount;
#ifdef LEVEL_OF_DETAIL
    bool candidate = inside && (candidates[block * WORDS_PER_BLOCK + local / 32u] & (1u << (local % 32u))) != 0u;
#else
    bool candidate = inside;
#endif
    if (candidate && Kept(block * 256u + local))
    {
        atomicOr(blockMarks[local / 32u], 1u << (local % 32u));
    }
    barrier();
    if (!inside)
    {
        return;
    }
#ifdef LEVEL_OF_DETAIL
    if (local < WORDS_PER_BLOCK)
    {
        candidates[block * WORDS_PER_BLOCK + local] = 0u;
    }
    if (local == 0u)
    {
        listedFlags[block] = 0u;
    }
#endif
    if (local < WORDS_PER_BLOCK)
    {
        marks[block * WORDS_PER_BLOCK + local] = blockMarks[local];
    }
    if (local == 0u)
    {
        uint count = 0u;
        for (uint w = 0u; w < WORDS_PER_BLOCK; ++w)
        {
            count += bitCount(blockMarks[w]);
        }
        blockCounts[block] = count;
    }
}

#endif
