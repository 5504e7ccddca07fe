// Where the asset folders are looked for: the first root holding a folder wins, in the order the
// roots are given; names that are not in a folder are left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/log.h"
#include "gl/asset_files.h"
#include "test_paths.h"

namespace fs = std::filesystem;

TEST(AssetFiles, FirstRootHoldingTheFolderWins)
{
    const fs::path base = testpaths::ScratchDir("asset_roots");
    const std::string cwdLike = (base / "work").string(), besideExe = (base / "bin").string(),
                      dataDir = (base / "share" / "trivelmont").string();
    struct Case
    {
        const char* name;
        std::vector<std::string> holders; // roots that have the folder
        std::string expected;
        bool found;
    };
    const Case cases[] = {
        {"everywhere: the first root", {cwdLike, besideExe, dataDir}, cwdLike, true},
        {"beside the executable and installed", {besideExe, dataDir}, besideExe, true},
        {"installed only", {dataDir}, dataDir, true},
        {"nowhere", {}, "", false},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = "shader" + std::to_string(index++);
        for (const std::string& root : c.holders)
        {
            fs::create_directories(fs::path(root) / folder);
        }
        // A file of that name is not a folder.
        fs::create_directories(cwdLike);
        if (c.holders.empty() || c.holders.front() != cwdLike)
        {
            std::ofstream(fs::path(cwdLike) / folder) << "not a folder";
        }
        std::string root = "unchanged";
        EXPECT_EQ(FindAssetFolder({cwdLike, besideExe, dataDir}, folder, root), c.found);
        EXPECT_EQ(root, c.found ? c.expected : "unchanged");
    }
}

TEST(AssetFiles, PathsOutsideAFolderStayAsGiven)
{
    EXPECT_EQ(AssetPath("/abs/shader/x.glsl"), "/abs/shader/x.glsl");
    EXPECT_EQ(AssetPath("plain.txt"), "plain.txt");
    // A folder found nowhere is an Error naming where it was looked for, once.
    const int savedLevel = Log::GetLevel();
    Log::SetLevel(Log::WarningLevel);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AssetPath("no_such_folder_anywhere/x.png"), "no_such_folder_anywhere/x.png");
    EXPECT_EQ(AssetPath("no_such_folder_anywhere/y.png"), "no_such_folder_anywhere/y.png");
    const std::string logged = testing::internal::GetCapturedStdout();
    Log::SetLevel(savedLevel);
    const std::vector<std::string> roots = AssetSearchRoots();
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(logged, "[ERROR] Asset folder no_such_folder_anywhere/ found nowhere: looked in the working "
                      "directory (" +
                          fs::current_path().string() + "), " + roots[1] + ", " + roots[2] + "\n");
    // The tests run in the source tree, whose own folders come first.
    EXPECT_EQ(AssetPath("shader/splat_vert.glsl"), "shader/splat_vert.glsl");
}

TEST(AssetFiles, SearchesTheExecutablesFolderThenItsInstallDataFolder)
{
    const std::vector<std::string> roots = AssetSearchRoots();
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0], "");
    EXPECT_EQ(fs::path(roots[1]), fs::canonical("/proc/self/exe").parent_path());
    EXPECT_EQ(fs::path(roots[2]), (fs::path(roots[1]) / ".." / "share" / "trivelmont").lexically_normal());
}
