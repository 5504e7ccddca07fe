// A training run's folder given for its scene: the highest iteration's point_cloud.ply.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/log.h"
#include "app/scene_folder.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace
{

void Touch(const fs::path& path)
{
    // An ofstream creates no folders, and opening a file in a missing one would fail without a
    // word.
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // when the test looks for it.
    std::ofstream(path) << "ply\n";
}

} // namespace

// Compared as names, iteration_900 would beat both 7000 and 30000; as numbers, 30000 wins. The
// iteration_40000 folder lacks point_cloud.ply, so the choice falls back to 7000.
// iteration_99999_old would win if text after the number were ignored, so the whole rest of the
// name has to be a number.
TEST(SceneFolder, HighestIterationWithAPlyIsTheScene)
{
    const fs::path root = testpaths::ScratchDir("scene_folder");
    struct Case
    {
        const char* name;
        std::vector<std::string> files; // below the run's folder
        std::string expected;           // below the run's folder; "" for none
    } cases[] = {
        {"one iteration",
         {"point_cloud/iteration_30000/point_cloud.ply"},
         "point_cloud/iteration_30000/point_cloud.ply"},
        {"numbers, not names, are compared",
         {"point_cloud/iteration_7000/point_cloud.ply", "point_cloud/iteration_30000/point_cloud.ply",
          "point_cloud/iteration_900/point_cloud.ply"},
         "point_cloud/iteration_30000/point_cloud.ply"},
        {"a higher iteration without its PLY, and other names, do not count",
         {"point_cloud/iteration_7000/point_cloud.ply", "point_cloud/iteration_40000/other.ply",
          "point_cloud/iteration_x9/point_cloud.ply", "point_cloud/iteration_/point_cloud.ply",
          "point_cloud/iteration_99999_old/point_cloud.ply", "point_cloud/point_cloud.ply"},
         "point_cloud/iteration_7000/point_cloud.ply"},
        {"no point_cloud folder", {"cameras.json", "input.ply"}, ""},
        {"empty", {}, ""},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so files from an earlier case cannot be found by a
        // later one.
        const fs::path run = root / ("run" + std::to_string(n++));
        fs::create_directories(run);
        for (const std::string& f : c.files)
        {
            Touch(run / f);
        }
        // An empty expectation must stay empty, since joining it to the run's folder would give
        // that folder's path instead.
        const std::string expected = c.expected.empty() ? "" : (run / c.expected).string();
        EXPECT_EQ(TrainedScenePly(run.string()), expected);
        // Given its point_cloud/ folder instead.
        if (fs::is_directory(run / "point_cloud"))
        {
            EXPECT_EQ(TrainedScenePly((run / "point_cloud").string()), expected);
        }
    }
    // A folder whose iteration_N holds a folder named point_cloud.ply.
    fs::create_directories(root / "odd" / "point_cloud" / "iteration_5" / "point_cloud.ply");
    // create_directories makes the last part a folder as well, so a matching name is not enough:
    // point_cloud.ply must be a file.
    EXPECT_EQ(TrainedScenePly((root / "odd").string()), "");
}

// Goes through the argument parser, so it covers both the outcome and the exact message. The whole
// output is compared, and one more log line from parsing would fail the test.
TEST(SceneFolder, TheViewerOpensTheRunsSceneAndSaysWhich)
{
    const fs::path run = fs::path(testpaths::ScratchDir("scene_folder_args")) / "run";
    Touch(run / "point_cloud" / "iteration_7000" / "point_cloud.ply");
    Touch(run / "point_cloud" / "iteration_30000" / "point_cloud.ply");
    // This folder lies inside a run that does have a scene, so the failure expected for it also
    // shows that the parent folder is not searched.
    fs::create_directories(run / "empty");
    // The level belongs to the whole process, so it is saved here and restored after the loop,
    // whatever parsing does to it.
    const int savedLevel = Log::GetLevel();
    struct Case
    {
        fs::path folder;
        App::ArgsOutcome outcome;
        std::string said;
    } cases[] = {
        {run, App::ArgsOutcome::Success,
         "[NOTICE] Opening \"" + (run / "point_cloud" / "iteration_30000" / "point_cloud.ply").string() +
             "\", the highest iteration in \"" + run.string() + "\"\n"},
        {run / "empty", App::ArgsOutcome::Failure,
         "[ERROR] No point_cloud/iteration_N/point_cloud.ply in the folder \"" + (run / "empty").string() +
             "\"\n"},
    };
    for (const Case& c : cases)
    {
        PlatformContext context;
        App app(context);
        // argv keeps only a pointer into this string, so it needs a name and must outlive the
        // ParseArguments call.
        const std::string folder = c.folder.string();
        const char* argv[] = {"trivelmont", folder.c_str()};
        testing::internal::CaptureStdout();
        EXPECT_EQ(app.ParseArguments(2, argv), c.outcome) << folder;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
    }
    Log::SetLevel(savedLevel);
}
