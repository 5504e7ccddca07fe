// The workgroup grid rule; shader/workgroup_grid.glsl applies the same rule on the GPU for counts only
// the GPU knows.
#include "gl/workgroup_grid.h"

#include <algorithm>

namespace
{

// Without the overflow of (a + b - 1) / b near the top of the range.
uint64_t CeilDiv(uint64_t a, uint64_t b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

} // namespace

std::optional<WorkgroupGrid> PlanWorkgroupGrid(uint64_t groups, const std::array<uint32_t, 3>& limits)
{
    if (groups == 0)
    {
        return WorkgroupGrid{};
    }
    const uint64_t x = std::min<uint64_t>(groups, std::max(limits[0], 1u));
    const uint64_t rows = CeilDiv(groups, x);
    const uint64_t y = std::min<uint64_t>(rows, std::max(limits[1], 1u));
    const uint64_t z = CeilDiv(rows, y);
    if (z > std::max(limits[2], 1u))
    {
        return std::nullopt;
    }
    return WorkgroupGrid{uint32_t(x), uint32_t(y), uint32_t(z)};
}
