// Streamed SOG without the oracle: an index over two levels written here (level 0 in two units,
// level 1 in one bundled .sog, plus an environment), opened as one scene at its finest level that fits, its
// tree and units kept for a level-of-detail renderer, and broken indexes refused with one Error
// each (also units, images and values that would block, crash or exhaust a reader). Also a scene
// folder opened by its name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "splat/formats/splat_file.h"
#include "splat/formats/streamed_sog.h"
#include "test_paths.h"
#include "tests/splat/formats/formats_fixture.h"
#include "tests/splat/formats/sog_fixture.h"

namespace
{

using nlohmann::json;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, not an error,
// so callers notice it later, when the JSON does not parse or the text they look for is absent.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Several of these bounds are half of one of 255 equal steps over a range, plus a margin for float
// rounding: 9.0f / 255 / 2 is about 0.0176, the furthest a value in a range of 9 can lie from its
// nearest step.
const formatsfixture::Tolerance sogTolerance = {
    2e-4f, 3.0f / 255 / 2 + 1e-5f, 0.5f / 255 + 1e-6f, 9.0f / 255 / 2 + 1e-5f, 0.006f, 0.0f, 0.0f, false};

// One leaf of the tree: a cube from lo to hi on all three axes, and for each level the rows it
// takes, counted from offset within the unit at that position in "filenames".
json Leaf(float lo, float hi, int file0, int offset0, int count0, int file1, int offset1, int count1)
{
    // A braced list becomes a JSON object only when every element is a pair starting with a
    // string. That is why "bound" and "lods" become objects while the three numbers of "min" stay
    // an array.
    return {{"bound", {{"min", {lo, lo, lo}}, {"max", {hi, hi, hi}}}},
            {"lods",
             {{"0", {{"file", file0}, {"offset", offset0}, {"count", count0}}},
              {"1", {{"file", file1}, {"offset", offset1}, {"count", count1}}}}}};
}

class StreamedSog : public ::testing::Test
{
  protected:
    // Writes the units to disk but leaves the index in memory: no lod-meta.json is written here,
    // so each test writes it through WriteIndex, changed or not, before opening the scene.
    void SetUp() override
    {
        // The log level is shared by the whole process, so it is kept here and put back by
        // TearDown for the tests that follow.
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::WarningLevel);
        dir = testpaths::ScratchDir("streamed_sog");
        // The sizes differ so that a count tells what was read: 300 or 120 for a level alone, 310
        // or 130 with the environment added.
        fine = formatsfixture::RandomRecords(300, 0, 31);
        coarse = formatsfixture::RandomRecords(120, 0, 32);
        environment = formatsfixture::RandomRecords(10, 0, 33);
        // Units: 0_0 the first 180 of level 0, 1_0 all of level 1, 0_1 the other 120 of level 0.
        Unit("0_0", std::vector<GaussianRecord>(fine.begin(), fine.begin() + 180));
        // Level 1 as a bundled archive, which the index may name as well.
        ASSERT_TRUE(
            scenegen::WriteFile(dir + "/1_0.sog", sogfixture::Zip(sogfixture::Scene(coarse, {2, 0, ""}))));
        Unit("0_1", std::vector<GaussianRecord>(fine.begin() + 180, fine.end()));
        Unit("env", environment);
        // The parts have to agree, since each broken case upsets one of them. "count" is 300 +
        // 120, without the 10 of the environment. The leaves take rows 0-99 and 100-179 of file 0
        // and 0-119 of file 2 for level 0, and rows 0-59, 60-89 and 90-119 of file 1 for level 1,
        // so each unit is used up in order with no gap.
        index = {{"version", 1},
                 {"count", 420},
                 {"counts", {300, 120}},
                 {"lodLevels", 2},
                 {"environment", "env/meta.json"},
                 {"filenames", {"0_0/meta.json", "1_0.sog", "0_1/meta.json"}},
                 {"tree",
                  {{"bound", {{"min", {-5, -5, -5}}, {"max", {5, 5, 5}}}},
                   {"children",
                    {Leaf(-5, 0, 0, 0, 100, 1, 0, 60), Leaf(0, 5, 0, 100, 80, 1, 60, 30),
                     Leaf(1, 5, 2, 0, 120, 1, 90, 30)}}}}};
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    // The ASSERT leaves only this helper, not its caller: after a failed write the test is marked
    // as failed but runs on.
    void Unit(const std::string& name, const std::vector<GaussianRecord>& records)
    {
        const std::string folder = dir + "/" + name;
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(sogfixture::WriteFolder(folder, sogfixture::Scene(records, {2, 0, ""})));
    }

    // Each call replaces the same lod-meta.json, so only the last index written is on disk. EXPECT
    // is used because ASSERT cannot return from a function that gives a value.
    std::string WriteIndex(const json& value)
    {
        const std::string path = dir + "/lod-meta.json";
        EXPECT_TRUE(scenegen::WriteFile(path, value.dump()));
        return path;
    }

    int savedLevel = 0;
    std::string dir;
    std::vector<GaussianRecord> fine, coarse, environment;
    // The valid index. The refusal tests change a copy or its dumped text, so one case's damage
    // does not reach the next.
    json index;
};

TEST_F(StreamedSog, OpensAsItsFinestLevelWithTheEnvironmentByPathOrFolder)
{
    const std::string path = WriteIndex(index);
    for (const std::string& given : {path, dir})
    {
        GaussianCloud cloud;
        ASSERT_TRUE(ImportSplatScene(given, cloud)) << given;
        // Level 0 is split over files 0 and 2 with level 1 between them, so the expected order is
        // file 0, file 2, then the environment: 180 + 120 + 10 records.
        std::vector<GaussianRecord> expected = fine;
        expected.insert(expected.end(), environment.begin(), environment.end());
        formatsfixture::ExpectClose(expected, cloud.GetGaussians(), sogTolerance, given);
    }
    EXPECT_EQ(SceneFileInFolder(dir), path);
    // A unit's folder holds no lod-meta.json, so its meta.json is the scene file there. A folder
    // with neither gives an empty string.
    EXPECT_EQ(SceneFileInFolder(dir + "/0_0"), dir + "/0_0/meta.json");
    EXPECT_EQ(SceneFileInFolder(testpaths::ScratchDir("empty_folder")), "");
}

// What a level-of-detail renderer needs: the levels' sizes, the tree with its bounds and each
// leaf's rows per level, and each unit alone.
TEST_F(StreamedSog, KeepsTheTreeTheLevelsAndTheUnits)
{
    std::unique_ptr<streamedsog::StreamedScene> scene = streamedsog::StreamedScene::Open(WriteIndex(index));
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->LevelCount(), 2);
    EXPECT_EQ(scene->LevelSplats(0), 300u);
    EXPECT_EQ(scene->LevelSplats(1), 120u);
    EXPECT_EQ(scene->UnitFiles(), (std::vector<std::string>{"0_0/meta.json", "1_0.sog", "0_1/meta.json"}));
    EXPECT_EQ(scene->EnvironmentFile(), "env/meta.json");
    const auto& nodes = scene->Nodes();
    // The root and its three leaves in one flat array, root first; children are indices into that
    // array, not pointers.
    ASSERT_EQ(nodes.size(), 4u);
    ASSERT_EQ(nodes[0].children.size(), 3u);
    EXPECT_TRUE(nodes[0].levels.empty());
    // The leaf made by Leaf(1, 5, 2, 0, 120, 1, 90, 30), followed through the root's child index.
    const streamedsog::Node& third = nodes[nodes[0].children[2]];
    EXPECT_EQ(third.min[1], 1.0f);
    EXPECT_EQ(third.max[2], 5.0f);
    ASSERT_EQ(third.levels.size(), 2u);
    for (const auto& [level, reference] : third.levels)
    {
        EXPECT_EQ(reference.file, level == 0 ? 2u : 1u);
        EXPECT_EQ(reference.offset, level == 0 ? 0u : 90u);
        EXPECT_EQ(reference.count, level == 0 ? 120u : 30u);
    }
    size_t count = 0;
    // OpenUnit fills count, which then sizes the buffer for Convert. It is 120: a unit opened
    // alone comes without the environment.
    std::shared_ptr<const GaussianDecoder> unit = scene->OpenUnit(1, count);
    ASSERT_TRUE(unit);
    EXPECT_EQ(count, 120u);
    std::vector<GaussianRecord> decoded(count);
    unit->Convert(0, count, decoded.data());
    formatsfixture::ExpectClose(coarse, decoded, sogTolerance, "unit 1");
    std::shared_ptr<const GaussianDecoder> level = scene->OpenLevel(1, count);
    ASSERT_TRUE(level);
    // Opening a level adds the environment, 120 + 10, while LevelSplats(1) above stays at 120.
    EXPECT_EQ(count, 130u);

    // The finest level that fits the budget, the coarsest when none does.
    const struct
    {
        uint64_t budget;
        // At 320 per splat level 0 needs 96000, and a budget of exactly that is enough; 95999
        // falls to level 1. The environment is not counted, or 310 * 320 = 99200 would not fit in
        // the first budget. A budget of 1 fits no level and still gets the coarsest.
        int level;
    } budgets[] = {{300 * 320, 0}, {300 * 320 - 1, 1}, {120 * 320, 1}, {1, 1}};
    for (const auto& b : budgets)
    {
        EXPECT_EQ(scene->FinestLevelWithin(b.budget, 320), b.level) << b.budget;
    }
}

TEST_F(StreamedSog, BrokenIndexesAreRefusedNamingWhy)
{
    const struct
    {
        const char* what;
        std::function<void(json&)> change;
        const char* message;
    } cases[] = {
        {"unknown version", [](json& j) { j["version"] = 2; }, "its version is 2"},
        {"no levels", [](json& j) { j["lodLevels"] = 0; }, "\"lodLevels\" needs a number from 1 to 64"},
        {"no files", [](json& j) { j["filenames"] = json::array(); }, "\"filenames\" needs"},
        {"no tree", [](json& j) { j.erase("tree"); }, "it has no \"tree\""},
        {"a file beyond the list", [](json& j) { j["tree"]["children"][0]["lods"]["0"]["file"] = 9; },
         "reference \"0\" names no level, file"},
        {"a level beyond the levels",
         [](json& j) { j["tree"]["children"][0]["lods"]["2"] = j["tree"]["children"][0]["lods"]["1"]; },
         "reference \"2\" names no level"},
        {"a unit of two levels", [](json& j) { j["tree"]["children"][0]["lods"]["1"]["file"] = 0; },
         "unit 0 is given splats of two levels"},
        {"rows not in turn", [](json& j) { j["tree"]["children"][1]["lods"]["0"]["offset"] = 90; },
         "the leaves of unit 0 do not take its rows in turn"},
        {"counts unlike the tree",
         [](json& j) {
             // The tree is left alone and still gives level 0 its 100 + 80 + 120 = 300 splats, one
             // fewer than stated here.
             j["counts"] = {301, 120};
         },
         "\"counts\" disagrees with the splats its tree gives level 0"},
        {"a child that is no node", [](json& j) { j["tree"]["children"][1] = 7; },
         "a tree node is no object"},
        {"a unit shorter than its rows",
         [](json& j)
         {
             // The leaf and "counts" are raised together, 180 + 121 = 301, so these two still
             // agree and the refusal has to come from unit 0_1 itself, which holds only 120 rows.
             j["tree"]["children"][2]["lods"]["0"]["count"] = 121;
             j["counts"] = {301, 120};
         },
         "unit \""},
    };
    for (const auto& c : cases)
    {
        json broken = index;
        c.change(broken);
        const std::string path = WriteIndex(broken);
        GaussianCloud cloud;
        // The log goes to standard output. The capture has to be taken back before the next case
        // starts another.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ImportSplatScene(path, cloud)) << c.what;
        const std::string logged = testing::internal::GetCapturedStdout();
        EXPECT_NE(logged.find(c.message), std::string::npos) << c.what << ": " << logged;
        // Besides its own reason, every refusal names the index file that was being read.
        EXPECT_NE(logged.find("Error reading streamed SOG lod-meta.json file"), std::string::npos) << logged;
    }
}

// Names in the index and in a unit's meta.json are the file's to choose: a folder, a FIFO or a
// device there is refused by what it is, before it is opened (a FIFO would block the open for ever,
// a folder reads as a size of 2^63 bytes).
TEST_F(StreamedSog, UnitsAndImagesThatAreNoFilesAreRefusedBeforeTheyAreRead)
{
    std::filesystem::create_directories(dir + "/folder.sog");
    std::filesystem::create_directories(dir + "/env_folder");
    // A complete unit with the 180 rows that the leaves take from file 0, so the image swapped
    // below is the only thing wrong with it.
    Unit("pipe_image", std::vector<GaussianRecord>(fine.begin(), fine.begin() + 180));
    const std::string pipeImage = dir + "/pipe_image/quats.webp";
    // mkfifo fails on a path that exists, so the real image has to go first; the same holds for
    // pipe.sog below.
    std::filesystem::remove(pipeImage);
    ASSERT_EQ(mkfifo(pipeImage.c_str(), 0600), 0);
    const std::string pipeUnit = dir + "/pipe.sog";
    std::filesystem::remove(pipeUnit);
    ASSERT_EQ(mkfifo(pipeUnit.c_str(), 0600), 0);
    const struct
    {
        const char* what;
        std::function<void(json&)> change;
        std::string message;
    } cases[] = {
        {"a bundled unit that is a folder", [](json& j) { j["filenames"][0] = "folder.sog"; },
         "folder.sog, a file of the SOG scene: it is a folder"},
        {"a bundled unit that is a FIFO", [](json& j) { j["filenames"][0] = "pipe.sog"; },
         "pipe.sog, a file of the SOG scene: it is not a regular file"},
        {"a unit's image that is a FIFO", [](json& j) { j["filenames"][0] = "pipe_image/meta.json"; },
         "quats.webp, a file of the SOG scene: it is not a regular file"},
        {"an environment that is a folder", [](json& j) { j["environment"] = "env_folder"; },
         "env_folder, a file of the SOG scene: it is a folder"},
        {"an image that is a device",
         [this](json& j)
         {
             // This change also writes files: it copies unit 0_0 to a folder of its own and points
             // one image at a device, leaving the shared unit as it was for the other cases.
             json meta = json::parse(ReadText(dir + "/0_0/meta.json"));
             // Reading /dev/zero never reaches an end, so a reader that loads a file until its end
             // would not come back.
             meta["quats"]["files"][0] = "/dev/zero";
             std::filesystem::create_directories(dir + "/device_image");
             for (const auto& entry : std::filesystem::directory_iterator(dir + "/0_0"))
             {
                 std::filesystem::copy_file(entry.path(),
                                            dir + "/device_image/" + entry.path().filename().string(),
                                            std::filesystem::copy_options::overwrite_existing);
             }
             // Written after the copy loop, which would otherwise put the original meta.json back
             // over the changed one.
             scenegen::WriteFile(dir + "/device_image/meta.json", meta.dump());
             j["filenames"][0] = "device_image/meta.json";
         },
         "/dev/zero, a file of the SOG scene: it is not a regular file"},
    };
    for (const auto& c : cases)
    {
        json changed = index;
        c.change(changed);
        GaussianCloud cloud;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ImportSplatScene(WriteIndex(changed), cloud)) << c.what;
        const std::string logged = testing::internal::GetCapturedStdout();
        EXPECT_NE(logged.find(c.message), std::string::npos) << c.what << ": " << logged;
    }
}

// A version nested a million levels deep (a few megabytes of brackets, within what the readers
// accept) is named by its kind: quoting it whole would recurse once per level.
TEST_F(StreamedSog, AVersionNestedDeeplyIsRefusedByItsKind)
{
    const size_t depth = 1000000;
    // The brackets are joined as text and spliced into the file below, because dumping a json
    // value this deep would itself recurse once per level.
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    const std::string unitMeta = dir + "/0_0/meta.json";
    // Read before the loop, so this is the unit as SetUp wrote it.
    const std::string unitText = ReadText(unitMeta);
    const struct
    {
        std::string path, text, versionText, message;
    } cases[] = {
        {dir + "/lod-meta.json", index.dump(), "\"version\":1", "streamed SOG index"},
        {unitMeta, unitText, "\"version\":2", "SOG meta.json"},
    };
    for (const auto& c : cases)
    {
        std::string text = c.text;
        const size_t at = text.find(c.versionText);
        // The search text has no space after the colon, so it matches only compact JSON. This
        // stops the test if the writer's layout changes, before replace is given a position that
        // does not exist.
        ASSERT_NE(at, std::string::npos) << text.substr(0, 200);
        text.replace(at, c.versionText.size(), "\"version\":" + nested);
        ASSERT_TRUE(scenegen::WriteFile(c.path, text));
        GaussianCloud cloud;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ImportSplatScene(c.path, cloud)) << c.path;
        const std::string logged = testing::internal::GetCapturedStdout();
        EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
        EXPECT_NE(logged.find("its version is an array"), std::string::npos) << logged;
    }
}

} // namespace
