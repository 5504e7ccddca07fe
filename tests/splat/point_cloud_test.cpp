/*
 * Writes small PLY files to a scratch directory, imports them with PointCloud::ImportPly and
 * checks the returned bool, the stored points and the exact text on stdout. The fixture sets the
 * log level to debug, so an empty capture rules out debug output as well as errors. Tests that
 * need a file share one helper, which writes it first and captures only the import. Expected
 * messages contain the path, so they are built from the same scratch directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/log.h"
#include "splat/point_cloud.h"
#include "test_paths.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

class PointCloudTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The level belongs to Log, not to the fixture, so it is kept here and put back in
        // TearDown; otherwise later tests would log at debug level.
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::DebugLevel);
        dir = testpaths::ScratchDir("point_cloud");
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    // Returns what the import printed and hands its outcome back through result, so one call can
    // check both.
    std::string ImportLogged(PointCloud& cloud, const std::string& name, const std::string& bytes,
                             bool& result)
    {
        const std::string path = dir + "/" + name;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions
        // returning void.
        EXPECT_TRUE(scenegen::WriteFile(path, bytes));
        testing::internal::CaptureStdout();
        result = cloud.ImportPly(path);
        return testing::internal::GetCapturedStdout();
    }

    int savedLevel = 0;
    std::string dir;
};

std::vector<float> Position(const PointRecord& p)
{
    return {p.position[0], p.position[1], p.position[2]};
}
// Widened to int so that a mismatch prints as numbers, not characters.
std::vector<int> Color(const PointRecord& p)
{
    return {p.color[0], p.color[1], p.color[2]};
}

TEST_F(PointCloudTest, FloatAndDoublePositionsWithByteColours)
{
    scenegen::SfmPoints points;
    // 0.1f and 1e-3f have no exact binary form, yet exact comparison holds in both passes: a float
    // stored as a double converts back unchanged.
    points.positions = {{1.5f, -2, 3}, {0.1f, 1e-3f, 1e6f}};
    points.colors = {{0, 128, 255}, {7, 8, 9}};
    for (bool doubles : {false, true})
    {
        points.doublePositions = doubles;
        PointCloud cloud;
        bool result = false;
        EXPECT_EQ(ImportLogged(cloud, "input.ply", scenegen::SfmPlyBytes(points), result), "");
        ASSERT_TRUE(result);
        ASSERT_EQ(cloud.GetPoints().size(), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            const PointRecord& p = cloud.GetPoints()[i];
            EXPECT_EQ(Position(p), (std::vector<float>{points.positions[i].x, points.positions[i].y,
                                                       points.positions[i].z}));
            EXPECT_EQ(Color(p),
                      (std::vector<int>{points.colors[i].r, points.colors[i].g, points.colors[i].b}));
        }
    }
}

TEST_F(PointCloudTest, MissingPropertiesLogOnceAndReadZero)
{
    // One record per case. A missing red drops green and blue too, giving {0, 0, 0}, while a
    // missing blue keeps {4, 5} and zeroes only the last channel.
    struct Case
    {
        const char* what;
        std::vector<scenegen::PlyColumn> columns;
        const char* message;
        std::vector<float> position;
        std::vector<int> color;
    } cases[] = {
        {"no colour",
         {{"x", "float", {1}}, {"y", "float", {2}}, {"z", "float", {3}}},
         "missing color property",
         {1, 2, 3},
         {0, 0, 0}},
        {"red missing",
         {{"x", "float", {1}},
          {"y", "float", {2}},
          {"z", "float", {3}},
          {"green", "uchar", {5}},
          {"blue", "uchar", {6}}},
         "missing color property",
         {1, 2, 3},
         {0, 0, 0}},
        {"blue missing",
         {{"x", "float", {1}},
          {"y", "float", {2}},
          {"z", "float", {3}},
          {"red", "uchar", {4}},
          {"green", "uchar", {5}}},
         "missing color property",
         {1, 2, 3},
         {4, 5, 0}},
    };
    for (const Case& c : cases)
    {
        PointCloud cloud;
        bool result = false;
        const std::string logged = ImportLogged(cloud, "p.ply", scenegen::BuildPly(c.columns), result);
        ASSERT_TRUE(result) << c.what;
        // Comparing the whole capture also proves that the message appears once and nothing
        // follows it.
        EXPECT_EQ(logged, "[ERROR] Error parsing ply file \"" + dir + "/p.ply\", " + c.message + "\n")
            << c.what;
        EXPECT_EQ(Position(cloud.GetPoints().at(0)), c.position) << c.what;
        EXPECT_EQ(Color(cloud.GetPoints().at(0)), c.color) << c.what;
    }
}

// Points without any one coordinate would all sit at the origin: the import fails, saying so.
TEST_F(PointCloudTest, MissingPositionFailsTheImport)
{
    for (const char* missing : {"x", "y", "z"})
    {
        std::vector<scenegen::PlyColumn> columns;
        // The names are compared as std::string, since comparing two const char* would compare
        // addresses.
        for (const char* name : {"x", "y", "z", "red", "green", "blue"})
            if (std::string(name) != missing)
                columns.push_back({name, "uchar", {4}});
        PointCloud cloud;
        // Starts true, so the EXPECT_FALSE below can only pass if the import reported failure.
        bool result = true;
        EXPECT_EQ(ImportLogged(cloud, "p.ply", scenegen::BuildPly(columns), result),
                  "[ERROR] Error parsing ply file \"" + dir + "/p.ply\", missing position property\n")
            << missing;
        EXPECT_FALSE(result) << missing;
        EXPECT_TRUE(cloud.GetPoints().empty()) << missing;
    }
}

// Positions of mixed or other types and wider colour channels convert from their declared type.
TEST_F(PointCloudTest, OtherTypesConvert)
{
    const std::vector<scenegen::PlyColumn> columns = {
        {"x", "double", {0.5, 1}},  {"y", "float", {-2, 2}},           {"z", "short", {-7, 7}},
        {"red", "float", {0.5, 2}}, {"green", "ushort", {65535, 257}}, {"blue", "int", {-5, 300}}};
    PointCloud cloud;
    bool result = false;
    EXPECT_EQ(ImportLogged(cloud, "mixed.ply", scenegen::BuildPly(columns), result), "");
    ASSERT_TRUE(result);
    EXPECT_EQ(Position(cloud.GetPoints().at(0)), (std::vector<float>{0.5f, -2, -7}));
    // Float colours count as fractions: 0.5 * 255 = 127.5 rounds to 128. The ushort maximum 65535
    // scales to 255, and the int -5 clamps to 0.
    EXPECT_EQ(Color(cloud.GetPoints().at(0)), (std::vector<int>{128, 255, 0}));
    // Float 2 clamps to 255, ushort 257 scales to 1 (65535 / 257 = 255), and int 300 clamps to
    // 255.
    EXPECT_EQ(Color(cloud.GetPoints().at(1)), (std::vector<int>{255, 1, 255}));
}

TEST_F(PointCloudTest, FailuresLogTheirMessages)
{
    PointCloud cloud;
    const std::string missing = dir + "/none.ply";
    // Captures by hand, because ImportLogged would create the file that has to be absent.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(cloud.ImportPly(missing));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] failed to open \"" + missing + "\": No such file or directory\n");

    bool result = true;
    // The header stops after its format line, so the two expected messages show that the format is
    // rejected before the missing rest matters.
    EXPECT_EQ(ImportLogged(cloud, "big.ply", "ply\nformat binary_big_endian 1.0\n", result),
              "[ERROR] Unsupported ply file, \"format binary_big_endian 1.0\": only binary_little_endian "
              "supported\n"
              "[ERROR] Error parsing ply file \"" +
                  dir + "/big.ply\"\n");
    EXPECT_FALSE(result);
}

} // namespace
