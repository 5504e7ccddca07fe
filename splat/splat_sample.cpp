/*
 * Picks evenly spread records out of a file of splats and appends their centres and opacities to a
 * sample. SampleIndex alone decides which records count, so SampleBlock takes the same ones
 * however the file is cut into blocks.
 */
#include "splat/splat_sample.h"

#include <algorithm>
#include <cmath>

#include "splat/gaussian_cloud.h"

size_t SampleSize(size_t count, size_t maxCount)
{
    return std::min(count, maxCount);
}

size_t SampleIndex(size_t k, size_t count, size_t taken)
{
    // Takes the middle of each of taken equal stretches: 4 of 10 gives indices 1, 3, 6 and 8.
    return std::min(size_t((double(k) + 0.5) * double(count) / double(taken)), count - 1);
}

void SampleBlock(const GaussianRecord* records, size_t first, size_t n, size_t count, size_t taken,
                 SplatSample& sample)
{
    if (n == 0 || taken == 0)
    {
        return;
    }
    // The first sample at or after first: its estimate, stepped back over any rounding.
    size_t k = size_t(double(first) * double(taken) / double(count));
    while (k > 0 && SampleIndex(k - 1, count, taken) >= first)
    {
        --k;
    }
    for (; k < taken && SampleIndex(k, count, taken) < first + n; ++k)
    {
        const size_t index = SampleIndex(k, count, taken);
        // The estimate rounds down, so it can start one sample early: first 4 of that example
        // gives k = 1, index 3.
        if (index < first)
        {
            continue;
        }
        const GaussianRecord& record = records[index - first];
        const glm::vec3 centre(record.position[0], record.position[1], record.position[2]);
        if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z))
        {
            continue;
        }
        sample.centres.push_back(centre);
        sample.opacities.push_back(std::isfinite(record.opacity) ? 1.0f / (1.0f + std::exp(-record.opacity))
                                                                 : 0.0f);
    }
}
