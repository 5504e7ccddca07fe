/*%%HEADER%%*/
// Subgroup sorting path, scatter stage of one 8-bit pass: a stable counting sort by the digit
// ((key >> g_shift) & 255). Workgroup w owns keys w * g_num_blocks_per_workgroup onwards (as in the
// histogram stage) and finds where each goes from all g_num_workgroups histograms: every key of digit d
// lands after all keys of smaller digits, after the keys of digit d in earlier workgroups, and after
// the keys of digit d that come before it in its own workgroup. Inside a workgroup the keys are taken
// 256 at a time in order; ranks among equal digits come from subgroup ballots, the subgroups taking
// turns so that earlier keys are placed first. Keys and values go from bindings 0 and 2 to 1 and 3.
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

uniform uint g_num_elements;
uniform uint g_shift;
uniform uint g_num_workgroups;
uniform uint g_num_blocks_per_workgroup;

// Next output position for each digit, advanced as this workgroup places its keys.
shared uint nextPosition[RADIX];
shared uint digitTotals[RADIX];

void main()
{
    uint t = gl_LocalInvocationIndex;
    uint w = gl_WorkGroupID.x;

    // Invocation t looks after digit t: its count in the workgroups before this one, and in all.
    uint before = 0u;
    uint total = 0u;
    for (uint g = 0u; g < g_num_workgroups; ++g)
    {
        uint count = histograms[g * RADIX + t];
        before += g < w ? count : 0u;
        total += count;
    }
    digitTotals[t] = total;
    barrier();
    uint smallerDigits = 0u;
    for (uint d = 0u; d < t; ++d)
    {
        smallerDigits += digitTotals[d];
    }
    nextPosition[t] = smallerDigits + before;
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
