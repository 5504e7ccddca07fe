// ConvertEveryRecord: one pass over every record of a loaded scene in blocks, as the renderer's
// upload reads them, so that a load benchmark counts the decoding a format defers until then.
// Needs splat/gaussian_cloud.h.
#pragma once

#include <algorithm>
#include <vector>

#include "splat/gaussian_cloud.h"

inline void ConvertEveryRecord(const GaussianCloud& cloud)
{
    std::vector<GaussianRecord> block(4096);
    volatile float sum = 0.0f;
    for (size_t first = 0; first < cloud.GetGaussianCount(); first += block.size())
    {
        const size_t n = std::min(block.size(), cloud.GetGaussianCount() - first);
        cloud.ReadGaussians(first, n, block.data());
        sum = sum + block[n - 1].opacity;
    }
}
