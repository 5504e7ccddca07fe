/*%%HEADER%%*/
// Subgroup sorting path, sort stage of one 8-bit pass: a stable counting sort by the digit
// ((key >> g_shift) & 255). Workgroup w owns keys w * g_num_blocks_per_workgroup onwards (as in the
// histogram stage); the scan stage has left in binding 4 the keys of each digit in earlier workgroups
// and, after the g_num_workgroups histograms, the keys of smaller digits, so every key of digit d lands
// after those and after the keys of digit d that come before it in its own workgroup. Inside a
// workgroup the keys are taken 256 at a time in order; ranks among equal digits come from subgroup
// ballots, the subgroups taking turns so that earlier keys are placed first. Keys and values go from
// bindings 0 and 2 to 1 and 3. The workgroups may come as a grid
// (shader/workgroup_grid.glsl).
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require

#define RADIX 256
layout(local_size_x = RADIX, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer KeysIn
{
    uint keysIn[];
};
layout(std430, binding = 1) writeonly buffer KeysOut
{
    uint keysOut[];
};
layout(std430, binding = 2) readonly buffer ValuesIn
{
    uint valuesIn[];
};
layout(std430, binding = 3) writeonly buffer ValuesOut
{
    uint valuesOut[];
};
layout(std430, binding = 4) readonly buffer Histograms
{
    uint histograms[];
};

#include "multi_radixsort_parameters.glsl"
#include "workgroup_grid.glsl"

// Next output position for each digit, advanced as this workgroup places its keys.
shared uint nextPosition[RADIX];

void main()
{
    uint t = gl_LocalInvocationIndex;
    uint w = WorkgroupIndex();
    if (w >= g_num_workgroups)
    {
        return;
    }
    nextPosition[t] = histograms[g_num_workgroups * RADIX + t] + histograms[w * RADIX + t];
    barrier();

    uint begin = w * g_num_blocks_per_workgroup;
    uint end = min(begin + g_num_blocks_per_workgroup, g_num_elements);
    for (uint chunk = begin; chunk < begin + g_num_blocks_per_workgroup; chunk += RADIX)
    {
        // Key order inside the chunk follows (subgroup, lane), whatever the local index layout is.
        uint index = chunk + gl_SubgroupID * gl_SubgroupSize + gl_SubgroupInvocationID;
        bool valid = index < end;
        uint key = valid ? keysIn[index] : 0u;
        uint digit = (key >> g_shift) & (RADIX - 1u);

        // Lanes of this subgroup holding a valid key with the same digit.
        uvec4 same = subgroupBallot(valid);
        for (uint bit = 0u; bit < 8u; ++bit)
        {
            bool set = ((digit >> bit) & 1u) != 0u;
            uvec4 lanesSet = subgroupBallot(set);
            same &= set ? lanesSet : ~lanesSet;
        }
        uint rank = subgroupBallotExclusiveBitCount(same);
        uint count = subgroupBallotBitCount(same);

        for (uint s = 0u; s < gl_NumSubgroups; ++s)
        {
            if (gl_SubgroupID == s && valid)
            {
                uint destination = nextPosition[digit] + rank;
                keysOut[destination] = key;
                valuesOut[destination] = valuesIn[index];
            }
            barrier();
            // The first lane of each digit group moves that digit on past the group.
            if (gl_SubgroupID == s && valid && rank == 0u)
            {
                nextPosition[digit] += count;
            }
            barrier();
        }
    }
}
