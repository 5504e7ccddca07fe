// The subgroup sorting passes as a list of dispatches.
#include "splat/subgroup_sort_plan.h"

#include <optional>
#include <stdexcept>

namespace subgroupsort
{

uint32_t Workgroups(uint32_t count)
{
    // The sum is made in 64 bits: for 4294967295 keys a 32-bit one would wrap to 1022 and give 0
    // workgroups instead of 4194304.
    return uint32_t((uint64_t(count) + BLOCKS_PER_WORKGROUP - 1) / BLOCKS_PER_WORKGROUP);
}

size_t HistogramWords(uint32_t capacity)
{
    return (size_t(Workgroups(capacity)) + 1) * RADIX;
}

std::vector<Step> Plan(uint32_t count, const std::array<uint32_t, 3>& limits)
{
    std::vector<Step> steps;
    if (count <= 1)
    {
        return steps;
    }
    const uint32_t workgroups = Workgroups(count);
    const std::optional<WorkgroupGrid> grid = PlanWorkgroupGrid(workgroups, limits);
    if (!grid)
    {
        throw std::length_error("too many keys for the subgroup sorter's workgroup grid");
    }
    const WorkgroupGrid one = {1, 1, 1};
    for (uint32_t pass = 0; pass < 4; ++pass)
    {
        // The shifts run 0, 8, 16, 24, lowest digit first. This order works because each pass is
        // stable: keys equal in a higher digit keep the order the lower digits gave them.
        const Parameters parameters = {count, 8 * pass, workgroups, BLOCKS_PER_WORKGROUP};
        const bool fromScratch = pass % 2 == 1;
        steps.push_back({Stage::Histogram, parameters, *grid, fromScratch});
        steps.push_back({Stage::Scan, parameters, one, fromScratch});
        steps.push_back({Stage::Sort, parameters, *grid, fromScratch});
    }
    return steps;
}

} // namespace subgroupsort
