/*
 * Checks how App turns a command line into settings, an outcome and printed text. Each test hands
 * its arguments to the fixture's Parse, which calls ParseArguments with stdout captured, then
 * compares the App's getters and the output. The fixture supplies a small file to name as the
 * scene and puts the log level back afterwards, since parsing changes that level for the whole
 * process.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/log.h"
#include "splat/splat_renderer.h"
#include "test_paths.h"

namespace
{

class ParseArgumentsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        savedLevel = Log::GetLevel();
        dir = testpaths::ScratchDir("app_args_test");
        plyPath = dir + "/scene.ply";
        // One line is enough: the cases that expect Success need a file that exists, not a
        // complete header or any splats.
        std::ofstream(plyPath) << "ply\n";
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    App::ArgsOutcome Parse(App& app, std::vector<std::string> args, std::string& outputOut)
    {
        // The program name takes argv[0], so the options start at 1. The other pointers refer into
        // args, a copy that lives until Parse returns, and no null ends the list: argc alone
        // bounds it.
        std::vector<const char*> argv = {"trivelmont"};
        for (const std::string& a : args)
        {
            argv.push_back(a.c_str());
        }
        testing::internal::CaptureStdout();
        App::ArgsOutcome outcome = app.ParseArguments((int)argv.size(), argv.data());
        outputOut = testing::internal::GetCapturedStdout();
        return outcome;
    }

    int savedLevel = 0;
    std::string dir, plyPath;
};

// Settings and outcome are checked separately, because a failing command line can still have
// changed some settings. The misspelt "--fullscren" is expected to work like "--fullscreen".
TEST_F(ParseArgumentsTest, SettingsFromOptions)
{
    using Outcome = App::ArgsOutcome;
    struct Case
    {
        std::vector<std::string> args;
        Outcome outcome;
        bool vr, fullscreen;
        // The log level expected afterwards; -1 means that parsing must not have set one.
        int level;
        bool fullPrecision = false;
        bool antialiased = false;
    } cases[] = {
        {{plyPath}, Outcome::Success, false, false, Log::WarningLevel},
        {{"-vfd", plyPath}, Outcome::Success, true, true, Log::DebugLevel},
        {{"--openxr", "--fullscren", "--debug", plyPath}, Outcome::Success, true, true, Log::DebugLevel},
        {{"--fullscreen", plyPath}, Outcome::Success, false, true, Log::WarningLevel},
        {{"-f", plyPath}, Outcome::Success, false, true, Log::WarningLevel},
        {{plyPath, "-v"}, Outcome::Success, false, false, Log::WarningLevel}, // after the file: ignored
        {{plyPath, "other.ply"}, Outcome::Success, false, false, Log::WarningLevel},
        // Settings are made even when a later step fails.
        {{"-v", "-x", plyPath}, Outcome::Failure, true, false, -1},
        {{"-f"}, Outcome::Failure, false, true, -1},
        {{"-d", dir}, Outcome::Failure, false, false, Log::DebugLevel},
        {{"--full-precision", "-v", plyPath}, Outcome::Success, true, false, Log::WarningLevel, true},
        {{"--antialiased", plyPath}, Outcome::Success, false, false, Log::WarningLevel, false, true},
    };
    for (const Case& c : cases)
    {
        PlatformContext context;
        App app(context);
        // No case expects -1 from a successful parse, so this start value shows whether the level
        // was set. With "-x" it stays -1, while "-d" with a folder fails only after the level has
        // become DebugLevel.
        Log::SetLevel(-1);
        std::string output;
        // The first argument labels a failure, so each case needs at least one; an empty list
        // would read past its end.
        EXPECT_EQ(Parse(app, c.args, output), c.outcome) << c.args[0];
        EXPECT_EQ(app.IsVrMode(), c.vr) << c.args[0];
        EXPECT_EQ(app.IsFullscreen(), c.fullscreen) << c.args[0];
        EXPECT_EQ(app.UsesFullPrecision(), c.fullPrecision) << c.args[0];
        EXPECT_EQ(app.DrawsAntialiased(), c.antialiased) << c.args[0];
        EXPECT_EQ(Log::GetLevel(), c.level) << c.args[0] << " (-1: left alone)";
    }
}

// The largest budget accepted is 4294967295, the top of uint32_t. One more would wrap to 0 if it
// were merely narrowed, and 0 asks for every splat, so it has to be refused. A refused value
// leaves the default in place.
TEST_F(ParseArgumentsTest, LevelOfDetailOptionsTakeNumbers)
{
    using Outcome = App::ArgsOutcome;
    const uint32_t defaultBudget = SplatRenderer::DEFAULT_SPLAT_BUDGET;
    const float defaultThreshold = SplatRenderer::DEFAULT_LOD_THRESHOLD;
    struct Case
    {
        std::vector<std::string> args;
        Outcome outcome;
        uint32_t budget;
        float threshold;
        // The exact text expected on stdout, empty for silence; nullptr leaves it unchecked, as in
        // the last case, where the scene path is taken as the budget.
        const char* output;
    } cases[] = {
        {{plyPath}, Outcome::Success, defaultBudget, defaultThreshold, ""},
        {{"--splat-budget", "0", plyPath}, Outcome::Success, 0, defaultThreshold, ""},
        {{"--splat-budget=4294967295", "--lod-threshold", "0", plyPath},
         Outcome::Success,
         4294967295u,
         0.0f,
         ""},
        {{"--lod-threshold=2.5", plyPath}, Outcome::Success, defaultBudget, 2.5f, ""},
        {{"--splat-budget", "4294967296", plyPath},
         Outcome::Failure,
         defaultBudget,
         defaultThreshold,
         "Invalid splat budget: 4294967296 (a count of splats, 0 for every splat)\n"},
        {{"--splat-budget", "-1", plyPath},
         Outcome::Failure,
         defaultBudget,
         defaultThreshold,
         "Invalid splat budget: -1 (a count of splats, 0 for every splat)\n"},
        {{"--splat-budget", "", plyPath},
         Outcome::Failure,
         defaultBudget,
         defaultThreshold,
         "Invalid splat budget:  (a count of splats, 0 for every splat)\n"},
        {{"--lod-threshold", "inf", plyPath},
         Outcome::Failure,
         defaultBudget,
         defaultThreshold,
         "Invalid level-of-detail threshold: inf (pixels, 0 or more)\n"},
        {{"--lod-threshold", "1px", plyPath},
         Outcome::Failure,
         defaultBudget,
         defaultThreshold,
         "Invalid level-of-detail threshold: 1px (pixels, 0 or more)\n"},
        // The value is the next argument, whatever it is.
        {{"--splat-budget", plyPath}, Outcome::Failure, defaultBudget, defaultThreshold, nullptr},
    };
    for (const Case& c : cases)
    {
        std::string label;
        for (const std::string& a : c.args)
        {
            // Brackets keep an empty argument visible in the trace, as in "[--splat-budget][]".
            label += "[" + a + "]";
        }
        SCOPED_TRACE(label);
        PlatformContext context;
        App app(context);
        std::string output;
        EXPECT_EQ(Parse(app, c.args, output), c.outcome);
        EXPECT_EQ(app.SplatBudget(), c.budget);
        // Exact comparison holds because 0 and 2.5 have exact float values.
        EXPECT_EQ(app.LodThreshold(), c.threshold);
        if (c.output)
        {
            EXPECT_EQ(output, c.output);
        }
    }
}

TEST_F(ParseArgumentsTest, HelpWinsOverEverythingElse)
{
    PlatformContext context;
    App app(context);
    std::string helpOutput, emptyOutput;
    // The unknown "-x" stands before "-h", so help has to win even over an error met earlier in
    // the list.
    EXPECT_EQ(Parse(app, {"-x", "-h", "--nonsense"}, helpOutput), App::ArgsOutcome::Quit);
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // output begins with this line.
    EXPECT_EQ(helpOutput.rfind("USAGE: trivelmont [options] FILE.ply|FOLDER\n", 0), 0u);
    EXPECT_EQ(helpOutput.find("Unknown option"), std::string::npos);
    EXPECT_EQ(Parse(app, {}, emptyOutput), App::ArgsOutcome::Quit);
    // No arguments at all must print the same help, byte for byte, and quit rather than fail.
    EXPECT_EQ(emptyOutput, helpOutput);
}

TEST_F(ParseArgumentsTest, UnreadableFileIsInvalid)
{
    // A path through a regular file cannot be queried (not a directory): rejected, not thrown.
    PlatformContext context;
    App app(context);
    std::string output;
    const std::string throughFile = plyPath + "/inner.ply";
    EXPECT_EQ(Parse(app, {throughFile}, output), App::ArgsOutcome::Failure);
    // Comparing the whole output also rules out a second message or the usage text after the
    // error.
    EXPECT_EQ(output, "[ERROR] Invalid file \"" + throughFile + "\"\n");
}

} // namespace
