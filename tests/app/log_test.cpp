/*
 * Checks what the logger writes to standard output: the severity prefix, the filter by level, the
 * length limit and the demotion of errors. The level is shared by the whole process, so the
 * fixture saves it before each test and puts it back afterwards, and each test sets the level it
 * needs before logging. Output is captured around the calls and compared as a whole, so an extra
 * or missing message fails the test too.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/log.h"

namespace
{

// Restores the process-wide level after each test.
class LogTest : public ::testing::Test
{
  protected:
    void SetUp() override { savedLevel = Log::GetLevel(); }
    void TearDown() override { Log::SetLevel(savedLevel); }
    int savedLevel = 0;
};

TEST_F(LogTest, InitialLevelWritesDebug)
{
    // Level 0 lies below 1, the level that already lets Debug through, so nothing is held back.
    Log::SetLevel(0);
    testing::internal::CaptureStdout();
    Log::Debug("hello %d\n", 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] hello 7\n");
}

// Level 3 lets both Notice and Warning through and level 4 neither, so no level tried here
// separates those two.
TEST_F(LogTest, LevelGatesSeverities)
{
    struct Case
    {
        int level;
        const char* expected;
    } cases[] = {
        {3, "[NOTICE] n\n[WARNING] w\n[ERROR] e\n"},
        {1, "[DEBUG] d\n[INFO] i\n[NOTICE] n\n[WARNING] w\n[ERROR] e\n"},
        {4, "[ERROR] e\n"},
    };
    for (const Case& c : cases)
    {
        Log::SetLevel(c.level);
        testing::internal::CaptureStdout();
        Log::Debug("d\n");
        Log::Info("i\n");
        Log::Notice("n\n");
        Log::Warning("w\n");
        Log::Error("e\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << "level " << c.level;
    }
}

// The limit applies to the formatted text alone: the "[INFO] " prefix comes on top of the 4095
// characters.
TEST_F(LogTest, LongMessageIsCutAt4095Characters)
{
    Log::SetLevel(1);
    std::string longText(5000, 'x');
    testing::internal::CaptureStdout();
    Log::Info("%s", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] " + std::string(4095, 'x'));
}

// The logger adds no newline of its own. A message without one leaves the line open, and the next
// prefix follows directly on it.
TEST_F(LogTest, MissingNewlineRunsIntoNextMessageAndAppNameIsNotWritten)
{
    Log::SetLevel(1);
    Log::SetAppName("other");
    testing::internal::CaptureStdout();
    Log::Error("first");
    Log::Error("second\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] first[ERROR] second\n");
    EXPECT_EQ(Log::GetAppName(), "other");
}

// An optional file's reader reports at Error level; while its load runs those are Warnings, the
// first one is kept for the message that follows, and the Errors after the scope are Errors again.
TEST_F(LogTest, ErrorsAsWarningsDemotesAndKeepsTheFirstError)
{
    Log::SetLevel(Log::WarningLevel);
    testing::internal::CaptureStdout();
    std::string first, inner;
    {
        Log::ErrorsAsWarnings optional;
        Log::Error("Invalid ply file, line %d\n", 2);
        {
            // Scopes nest. The inner one records its own first error without replacing the outer
            // one's, and when it ends the outer one still demotes, as the next Error shows.
            Log::ErrorsAsWarnings nested;
            Log::Error("inner\n");
            inner = nested.FirstError();
        }
        Log::Error("Error parsing ply file\n");
        Log::Warning("w\n");
        // FirstError has to be read before the scope closes and the object goes. It holds the
        // formatted text without the prefix or the trailing newline.
        first = optional.FirstError();
    }
    Log::Error("after\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING] Invalid ply file, line 2\n[WARNING] inner\n"
              "[WARNING] Error parsing ply file\n[WARNING] w\n[ERROR] after\n");
    EXPECT_EQ(first, "Invalid ply file, line 2");
    EXPECT_EQ(inner, "inner");
}

} // namespace
