/*%%HEADER%%*/
// Subgroup sorting path, scan stage of one 8-bit pass, between the histogram and the sort stage: one
// workgroup turns the g_num_workgroups histograms (binding 4, histograms[w * 256 + digit]) in place
// into the number of keys with that digit in the workgroups before w, and writes after them, at
// histograms[g_num_workgroups * 256 + digit], how many keys have a smaller digit. Linear in the
// number of workgroups; it needs no subgroup operation.
#define RADIX 256
layout(local_size_x = RADIX, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 4) buffer Histograms
{
    uint histograms[];
};

#include "multi_radixsort_parameters.glsl"

#define DIGIT_TABLE histograms
#include "digit_column_scan.glsl"

void main()
{
    histograms[g_num_workgroups * RADIX + gl_LocalInvocationIndex] = ScanDigitColumn(g_num_workgroups);
}
