// The subgroup sorter's dispatch sequence: four passes of histogram, scan and sort, ping-ponging so
// the result ends in the caller's buffers, and every dispatch within the grid limits.
#include <gtest/gtest.h>

#include "splat/subgroup_sort_plan.h"

using subgroupsort::Stage;

TEST(SubgroupSortPlan, FourPassesOfHistogramScanSortWithinTheGridLimit)
{
    const struct
    {
        uint32_t count, maxX;
        uint32_t groupsX, groupsY;
    } cases[] = {
        {2, 65535, 1, 1},
        {1025, 65535, 2, 1},
        {20000000, 65535, 19532, 1},
        {80000000, 65535, 65535, 2},
        {30 * 1024 - 5, 4, 4, 8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        const auto steps = subgroupsort::Plan(c.count, c.maxX, 65535);
        ASSERT_EQ(steps.size(), 12u);
        for (size_t i = 0; i < steps.size(); ++i)
        {
            const subgroupsort::Step& s = steps[i];
            const uint32_t pass = uint32_t(i / 3);
            const Stage order[3] = {Stage::Histogram, Stage::Scan, Stage::Sort};
            EXPECT_EQ(s.stage, order[i % 3]);
            EXPECT_EQ(s.parameters.shift, 8 * pass);
            EXPECT_EQ(s.parameters.numElements, c.count);
            EXPECT_EQ(s.parameters.numWorkgroups, subgroupsort::Workgroups(c.count));
            EXPECT_EQ(s.fromScratch, pass % 2 == 1);
            const bool scan = s.stage == Stage::Scan;
            EXPECT_EQ(s.groupsX, scan ? 1u : c.groupsX);
            EXPECT_EQ(s.groupsY, scan ? 1u : c.groupsY);
        }
    }
    EXPECT_TRUE(subgroupsort::Plan(0, 65535, 65535).empty());
    EXPECT_TRUE(subgroupsort::Plan(1, 65535, 65535).empty());
    EXPECT_EQ(subgroupsort::HistogramWords(1025), 3u * 256);
}
