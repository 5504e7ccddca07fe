#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "splat/gaussian_cloud.h"
#include "test_paths.h"
#include "tools/scenegen/random_scene.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

class GaussianCloudTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::DebugLevel);
        dir = testpaths::ScratchDir("gaussian_cloud");
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(scenegen::WriteFile(path, bytes));
        return path;
    }

    // Imports and returns what was logged.
    std::string ImportLogged(GaussianCloud& cloud, const std::string& path, bool& result)
    {
        testing::internal::CaptureStdout();
        result = cloud.ImportPly(path);
        return testing::internal::GetCapturedStdout();
    }

    int savedLevel = 0;
    std::string dir;
};

scenegen::GaussianSplats Splats(int degree, size_t count)
{
    scenegen::GaussianSplats splats = scenegen::RandomGaussianSplats(count, 42);
    splats.shDegree = degree;
    splats.shRest.resize(count * size_t(3 * scenegen::RestCoefficientsPerChannel(degree)));
    return splats;
}

// Every SH degree a trainer writes lands channel by channel: file coefficient j of channel c in
// slot 15 * c + j, the slots beyond the file's degree zero.
TEST_F(GaussianCloudTest, EveryShDegreeMapsChannelMajor)
{
    for (int degree = 0; degree <= 3; ++degree)
    {
        const scenegen::GaussianSplats splats = Splats(degree, 3);
        const std::string path =
            Write("sh" + std::to_string(degree) + ".ply", scenegen::GaussianPlyBytes(splats));
        GaussianCloud cloud;
        bool result = false;
        const std::string logged = ImportLogged(cloud, path, result);
        ASSERT_TRUE(result) << degree;
        // A whole degree is a complete scene: no warning, the degree at Debug.
        EXPECT_EQ(logged, "[DEBUG] PLY file \"" + path + "\" has SH degree " + std::to_string(degree) + "\n");
        EXPECT_EQ(cloud.GetShDegree(), degree);

        const int perChannel = scenegen::RestCoefficientsPerChannel(degree);
        const auto& gaussians = cloud.GetGaussians();
        ASSERT_EQ(gaussians.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
        {
            const GaussianRecord& g = gaussians[i];
            for (int a = 0; a < 3; ++a)
            {
                EXPECT_EQ(g.position[a], splats.positions[i][a]);
                EXPECT_EQ(g.scale[a], splats.logScales[i][a]);
                EXPECT_EQ(g.f_dc[a], scenegen::ShFromColor(splats.colors[i][a]));
            }
            EXPECT_EQ(g.opacity, splats.opacityLogits[i]);
            EXPECT_EQ(g.rot[0], splats.rotations[i].w);
            EXPECT_EQ(g.rot[1], splats.rotations[i].x);
            EXPECT_EQ(g.rot[2], splats.rotations[i].y);
            EXPECT_EQ(g.rot[3], splats.rotations[i].z);
            for (int c = 0; c < 3; ++c)
            {
                for (int j = 0; j < 15; ++j)
                {
                    const float expected =
                        j < perChannel
                            ? splats.shRest[i * size_t(3 * perChannel) + size_t(c * perChannel + j)]
                            : 0.0f;
                    EXPECT_EQ(g.f_rest[15 * c + j], expected)
                        << "degree " << degree << " channel " << c << " " << j;
                }
            }
        }
    }
}

TEST_F(GaussianCloudTest, IrregularRestCountKeepsFileOrderUpToTheGap)
{
    const std::string path = Write("gap.ply", scenegen::BuildPly({{"x", "float", {0}},
                                                                  {"y", "float", {0}},
                                                                  {"z", "float", {0}},
                                                                  {"f_rest_0", "float", {1}},
                                                                  {"f_rest_1", "float", {2}},
                                                                  {"f_rest_2", "float", {3}},
                                                                  {"f_rest_3", "float", {4}},
                                                                  {"f_rest_5", "float", {6}}}));
    GaussianCloud cloud;
    bool result = false;
    const std::string logged = ImportLogged(cloud, path, result);
    ASSERT_TRUE(result);
    EXPECT_NE(logged.find("[WARNING] PLY file \"" + path + "\", missing f_rest property\n"),
              std::string::npos);
    EXPECT_NE(logged.find("has 4 f_rest properties, which fits no SH degree"), std::string::npos);
    // Coefficients in file order may land in any band, so every band counts.
    EXPECT_EQ(cloud.GetShDegree(), 3);
    const GaussianRecord& g = cloud.GetGaussians().at(0);
    EXPECT_EQ(std::vector<float>(g.f_rest, g.f_rest + 6), (std::vector<float>{1, 2, 3, 4, 0, 0}));
}

// A structure-from-motion point cloud opened as the scene: one Warning saying what it is and what
// is shown (small opaque splats of the points' colours, sized from their spacing) instead of an
// Error per missing Gaussian attribute and huge grey splats of unit scale.
TEST_F(GaussianCloudTest, PointCloudAsTheSceneWarnsOnceAndShowsSmallColouredSplats)
{
    scenegen::SfmPoints points;
    for (int i = 0; i < 100; ++i)
    {
        // A 10 x 10 grid of 0.1 spacing on a plane (1 x 1 across), colours from 10 to 60.
        points.positions.push_back({0.1f * float(i % 10), 0.1f * float(i / 10), 2.0f});
        points.colors.push_back({10, uint8_t(20 + i % 10), 60});
    }
    const std::string path = Write("input.ply", scenegen::SfmPlyBytes(points));
    GaussianCloud cloud;
    bool result = false;
    const std::string logged = ImportLogged(cloud, path, result);
    ASSERT_TRUE(result);
    EXPECT_EQ(logged,
              "[WARNING] PLY file \"" + path +
                  "\" is a point cloud (100 points, no Gaussian attributes such as f_dc, opacity, scale or "
                  "rot): showing each point as a small opaque splat of its colour\n");
    EXPECT_EQ(cloud.GetShDegree(), 0);
    const GaussianRecord& g = cloud.GetGaussians().at(13);
    EXPECT_EQ(std::vector<float>(g.position, g.position + 3), (std::vector<float>{0.3f, 0.1f, 2.0f}));
    const float c0 = 0.28209479177387814f;
    EXPECT_FLOAT_EQ(0.5f + c0 * g.f_dc[0], 10.0f / 255.0f);
    EXPECT_FLOAT_EQ(0.5f + c0 * g.f_dc[1], 23.0f / 255.0f);
    EXPECT_FLOAT_EQ(0.5f + c0 * g.f_dc[2], 60.0f / 255.0f);
    EXPECT_GT(1.0f / (1.0f + std::exp(-g.opacity)), 0.95f);
    for (float scale : g.scale)
    {
        // Half the spacing of 100 points over 0.9 x 0.9: 0.045.
        EXPECT_NEAR(std::exp(scale), 0.045f, 1e-4f);
    }
    EXPECT_EQ(std::vector<float>(g.rot, g.rot + 4), (std::vector<float>{1, 0, 0, 0}));
}

// Without any one coordinate every splat would sit at the origin: the import fails, saying so once,
// and the cloud keeps what it held.
TEST_F(GaussianCloudTest, MissingPositionFailsTheImport)
{
    const std::string good = Write("good.ply", scenegen::GaussianPlyBytes(Splats(0, 2)));
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"y", "z"}, {"x", "z"}, {"x", "y"}, {"X", "Y", "Z"}})
    {
        std::vector<scenegen::PlyColumn> columns;
        for (const std::string& name : names)
            columns.push_back({name, "float", {1.0}});
        const std::string path = Write("pos.ply", scenegen::BuildPly(columns));
        GaussianCloud cloud;
        bool result = false;
        ImportLogged(cloud, good, result);
        ASSERT_TRUE(result);
        EXPECT_EQ(ImportLogged(cloud, path, result),
                  "[ERROR] Error parsing ply file \"" + path + "\", missing position property\n")
            << names[0] << names[1];
        EXPECT_FALSE(result);
        EXPECT_EQ(cloud.GetGaussianCount(), 2u);
        EXPECT_EQ(cloud.GetGaussians().size(), 2u);
    }
}

// A scene that leaves the rotation out, or stores an all-zero one, draws its splats unrotated; a
// rotation with any component set is kept as it is.
TEST_F(GaussianCloudTest, MissingOrZeroRotationIsTheIdentity)
{
    struct Case
    {
        const char* what;
        std::vector<scenegen::PlyColumn> rot;
        std::vector<float> expected;
    } cases[] = {
        {"missing", {}, {1, 0, 0, 0}},
        {"all zero",
         {{"rot_0", "float", {0}}, {"rot_1", "float", {0}}, {"rot_2", "float", {0}}, {"rot_3", "float", {0}}},
         {1, 0, 0, 0}},
        {"negative zeros",
         {{"rot_0", "float", {-0.0}},
          {"rot_1", "float", {-0.0}},
          {"rot_2", "float", {0}},
          {"rot_3", "double", {-0.0}}},
         {1, 0, 0, 0}},
        {"one present", {{"rot_2", "float", {0.5}}}, {0, 0, 0.5f, 0}},
        {"unnormalised",
         {{"rot_0", "float", {0}},
          {"rot_1", "float", {0}},
          {"rot_2", "float", {0}},
          {"rot_3", "float", {-3}}},
         {0, 0, 0, -3}},
    };
    for (const Case& c : cases)
    {
        std::vector<scenegen::PlyColumn> columns = {
            {"x", "float", {1}}, {"y", "float", {2}}, {"z", "float", {3}}};
        columns.insert(columns.end(), c.rot.begin(), c.rot.end());
        const std::string path = Write("rot.ply", scenegen::BuildPly(columns));
        GaussianCloud cloud;
        bool result = false;
        ImportLogged(cloud, path, result);
        ASSERT_TRUE(result) << c.what;
        GaussianRecord block;
        cloud.ReadGaussians(0, 1, &block);
        EXPECT_EQ(std::vector<float>(block.rot, block.rot + 4), c.expected) << c.what;
        const GaussianRecord& g = cloud.GetGaussians().at(0);
        EXPECT_EQ(std::vector<float>(g.rot, g.rot + 4), c.expected) << c.what;
    }
}

// Blocks read from the kept vertex block give the same bytes as the whole array, before and
// after it is built.
TEST_F(GaussianCloudTest, BlocksMatchTheWholeArray)
{
    const std::string path = Write("blocks.ply", scenegen::GaussianPlyBytes(Splats(1, 700)));
    GaussianCloud cloud;
    bool result = false;
    ImportLogged(cloud, path, result);
    ASSERT_TRUE(result);
    ASSERT_EQ(cloud.GetGaussianCount(), 700u);
    std::vector<GaussianRecord> before(300);
    cloud.ReadGaussians(400, 300, before.data());
    const std::vector<GaussianRecord>& all = cloud.GetGaussians();
    ASSERT_EQ(all.size(), 700u);
    EXPECT_EQ(std::memcmp(before.data(), all.data() + 400, 300 * sizeof(GaussianRecord)), 0);
    std::vector<GaussianRecord> after(5);
    cloud.ReadGaussians(695, 5, after.data());
    EXPECT_EQ(std::memcmp(after.data(), all.data() + 695, 5 * sizeof(GaussianRecord)), 0);
}

// Lookups go by name, and a property declared with another type is converted, never read past
// the record.
TEST_F(GaussianCloudTest, UnusualOrderAndTypesImportTheSameValues)
{
    std::vector<scenegen::PlyColumn> columns = {
        {"rot_3", "float", {0.5}},  {"rot_2", "float", {0.25}}, {"rot_1", "float", {-1}},
        {"rot_0", "float", {2}},    {"scale_2", "float", {-3}}, {"opacity", "float", {0.75}},
        {"z", "float", {30}},       {"y", "float", {20}},       {"x", "float", {10}},
        {"scale_1", "float", {-2}}, {"scale_0", "float", {-1}}};
    for (int i = 0; i < 3; ++i)
        columns.push_back({"f_dc_" + std::to_string(i), "float", {0.1 * i}});
    const std::string floats = Write("floats.ply", scenegen::BuildPly(columns));
    columns[0].type = "double";
    columns[5].type = "uchar";
    columns[5].values = {200};
    columns[8].type = "short";
    columns[7].type = "int";
    const std::string mixed = Write("mixed.ply", scenegen::BuildPly(columns));

    for (const std::string& path : {floats, mixed})
    {
        GaussianCloud cloud;
        bool result = false;
        const std::string logged = ImportLogged(cloud, path, result);
        ASSERT_TRUE(result);
        EXPECT_EQ(logged, "[DEBUG] PLY file \"" + path + "\" has SH degree 0\n");
        const GaussianRecord& g = cloud.GetGaussians().at(0);
        EXPECT_EQ(std::vector<float>(g.position, g.position + 3), (std::vector<float>{10, 20, 30}));
        EXPECT_EQ(std::vector<float>(g.rot, g.rot + 4), (std::vector<float>{2, -1, 0.25f, 0.5f}));
        EXPECT_EQ(std::vector<float>(g.scale, g.scale + 3), (std::vector<float>{-1, -2, -3}));
        EXPECT_FLOAT_EQ(g.f_dc[2], 0.2f);
        EXPECT_EQ(g.opacity, path == floats ? 0.75f : 200.0f);
    }
}

TEST_F(GaussianCloudTest, FailuresKeepThePreviousRecords)
{
    const std::string good = Write("good.ply", scenegen::GaussianPlyBytes(Splats(3, 2)));
    const std::string bad = Write("bad.ply", "ply\nformat ascii 1.0\n");
    const std::string missing = dir + "/missing.ply";
    GaussianCloud cloud;
    bool result = false;
    ImportLogged(cloud, good, result);
    ASSERT_TRUE(result);

    EXPECT_EQ(ImportLogged(cloud, missing, result),
              "[ERROR] failed to open \"" + missing + "\": No such file or directory\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(ImportLogged(cloud, dir, result), "[ERROR] failed to open \"" + dir + "\": it is a folder\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(ImportLogged(cloud, bad, result),
              "[ERROR] Unsupported ply file, \"format ascii 1.0\": only binary_little_endian supported\n"
              "[ERROR] Error parsing ply file \"" +
                  bad + "\"\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(cloud.GetGaussians().size(), 2u);
}

TEST_F(GaussianCloudTest, ZeroVerticesAndShortBodies)
{
    GaussianCloud cloud;
    bool result = false;
    ImportLogged(cloud, Write("empty.ply", scenegen::GaussianPlyBytes(Splats(3, 0))), result);
    EXPECT_TRUE(result);
    EXPECT_TRUE(cloud.GetGaussians().empty());

    const scenegen::GaussianSplats splats = Splats(3, 4);
    std::string bytes = scenegen::GaussianPlyBytes(splats);
    bytes.resize(bytes.size() - 100); // the last record is cut
    const std::string logged = ImportLogged(cloud, Write("short.ply", bytes), result);
    ASSERT_TRUE(result);
    EXPECT_EQ(logged, "[WARNING] PLY body ends early: 1 of 4 vertices missing, keeping the 3 complete ones\n"
                      "[DEBUG] PLY file \"" +
                          dir + "/short.ply\" has SH degree 3\n");
    ASSERT_EQ(cloud.GetGaussians().size(), 3u);
    EXPECT_EQ(cloud.GetGaussians()[2].rot[3], splats.rotations[2].z);
}

} // namespace

namespace
{

long long StatusKilobytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(key));
    }
    return -1;
}

// Runs in a child process whose address space leaves 256 MB above what it already uses.
void LimitAddressSpace()
{
    const rlim_t limit = rlim_t(StatusKilobytes("VmSize:") + 256 * 1024) * 1024;
    const rlimit addressSpace = {limit, limit};
    setrlimit(RLIMIT_AS, &addressSpace);
    dup2(STDERR_FILENO, STDOUT_FILENO); // the log, on standard output, is checked on standard error
}

// Exits with 0 when the import succeeds on the file's own bytes but the whole record array, four
// times larger here, is refused with a message and std::bad_alloc.
[[noreturn]] [[maybe_unused]] void MaterialiseUnderAddressLimit(const std::string& path)
{
    LimitAddressSpace();
    GaussianCloud cloud;
    if (!cloud.ImportPly(path))
        std::exit(2);
    try
    {
        cloud.GetGaussians();
    }
    catch (const std::bad_alloc&)
    {
        std::exit(0);
    }
    std::exit(3);
}

// Exits with 0 when the import fails.
[[noreturn]] [[maybe_unused]] void ImportUnderAddressLimit(const std::string& path)
{
    LimitAddressSpace();
    GaussianCloud cloud;
    std::exit(cloud.ImportPly(path) ? 1 : 0);
}

// Memory that the size of a scene asks for and the machine does not have ends the load with the
// size needed, never the program.
TEST(GaussianCloudMemory, ScenesThatDoNotFitFailWithTheSizeTheyNeed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address-space limit this test sets is not compatible with AddressSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = testpaths::ScratchDir("gaussian_cloud_memory");

    // 12 MB of byte positions become 944 MB of records.
    const std::string tiny = dir + "/tiny_records.ply";
    const size_t count = 4000000;
    std::vector<scenegen::PlyColumn> columns;
    for (const char* name : {"x", "y", "z"})
        columns.push_back({name, "uchar", std::vector<double>(count, 1.0)});
    ASSERT_TRUE(scenegen::WriteFile(tiny, scenegen::BuildPly(columns)));
    EXPECT_EXIT(MaterialiseUnderAddressLimit(tiny), ::testing::ExitedWithCode(0),
                "\\[ERROR\\] scene of 4000000 splats needs about 0.94 GB of memory, more than is available");

    // A 2.4 GB body, really there (a sparse file of zeros), cannot be read into 256 MB.
    const std::string large = dir + "/large.ply";
    const uint64_t splats = 200000000;
    ASSERT_TRUE(scenegen::WriteFile(
        large, "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(splats) +
                   "\nproperty float x\nproperty float y\nproperty float z\nend_header\n"));
    std::filesystem::resize_file(large, std::filesystem::file_size(large) + splats * 12);
    EXPECT_EXIT(ImportUnderAddressLimit(large), ::testing::ExitedWithCode(0),
                "scene of 200000000 splats needs about 2.40 GB of memory, more than is available");
    std::filesystem::remove(large);
#endif
}

} // namespace
