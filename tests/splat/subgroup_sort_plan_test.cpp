// The subgroup sorter's dispatch sequence: four passes of histogram, scan and sort, ping-ponging so
// the result ends in the caller's buffers, and every dispatch within the grid limits.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "splat/subgroup_sort_plan.h"

using subgroupsort::Stage;

TEST(SubgroupSortPlan, FourPassesOfHistogramScanSortWithinTheGridLimit)
{
    // Grids follow from one workgroup per 1024 keys, rounded up: 80000000 keys need 78125, more
    // than the 65535 allowed in x, so a second row is added. A grid may hold spare groups, as 4 x
    // 8 = 32 does for 30.
    const struct
    {
        uint32_t count;
        std::array<uint32_t, 3> limits;
        WorkgroupGrid grid;
    } cases[] = {
        {2, {65535, 65535, 65535}, {1, 1, 1}},
        {1025, {65535, 65535, 65535}, {2, 1, 1}},
        {20000000, {65535, 65535, 65535}, {19532, 1, 1}},
        {80000000, {65535, 65535, 65535}, {65535, 2, 1}},
        {30 * 1024 - 5, {4, 65535, 65535}, {4, 8, 1}},
        {30 * 1024 - 5, {3, 3, 65535}, {3, 3, 4}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        const auto steps = subgroupsort::Plan(c.count, c.limits);
        ASSERT_EQ(steps.size(), 12u);
        for (size_t i = 0; i < steps.size(); ++i)
        {
            const subgroupsort::Step& s = steps[i];
            const uint32_t pass = uint32_t(i / 3);
            const Stage order[3] = {Stage::Histogram, Stage::Scan, Stage::Sort};
            EXPECT_EQ(s.stage, order[i % 3]);
            // Shifts 0, 8, 16 and 24 take the key byte by byte from the lowest up.
            EXPECT_EQ(s.parameters.shift, 8 * pass);
            EXPECT_EQ(s.parameters.numElements, c.count);
            EXPECT_EQ(s.parameters.numWorkgroups, subgroupsort::Workgroups(c.count));
            // Passes 1 and 3 read the scratch pair, so the last one writes the caller's buffers.
            EXPECT_EQ(s.fromScratch, pass % 2 == 1);
            const bool scan = s.stage == Stage::Scan;
            // The scan is a single workgroup whatever the count.
            EXPECT_TRUE(s.grid == (scan ? WorkgroupGrid{1, 1, 1} : c.grid));
        }
    }
    const std::array<uint32_t, 3> gl = {65535, 65535, 65535};
    EXPECT_TRUE(subgroupsort::Plan(0, gl).empty());
    EXPECT_TRUE(subgroupsort::Plan(1, gl).empty());
    // 30 workgroups in a 2 x 2 x 7 grid at most.
    EXPECT_THROW(subgroupsort::Plan(30 * 1024, {2, 2, 7}), std::length_error);
    // 1025 keys take two workgroups, 512 words at 256 each, and the expected size is 256 more.
    EXPECT_EQ(subgroupsort::HistogramWords(1025), 3u * 256);
}
