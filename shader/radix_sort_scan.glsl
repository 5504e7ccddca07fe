/*%%HEADER%%*/
// GL sorter, scan stage of one 8-bit pass, one workgroup: every digit's column of the tile counts
// becomes exclusive prefixes over the tiles, and where each digit starts in the output goes to
// binding 5 (shader/digit_column_scan.glsl).
#include "radix_sort_common.glsl"

layout(local_size_x = RADIX, local_size_y = 1, local_size_z = 1) in;
layout(std430, binding = 1) buffer TileCounts
{
    uint tile_counts[];
};
layout(std430, binding = 5) writeonly buffer DigitStarts
{
    uint digit_starts[];
};

#define DIGIT_TABLE tile_counts
#include "digit_column_scan.glsl"

void main()
{
    digit_starts[gl_LocalInvocationIndex] = ScanDigitColumn(TILES);
}
