/*%%HEADER%%*/
// GL sorter, scatter stage of one 8-bit pass: each key goes to (keys of smaller digits) + (keys of its
// digit in earlier tiles) + (keys of its digit before it in its own tile), its value (when
// u_write_values) along with it. Inside a tile each invocation places its own run in order, so equal
// digits keep their order without any ordering between invocations.
#include "radix_sort_common.glsl"
#include "workgroup_grid.glsl"

layout(local_size_x = GROUP, local_size_y = 1, local_size_z = 1) in;
layout(std430, binding = 0) readonly buffer KeysIn
{
    uint keys_in[];
};
layout(std430, binding = 1) readonly buffer TileOffsets
{
    uint tile_offsets[];
};
layout(std430, binding = 2) readonly buffer ValuesIn
{
    uint values_in[];
};
layout(std430, binding = 3) writeonly buffer KeysOut
{
    uint keys_out[];
};
layout(std430, binding = 4) writeonly buffer ValuesOut
{
    uint values_out[];
};
layout(std430, binding = 5) readonly buffer DigitStarts
{
    uint digit_starts[];
};

uniform uint u_shift;
uniform uint u_write_values;

// Per invocation and digit, the keys of that digit in the invocation's run: two 16-bit counters per
// word, digits 2w and 2w + 1 of invocation t in word w * GROUP + t (a tile holds fewer than 2^16 keys).
shared uint run_counts[RADIX / 2u * GROUP];
// Where the first key of each digit in this tile goes.
shared uint digit_base[RADIX];

#define DIGITS_PER_INVOCATION (RADIX / GROUP)
#define WORDS_PER_INVOCATION (DIGITS_PER_INVOCATION / 2u)

void main()
{
    uint tile = WorkgroupIndex();
    if (tile >= TILES)
    {
        return;
    }
    uint t = gl_LocalInvocationIndex;
    uint begin = tile * TILE + t * RUN;
    uint end = min(begin + RUN, KEY_COUNT);

    for (uint w = 0u; w < RADIX / 2u; ++w)
    {
        run_counts[w * GROUP + t] = 0u;
    }
    for (uint p = begin; p < end; ++p)
    {
        uint d = (keys_in[p] >> u_shift) & (RADIX - 1u);
        run_counts[(d >> 1u) * GROUP + t] += 1u << ((d & 1u) << 4u);
    }

    // Invocation t looks after its share of the digits.
    for (uint d = t * DIGITS_PER_INVOCATION; d < (t + 1u) * DIGITS_PER_INVOCATION; ++d)
    {
        digit_base[d] = digit_starts[d] + tile_offsets[tile * RADIX + d];
    }
    barrier();
    // Exclusive prefix of the run counts over the invocations, for the invocation's words; both halves
    // of a word add independently since no sum reaches 2^16.
    for (uint w = t * WORDS_PER_INVOCATION; w < (t + 1u) * WORDS_PER_INVOCATION; ++w)
    {
        uint running = 0u;
        for (uint c = 0u; c < GROUP; ++c)
        {
            uint count = run_counts[w * GROUP + c];
            run_counts[w * GROUP + c] = running;
            running += count;
        }
    }
    barrier();

    for (uint p = begin; p < end; ++p)
    {
        uint key = keys_in[p];
        uint d = (key >> u_shift) & (RADIX - 1u);
        uint word = (d >> 1u) * GROUP + t;
        uint half_shift = (d & 1u) << 4u;
        uint before = run_counts[word];
        run_counts[word] = before + (1u << half_shift);
        uint dst = digit_base[d] + ((before >> half_shift) & 0xFFFFu);
        keys_out[dst] = key;
        if (u_write_values != 0u)
        {
            values_out[dst] = values_in[p];
        }
    }
}
