// A streamed SOG big enough for a level of detail, opened by the viewer's App under a budget that
// forces a cut: it gets the tree as a PLY does, and the cut keeps to the budget.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_app.h"
#include "gl/gl_test_helpers.h"
#include "splat/splat_renderer.h"
#include "test_paths.h"
#include "tests/splat/formats/formats_fixture.h"
#include "tests/splat/formats/sog_fixture.h"
#include "tools/scenegen/scene_writer.h"

// Writes a streamed scene with one leaf into a scratch folder, starts the viewer on its index file
// and reads the level-of-detail state after one frame. The data folder and the index must both be
// on disk before Start.
TEST(AppStreamedSog, ASceneOfThatSizeGetsTheTreeAndKeepsToTheBudget)
{
    REQUIRE_GL_CONTEXT();
    const std::string dir = testpaths::ScratchDir("app_streamed_sog_lod");
    const size_t count = 70000;
    const std::vector<GaussianRecord> records = formatsfixture::RandomRecords(count, 0, 41);
    std::filesystem::create_directories(dir + "/0_0");
    ASSERT_TRUE(sogfixture::WriteFolder(dir + "/0_0", sogfixture::Scene(records, {2, 0, ""})));
    const nlohmann::json leaf = {{"bound", {{"min", {-5, -5, -5}}, {"max", {5, 5, 5}}}},
                                 {"lods", {{"0", {{"file", 0}, {"offset", 0}, {"count", count}}}}}};
    // In nlohmann's brace lists, pairs led by a string become an object, while {count} and {leaf}
    // become arrays of one element. The total, the level's count and the leaf's count share one
    // variable, so they agree.
    const nlohmann::json index = {{"version", 1},
                                  {"count", count},
                                  {"counts", {count}},
                                  {"lodLevels", 1},
                                  {"filenames", {"0_0/meta.json"}},
                                  {"tree", {{"bound", leaf["bound"]}, {"children", {leaf}}}}};
    ASSERT_TRUE(scenegen::WriteFile(dir + "/lod-meta.json", index.dump()));
    // If the default minimum rises above 70000, the test stops here instead of failing later for
    // want of a hierarchy.
    ASSERT_GE(count, size_t(SplatRenderer::DEFAULT_LOD_MINIMUM_SPLATS));

    // A fourteenth of the 70000 splats, so drawing them all would break the limit.
    const uint32_t budget = 5000;
    desktoptest::DesktopApp viewer(128, 96);
    ASSERT_TRUE(viewer.Start({"--splat-budget", std::to_string(budget), dir + "/lod-meta.json"}));
    viewer.Step();
    const App::LevelOfDetailState lod = viewer.Get().GetLevelOfDetailState();
    ASSERT_TRUE(lod.drawsCut) << "the streamed scene got a hierarchy";
    // An empty cut would meet the budget trivially.
    EXPECT_GT(lod.entries, 0u);
    EXPECT_LE(lod.entries, budget);
}
