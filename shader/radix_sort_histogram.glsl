/*%%HEADER%%*/
// GL sorter, counting stage of one 8-bit pass: each tile's digit counts into the table at binding 1
// (tile * 256 + digit); each of the GROUP invocations counts its run of RUN consecutive keys.
#include "radix_sort_common.glsl"
#include "workgroup_grid.glsl"

layout(local_size_x = GROUP, local_size_y = 1, local_size_z = 1) in;
layout(std430, binding = 0) readonly buffer Keys
{
    uint keys[];
};
layout(std430, binding = 1) writeonly buffer TileCounts
{
    uint tile_counts[];
};

uniform uint u_shift;

shared uint counts[RADIX];

void main()
{
    uint tile = WorkgroupIndex();
    if (tile >= TILES)
    {
        return;
    }
    uint t = gl_LocalInvocationIndex;
    for (uint d = t; d < RADIX; d += GROUP)
    {
        counts[d] = 0u;
    }
    barrier();
    uint begin = tile * TILE + t * RUN;
    uint end = min(begin + RUN, KEY_COUNT);
    for (uint p = begin; p < end; ++p)
    {
        atomicAdd(counts[(keys[p] >> u_shift) & (RADIX - 1u)], 1u);
    }
    barrier();
    // Every entry of the tile is written, so the table needs no clearing between passes.
    for (uint d = t; d < RADIX; d += GROUP)
    {
        tile_counts[tile * RADIX + d] = counts[d];
    }
}
