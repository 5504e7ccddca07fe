// The load's progress: the share done over the phases there are (the file read, the splats uploaded,
// a hierarchy when one is built) and the two lines the window shows, at each stage of a load.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/load_progress.h"

namespace
{

// Each phase weighs the same, and the share is their mean. With the header read, 1.7 of 6.8 GB is
// 0.25 and no splats is 0, so (0.25 + 0) / 2 = 0.125. A hierarchy adds a third phase: (1 + 1 +
// 1/3) / 3 = 7/9. Percentages are cut, not rounded, so 0.125 shows as 12% and 7/9 as 77%, and 100%
// appears only once everything is done.
TEST(LoadProgress, LinesAndShareAtEachStageOfALoad)
{
    struct Case
    {
        const char* stage;
        // Filled by position: bytes read, file size, splats uploaded, splats in all, whether the
        // splat count is known, hierarchy work done and its total, and the name of the hierarchy's
        // current step. The flag tells an unknown count from a count of zero: "nothing read" shows
        // no splats, while the empty scene shows "0 of 0".
        LoadProgress progress;
        double fraction;
        std::vector<std::string> lines;
    };
    const uint64_t file = 6800000000ull;
    const uint64_t splats = 100000000ull;
    // The unit follows the file's size and serves both numbers, so 999999 bytes of an 82 MB file
    // read "1.0 of 82.0 MB". Units are powers of 1000, and plain bytes carry no decimal.
    const Case cases[] = {
        {"nothing read", {0, file, 0, 0, false, 0, 0, ""}, 0.0, {"Loading big.ply: 0%", "0.0 of 6.8 GB read"}},
        {"header read",
         {1700000000ull, file, 0, splats, true, 0, 0, ""},
         0.125,
         {"Loading big.ply: 12%", "1.7 of 6.8 GB read, 0 of 100,000,000 splats uploaded"}},
        {"half way",
         {3400000000ull, file, 50000000ull, splats, true, 0, 0, ""},
         0.5,
         {"Loading big.ply: 50%", "3.4 of 6.8 GB read, 50,000,000 of 100,000,000 splats uploaded"}},
        // A body cut short never reads its last bytes; with every splat uploaded the file is done.
        {"all uploaded, the file's tail unread",
         {file - 9, file, splats, splats, true, 0, 0, ""},
         1.0,
         {"Loading big.ply: 100%", "6.8 of 6.8 GB read, 100,000,000 of 100,000,000 splats uploaded"}},
        {"almost done shows 99",
         {file, file, splats - 1, splats, true, 0, 0, ""},
         1.0 - 0.5e-8,
         {"Loading big.ply: 99%", "6.8 of 6.8 GB read, 99,999,999 of 100,000,000 splats uploaded"}},
        {"level of detail a third built",
         {file, file, splats, splats, true, 1, 3, ""},
         7.0 / 9.0,
         {"Loading big.ply: 77%", "6.8 of 6.8 GB read, 100,000,000 of 100,000,000 splats uploaded, "
                                  "level of detail 33% built"}},
        {"level of detail merging",
         {file, file, splats, splats, true, 620, 1000, "merging"},
         (2.0 + 0.62) / 3.0,
         {"Loading big.ply: 87%", "6.8 of 6.8 GB read, 100,000,000 of 100,000,000 splats uploaded, "
                                  "level of detail 62% built (merging)"}},
        {"an empty scene",
         {190, 190, 0, 0, true, 0, 0, ""},
         1.0,
         {"Loading big.ply: 100%", "190 of 190 B read, 0 of 0 splats uploaded"}},
        {"kilobytes",
         {1500, 68000, 20, 1000, true, 0, 0, ""},
         (1500.0 / 68000 + 0.02) / 2,
         {"Loading big.ply: 2%", "1.5 of 68.0 KB read, 20 of 1,000 splats uploaded"}},
        {"megabytes",
         {999999, 82000000, 0, 500000, true, 0, 0, ""},
         999999.0 / 82000000 / 2,
         {"Loading big.ply: 0%", "1.0 of 82.0 MB read, 0 of 500,000 splats uploaded"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stage);
        // The tolerance has to stay far below 0.5e-8, the gap between the "almost done" case and
        // 1.0.
        EXPECT_NEAR(c.progress.Fraction(), c.fraction, 1e-12);
        EXPECT_EQ(c.progress.Lines("big.ply"), c.lines);
    }
}

// The cases sit on both sides of the first comma, include a full leading group that must not get a
// comma before it (123,456), and end at the largest 64-bit value.
TEST(LoadProgress, DigitsAreGroupedByThousands)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(GroupedDigits(c.first), c.second);
    }
}

} // namespace
