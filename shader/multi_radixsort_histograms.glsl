/*%%HEADER%%*/
// Subgroup sorting path, histogram stage of one 8-bit pass (needs no subgroup operation itself):
// workgroup w counts the digits ((key >> g_shift) & 255) of its g_num_blocks_per_workgroup keys, from
// key w * g_num_blocks_per_workgroup on (clipped to g_num_elements), and stores all 256 counts at
// histograms[w * 256 + digit]. Every entry is written, never added to, because nothing clears the
// buffer between passes. The g_num_workgroups workgroups may come as a grid
// (shader/workgroup_grid.glsl).
#define RADIX 256
layout(local_size_x = RADIX, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Keys
{
    uint keys[];
};
layout(std430, binding = 1) writeonly buffer Histograms
{
    uint histograms[];
};

#include "multi_radixsort_parameters.glsl"
#include "workgroup_grid.glsl"

shared uint counts[RADIX];

void main()
{
    uint t = gl_LocalInvocationIndex;
    uint w = WorkgroupIndex();
    if (w >= g_num_workgroups)
    {
        return;
    }
    counts[t] = 0u;
    barrier();

    uint begin = w * g_num_blocks_per_workgroup;
    uint end = min(begin + g_num_blocks_per_workgroup, g_num_elements);
    for (uint i = begin + t; i < end; i += RADIX)
    {
        atomicAdd(counts[(keys[i] >> g_shift) & (RADIX - 1u)], 1u);
    }
    barrier();
    histograms[w * RADIX + t] = counts[t];
}
