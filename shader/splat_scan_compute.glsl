/*%%HEADER%%*/
// Exclusive prefix sum of the per-block kept counts of the splat culling, in one workgroup: each
// invocation sums a run of consecutive blocks, the run sums are scanned in shared memory, and each
// run is then rewritten as offsets. The grand total (the kept splats) goes to binding 3, the one
// number the host reads back.
// Bindings: 2 block counts in, offsets out; 3 total out.
layout(local_size_x = 1024, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 2) buffer BlockCounts
{
    uint counts[];
};
layout(std430, binding = 3) writeonly buffer Total
{
    uint total;
};

uniform uint blockCount; // entries of counts[]

const uint THREADS = 1024u;
shared uint runSums[THREADS];

void main()
{
    uint t = gl_LocalInvocationID.x;
    uint run = (blockCount + THREADS - 1u) / THREADS;
    uint begin = min(t * run, blockCount);
    uint end = min(begin + run, blockCount);
    uint sum = 0u;
    for (uint b = begin; b < end; ++b)
    {
        sum += counts[b];
    }
    runSums[t] = sum;
    barrier();
    // Inclusive scan of the run sums (Hillis-Steele: log2(1024) steps).
    for (uint step = 1u; step < THREADS; step *= 2u)
    {
        uint add = t >= step ? runSums[t - step] : 0u;
        barrier();
        runSums[t] += add;
        barrier();
    }
    uint offset = runSums[t] - sum;
    for (uint b = begin; b < end; ++b)
    {
        uint count = counts[b];
        counts[b] = offset;
        offset += count;
    }
    if (t == THREADS - 1u)
    {
        total = runSums[t];
    }
}
