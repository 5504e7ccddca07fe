/*%%HEADER%%*/
/*%%DEFINES%%*/
// Level-of-detail cut of the splat hierarchy (splat/splat_hierarchy.h) for one view, walked from the
// root one level of the tree a pass, all on the GPU.
// A node's size is the projected diameter of its size sphere: 2 r f / (d - r) pixels at distance d
// (unbounded with the eye inside), which is never smaller than any descendant's. The cut is chosen
// among thresholds t(b) = base * 2^(b / 8) (b = 0 to BOUNDARIES - 1; t(0) is the set threshold, which
// may be 0): a node is refined by r = smoothstep(0, 1/2, log2(size / t)) (1 at t = 0), and each entry
// is drawn with weight r(parent) - r(itself) (a splat's r is 0, the root's parent's 1), so that over
// half an octave of size a node fades into its children, without a step at either end, and the weights
// along every path from the root sum to 1. An entry is drawn at b from bLo (its own r below 1) to bHi (its parent's r above 0); a
// histogram of those ranges counts the entries each threshold draws, and the smallest b whose count
// fits the budget is chosen. After each level the counts so far are a lower bound of the final ones,
// so nodes too small to be refined at any b the budget allows are not walked. A cut that follows the
// one of the frame before (continued) searches from two steps below that one's b (eight where it drew
// less than half the budget): nodes too small for it are not walked either, and a view that allows a
// much finer cut reaches it within a few frames.
// Only the subtrees whose cull sphere may reach into the view are walked: the planes below bound
// where the splat cull (splat_cull_compute.glsl) can keep a splat of a given reach, so a sphere that
// holds a splat and its reach lies on the kept side wherever the cull would keep that splat.
// Passes (one per define): START resets the counts and visits the root; EXPAND refines the items of
// the current level (an indirect dispatch), appending their children that may be in view to the
// visited list; NEXT (one workgroup, after every EXPAND) moves to the next level, scans the
// histogram for the least b the budget allows, and writes the next dispatches; MARK (indirect, over
// every visited item) marks the entries drawn at the chosen b as candidates for the cull, writes
// their weights and lists the blocks of 256 entries that hold candidates; LIST (one invocation)
// writes the dispatch of the cull over the listed blocks.
// Bindings: 0 the slots' spheres (centre and cull radius), 8 their links (entry, first child, child
// count, size radius as float bits), apart so that neither buffer passes 2 GB below 130M slots (a
// software GPU reads no further); 1 visited items (slot, with LEAF_BIT for a splat; entry; size and parent's size as
// float bits); 2 the state words
// below; 3 the histogram (BOUNDARIES + 1 ints, differences: +1 at bLo, -1 after bHi); 4 candidate
// bits per entry (MARK); 5 weight per entry (MARK); 6 a listed flag per block (MARK); 7 the listed
// blocks (MARK).
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Spheres
{
    vec4 spheres[];
};
layout(std430, binding = 8) readonly buffer Links
{
    uvec4 links[];
};
layout(std430, binding = 1) buffer Visited
{
    uvec4 visited[];
};
layout(std430, binding = 2) buffer State
{
    uint state[];
};
layout(std430, binding = 3) buffer Histogram
{
    int histogram[];
};
layout(std430, binding = 4) buffer Candidates
{
    uint candidates[];
};
layout(std430, binding = 5) writeonly buffer Weights
{
    float weights[];
};

uniform vec3 eye;             // scene units
uniform float focalPixels;    // pixels per unit of tangent
uniform float threshold;      // t(0) in pixels
uniform float thresholds[128]; // t(b), as Threshold below reckons it
uniform uint budget;          // the most entries the cut may draw
uniform vec4 cullPlanes[6];   // a . (x, 1) >= -cullScales[k] * radius for what may be in view
uniform float cullScales[6];
uniform uvec3 groupLimits;    // dispatch limits along x, y and z

#include "workgroup_grid.glsl"

const int BOUNDARIES = 128;
const float STEPS_PER_OCTAVE = 8.0;
// A node fades into its children over this much of its size.
const float BLEND_OCTAVES = 0.5;
const float FADE_END = 1.41421356; // 2^BLEND_OCTAVES
// The base of the thresholds when t(0) is 0, in pixels.
const float FLOOR_THRESHOLD = 1.0 / 16.0;
const float UNBOUNDED = 3.0e38;
// State words.
const uint VISITED_COUNT = 0u;
const uint LEVEL_BEGIN = 1u;
const uint LEVEL_END = 2u;
const uint EXPAND_ARGS = 3u;
const uint LEAST_BOUNDARY = 6u;
const uint CHOSEN_BOUNDARY = 7u;
const uint MARK_ARGS = 8u;
const uint MARKED_COUNT = 11u;
const uint CHOSEN_COUNT = 12u;
const uint LEAF_BIT = 0x80000000u;
const uint LISTED_COUNT = 13u;
const uint CULL_ARGS = 14u;

// t(b) = t(0) for b = 0, else base * 2^(b / 8) with base = t(0), or FLOOR_THRESHOLD where t(0) is 0;
// from a table the host fills by this rule.
float Threshold(int b)
{
    return thresholds[b];
}

// How far an inner node of this size is refined at b.
float Refinement(float size, int b)
{
    float t = Threshold(b);
    return t == 0.0 ? 1.0 : smoothstep(0.0, BLEND_OCTAVES, log2(size / t));
}

// The boundaries at which an entry is drawn: its parent refined at all (bHi) and itself not wholly
// (bLo; a splat from 0). Empty when lo > hi. A first guess from the logarithm, then settled on the
// thresholds themselves, so that every pass finds the same boundaries for the same sizes.
bool ParentRefines(float parentSize, int b)
{
    return Threshold(b) == 0.0 || parentSize > Threshold(b);
}

bool StaysUnrefined(float size, int b)
{
    return Threshold(b) > 0.0 && size < FADE_END * Threshold(b);
}

float Base()
{
    return threshold > 0.0 ? threshold : FLOOR_THRESHOLD;
}

int LowestBoundary(float size, bool leaf)
{
    if (leaf)
    {
        return 0;
    }
    float guess = size > 0.0 ? floor(STEPS_PER_OCTAVE * (log2(size / Base()) - BLEND_OCTAVES)) + 1.0 : 0.0;
    int b = int(clamp(guess, 0.0, float(BOUNDARIES)));
    while (b > 0 && StaysUnrefined(size, b - 1))
    {
        --b;
    }
    while (b < BOUNDARIES && !StaysUnrefined(size, b))
    {
        ++b;
    }
    return b;
}

int HighestBoundary(float parentSize)
{
    float guess = parentSize > 0.0 ? ceil(STEPS_PER_OCTAVE * log2(parentSize / Base())) - 1.0 : -1.0;
    int b = int(clamp(guess, -1.0, float(BOUNDARIES - 1)));
    while (b >= 0 && !ParentRefines(parentSize, b))
    {
        --b;
    }
    while (b + 1 < BOUNDARIES && ParentRefines(parentSize, b + 1))
    {
        ++b;
    }
    return b;
}

float ProjectedSize(vec3 centre, float radius)
{
    float d = length(centre - eye);
    return d > radius ? 2.0 * radius * focalPixels / (d - radius) : UNBOUNDED;
}

bool MayBeInView(vec3 centre, float radius)
{
    for (int k = 0; k < 6; ++k)
    {
        vec4 p = cullPlanes[k];
        float side = dot(p.xyz, centre) + p.w;
        float slack = 1e-5 * (length(p.xyz) * length(centre) + abs(p.w));
        if (side < -cullScales[k] * radius - slack)
        {
            return false;
        }
    }
    return true;
}

// The indirect dispatch of `groups` workgroups, as the host plans grids (the host checked that the
// most a pass can have fit the limits).
void WriteGroups(uint offset, uint groups)
{
    uvec3 grid = PlanWorkgroupGrid(groups, groupLimits);
    state[offset] = grid.x;
    state[offset + 1u] = grid.y;
    state[offset + 2u] = grid.z;
}

// The dispatch of 256-wide groups over `items`.
void WriteGrid(uint offset, uint items)
{
    WriteGroups(offset, (items + 255u) / 256u);
}

uint Invocation()
{
    return WorkgroupIndex() * 256u + gl_LocalInvocationID.x;
}

#if defined(START) || defined(EXPAND)
shared int localHistogram[BOUNDARIES + 1];

void ClearLocalHistogram()
{
    if (gl_LocalInvocationID.x <= uint(BOUNDARIES))
    {
        localHistogram[gl_LocalInvocationID.x] = 0;
    }
    barrier();
}

void Count(float size, float parentSize, bool leaf)
{
    int lo = LowestBoundary(size, leaf);
    int hi = HighestBoundary(parentSize);
    if (lo <= hi)
    {
        atomicAdd(localHistogram[lo], 1);
        atomicAdd(localHistogram[hi + 1], -1);
    }
}

void FlushLocalHistogram()
{
    barrier();
    uint b = gl_LocalInvocationID.x;
    if (b <= uint(BOUNDARIES) && localHistogram[b] != 0)
    {
        atomicAdd(histogram[b], localHistogram[b]);
    }
}
#endif

#ifdef START
uniform bool continued; // the state holds the cut of the frame before

void main()
{
    if (gl_LocalInvocationID.x <= uint(BOUNDARIES))
    {
        histogram[gl_LocalInvocationID.x] = 0;
    }
    ClearLocalHistogram();
    if (gl_LocalInvocationID.x == 0u)
    {
        vec4 rootSphere = spheres[0];
        uvec4 rootLink = links[0];
        uint count = 0u;
        // Two steps below the cut before, or an octave where it drew less than half the budget.
        uint previous = state[CHOSEN_BOUNDARY];
        uint below = state[CHOSEN_COUNT] < budget / 2u ? 8u : 2u;
        uint least = continued && previous > below ? previous - below : 0u;
        if (MayBeInView(rootSphere.xyz, rootSphere.w))
        {
            float size = ProjectedSize(rootSphere.xyz, uintBitsToFloat(rootLink.w));
            visited[0] = uvec4(rootLink.z == 0u ? LEAF_BIT : 0u, rootLink.x, floatBitsToUint(size),
                               floatBitsToUint(UNBOUNDED));
            Count(size, UNBOUNDED, rootLink.z == 0u);
            count = 1u;
        }
        state[VISITED_COUNT] = count;
        state[LEVEL_BEGIN] = 0u;
        state[LEVEL_END] = count;
        state[LEAST_BOUNDARY] = least;
        state[CHOSEN_BOUNDARY] = least;
        state[MARKED_COUNT] = 0u;
        state[LISTED_COUNT] = 0u;
        state[CHOSEN_COUNT] = count;
        WriteGrid(EXPAND_ARGS, count);
        WriteGrid(MARK_ARGS, count);
    }
    FlushLocalHistogram();
}
#endif

#ifdef EXPAND
shared uint groupVisits;
shared uint groupFirst;

void main()
{
    ClearLocalHistogram();
    if (gl_LocalInvocationID.x == 0u)
    {
        groupVisits = 0u;
    }
    barrier();
    uint k = state[LEVEL_BEGIN] + Invocation();
    uvec4 item = k < state[LEVEL_END] ? visited[k] : uvec4(LEAF_BIT, 0u, 0u, 0u);
    float size = uintBitsToFloat(item.z);
    // Worth refining at some threshold the budget still allows (a splat never is).
    float least = Threshold(int(state[LEAST_BOUNDARY]));
    bool refine = (item.x & LEAF_BIT) == 0u && (least == 0.0 || size > least);
    uvec4 link = refine ? links[item.x] : uvec4(0u);
    uint first = link.y;
    uint children = link.z;
    uint inView = 0u;
    for (uint c = 0u; c < children; ++c)
    {
        vec4 sphere = spheres[first + c];
        inView |= MayBeInView(sphere.xyz, sphere.w) ? 1u << c : 0u;
    }
    // Room in the visited list for the workgroup's children at once.
    uint at = inView != 0u ? atomicAdd(groupVisits, uint(bitCount(inView))) : 0u;
    barrier();
    if (gl_LocalInvocationID.x == 0u)
    {
        groupFirst = groupVisits > 0u ? atomicAdd(state[VISITED_COUNT], groupVisits) : 0u;
    }
    barrier();
    at += groupFirst;
    for (uint c = 0u; c < children; ++c)
    {
        if ((inView & (1u << c)) != 0u)
        {
            vec4 childSphere = spheres[first + c];
            uvec4 childLink = links[first + c];
            float childSize = ProjectedSize(childSphere.xyz, uintBitsToFloat(childLink.w));
            bool leaf = childLink.z == 0u;
            visited[at++] = uvec4((first + c) | (leaf ? LEAF_BIT : 0u), childLink.x, floatBitsToUint(childSize), item.z);
            Count(childSize, size, leaf);
        }
    }
    FlushLocalHistogram();
}
#endif

#ifdef NEXT
void main()
{
    if (gl_LocalInvocationID.x != 0u)
    {
        return;
    }
    // The least boundary whose count so far fits the budget: the counts only grow with the levels
    // still to come, so no threshold below it can be chosen.
    int count = 0;
    int least = -1;
    for (int b = 0; b < BOUNDARIES; ++b)
    {
        count += histogram[b];
        if (least < 0 && b >= int(state[LEAST_BOUNDARY]) && uint(count) <= budget)
        {
            least = b;
            state[CHOSEN_COUNT] = uint(count);
        }
    }
    if (least < 0)
    {
        least = BOUNDARIES - 1;
        state[CHOSEN_COUNT] = uint(count);
    }
    state[LEAST_BOUNDARY] = uint(least);
    state[CHOSEN_BOUNDARY] = uint(least);
    uint begin = state[LEVEL_END];
    uint end = state[VISITED_COUNT];
    state[LEVEL_BEGIN] = begin;
    state[LEVEL_END] = end;
    WriteGrid(EXPAND_ARGS, end - begin);
    WriteGrid(MARK_ARGS, end);
}
#endif

#ifdef MARK
uniform uint capacity; // the most entries the sort takes

layout(std430, binding = 6) buffer ListedFlags
{
    uint listedFlags[];
};
layout(std430, binding = 7) writeonly buffer ListedBlocks
{
    uint listedBlocks[];
};

void main()
{
    uint k = Invocation();
    if (k >= state[VISITED_COUNT])
    {
        return;
    }
    uvec4 item = visited[k];
    bool leaf = (item.x & LEAF_BIT) != 0u;
    float size = uintBitsToFloat(item.z);
    float parentSize = uintBitsToFloat(item.w);
    int b = int(state[CHOSEN_BOUNDARY]);
    // Between bLo and bHi, which these two tests bound.
    if (!(leaf || StaysUnrefined(size, b)) || !ParentRefines(parentSize, b))
    {
        return;
    }
    float weight = Refinement(parentSize, b) - (leaf ? 0.0 : Refinement(size, b));
    // Only where no threshold fits the budget might the cut overflow the sort.
    if (!(weight > 0.0) || (state[CHOSEN_COUNT] > capacity && atomicAdd(state[MARKED_COUNT], 1u) >= capacity))
    {
        return;
    }
    uint entry = item.y;
    atomicOr(candidates[entry / 32u], 1u << (entry % 32u));
    weights[entry] = min(weight, 1.0);
    uint block = entry / 256u;
    if (listedFlags[block] == 0u && atomicExchange(listedFlags[block], 1u) == 0u)
    {
        listedBlocks[atomicAdd(state[LISTED_COUNT], 1u)] = block;
    }
}
#endif

#ifdef LIST
void main()
{
    if (gl_LocalInvocationID.x == 0u)
    {
        WriteGroups(CULL_ARGS, state[LISTED_COUNT]);
    }
}
#endif
