/*%%HEADER%%*/
// Subgroup sorting path, scan stage of one 8-bit pass, between the histogram and the sort stage: one
// workgroup turns the g_num_workgroups histograms (binding 4, histograms[w * 256 + digit]) in place
// into the number of keys with that digit in the workgroups before w, and writes after them, at
// histograms[g_num_workgroups * 256 + digit], how many keys have a smaller digit. Linear in the
// number of workgroups; it needs no subgroup operation.
#define RADIX 256
#define BATCH 8u
layout(local_size_x = RADIX, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 4) buffer Histograms
{
    uint histograms[];
};

#ifdef VULKAN
layout(push_constant) uniform Parameters
{
    layout(offset = 8) uint g_num_workgroups;
};
#else
uniform uint g_num_workgroups;
#endif

shared uint digitTotals[RADIX];

void main()
{
    // Invocation d walks digit d through the workgroups, reading a batch of rows before rewriting any
    // of them, so that the loads of a batch overlap instead of each waiting for the store before it.
    uint d = gl_LocalInvocationIndex;
    uint running = 0u;
    uint w = 0u;
    for (; w + BATCH <= g_num_workgroups; w += BATCH)
    {
        uint counts[BATCH];
        for (uint k = 0u; k < BATCH; ++k)
        {
            counts[k] = histograms[(w + k) * RADIX + d];
        }
        for (uint k = 0u; k < BATCH; ++k)
        {
            histograms[(w + k) * RADIX + d] = running;
            running += counts[k];
        }
    }
    for (; w < g_num_workgroups; ++w)
    {
        uint count = histograms[w * RADIX + d];
        histograms[w * RADIX + d] = running;
        running += count;
    }
    digitTotals[d] = running;
    barrier();
    uint smallerDigits = 0u;
    for (uint q = 0u; q < d; ++q)
    {
        smallerDigits += digitTotals[q];
    }
    histograms[g_num_workgroups * RADIX + d] = smallerDigits;
}
