// The subgroup sorting passes as a list of dispatches.
#include "splat/subgroup_sort_plan.h"

#include <algorithm>
#include <stdexcept>

namespace subgroupsort
{

uint32_t Workgroups(uint32_t count)
{
    return uint32_t((uint64_t(count) + BLOCKS_PER_WORKGROUP - 1) / BLOCKS_PER_WORKGROUP);
}

size_t HistogramWords(uint32_t capacity)
{
    return (size_t(Workgroups(capacity)) + 1) * RADIX;
}

std::vector<Step> Plan(uint32_t count, uint32_t maxGroupsX, uint32_t maxGroupsY)
{
    std::vector<Step> steps;
    if (count <= 1)
    {
        return steps;
    }
    const uint32_t workgroups = Workgroups(count);
    const uint32_t x = std::min(workgroups, std::max(maxGroupsX, 1u));
    const uint32_t y = (workgroups + x - 1) / x;
    if (y > maxGroupsY)
    {
        throw std::length_error("too many keys for the subgroup sorter's workgroup grid");
    }
    for (uint32_t pass = 0; pass < 4; ++pass)
    {
        const Parameters parameters = {count, 8 * pass, workgroups, BLOCKS_PER_WORKGROUP};
        const bool fromScratch = pass % 2 == 1;
        steps.push_back({Stage::Histogram, parameters, x, y, fromScratch});
        steps.push_back({Stage::Scan, parameters, 1, 1, fromScratch});
        steps.push_back({Stage::Sort, parameters, x, y, fromScratch});
    }
    return steps;
}

} // namespace subgroupsort
