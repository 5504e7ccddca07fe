// The workgroup grid planner: every count within the limits gets a grid that covers it without a
// spare row or layer, and counts beyond them get none.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "gl/workgroup_grid.h"

namespace
{

using Limits = std::array<uint32_t, 3>;

// Labels a failing case in the nested sweep below, where the count and the limits both vary and an
// assertion alone would not show either.
std::string Describe(uint64_t groups, const Limits& limits)
{
    return std::to_string(groups) + " groups within " + std::to_string(limits[0]) + " x " +
           std::to_string(limits[1]) + " x " + std::to_string(limits[2]);
}

TEST(WorkgroupGrid, EdgeCountsAtGlsMinimumLimits)
{
    const Limits gl = {65535, 65535, 65535};
    // Kept in 64 bits because the cube used below, about 2.8e14, would wrap in 32.
    const uint64_t limit = 65535;
    const struct
    {
        uint64_t groups;
        WorkgroupGrid grid;
    } cases[] = {
        {0, {0, 0, 0}},
        {1, {1, 1, 1}},
        {1000, {1000, 1, 1}},
        {limit, {65535, 1, 1}},
        {limit + 1, {65535, 2, 1}},
        // Does not divide by the row: the last row is partly used.
        {3 * limit - 7, {65535, 3, 1}},
        {limit * limit, {65535, 65535, 1}},
        {limit * limit + 1, {65535, 65535, 2}},
        {limit * limit * limit, {65535, 65535, 65535}},
    };
    for (const auto& c : cases)
    {
        const std::optional<WorkgroupGrid> grid = PlanWorkgroupGrid(c.groups, gl);
        // Ends the test on an empty result, since the next line dereferences it.
        ASSERT_TRUE(grid.has_value()) << c.groups;
        EXPECT_EQ(*grid, c.grid) << c.groups << ": " << grid->x << " x " << grid->y << " x " << grid->z;
    }
    EXPECT_FALSE(PlanWorkgroupGrid(limit * limit * limit + 1, gl).has_value());
    // A round-up done by adding the row length less one would wrap here and make the largest count
    // look tiny.
    EXPECT_FALSE(PlanWorkgroupGrid(UINT64_MAX, gl).has_value());
}

TEST(WorkgroupGrid, EveryCountIsCoveredWithoutASpareRowOrLayer)
{
    // Small enough to try every count, with rows, columns of layers, single-workgroup rows and a
    // lone workgroup among the shapes.
    const Limits limitsTable[] = {{7, 1, 1}, {1, 1, 7}, {1, 5, 3}, {3, 4, 5}, {4, 4, 4}, {1, 1, 1}};
    for (const Limits& limits : limitsTable)
    {
        const uint64_t capacity = uint64_t(limits[0]) * limits[1] * limits[2];
        // Starts at 1 because a count of zero yields an all-zero grid, which the lower bound on x
        // would reject. The last three counts lie beyond capacity.
        for (uint64_t groups = 1; groups <= capacity + 3; ++groups)
        {
            SCOPED_TRACE(Describe(groups, limits));
            const std::optional<WorkgroupGrid> grid = PlanWorkgroupGrid(groups, limits);
            if (groups > capacity)
            {
                EXPECT_FALSE(grid.has_value());
                continue;
            }
            ASSERT_TRUE(grid.has_value());
            EXPECT_GE(grid->x, 1u);
            EXPECT_LE(grid->x, limits[0]);
            EXPECT_LE(grid->y, limits[1]);
            EXPECT_LE(grid->z, limits[2]);
            EXPECT_GE(grid->Workgroups(), groups);
            // Rows are filled before a row is added, and rows before a layer.
            EXPECT_TRUE(grid->x == limits[0] || grid->y * grid->z == 1);
            EXPECT_TRUE(grid->y == limits[1] || grid->z == 1);
            // For 13 groups within 3 x 4 x 5 the grid is 3 x 4 x 2: one layer holds 12, so the
            // second is needed.
            EXPECT_LT(uint64_t(grid->x) * grid->y * (grid->z - 1), groups) << "a spare layer";
            // Checked for a single layer only. With more layers y must be full, so the last one
            // may hold unused rows, as in that 13-group case.
            if (grid->z == 1)
            {
                EXPECT_LT(uint64_t(grid->x) * (grid->y - 1), groups) << "a spare row";
            }
        }
    }
}

TEST(WorkgroupGrid, ZeroLimitsCountAsOne)
{
    EXPECT_EQ(PlanWorkgroupGrid(1, {0, 0, 0}), (WorkgroupGrid{1, 1, 1}));
    // The zeros act as 1 while the 9 still counts, so six groups stack up as six layers.
    EXPECT_EQ(PlanWorkgroupGrid(6, {0, 0, 9}), (WorkgroupGrid{1, 1, 6}));
    EXPECT_FALSE(PlanWorkgroupGrid(2, {0, 0, 0}).has_value());
    // No work is a valid plan with an empty grid, unlike a count that does not fit.
    EXPECT_EQ(PlanWorkgroupGrid(0, {0, 0, 0}), (WorkgroupGrid{0, 0, 0}));
}

} // namespace
