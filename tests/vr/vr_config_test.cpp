#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/log.h"
#include "test_paths.h"
#include "tools/scenegen/scene_writer.h"
#include "vr/vr_config.h"

namespace
{

class VrConfigTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::DebugLevel);
        dir = testpaths::ScratchDir("vr_config");
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int savedLevel = 0;
    std::string dir;
};

TEST_F(VrConfigTest, WritesTheExactTextAndReadsItBack)
{
    glm::mat4 shifted(1.0f);
    shifted[3][0] = 2.5f;
    glm::mat4 general;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            general[c][r] = float(c * 4 + r) * -0.37f + 0.001f;
    general[1][2] = 0.123456789f;
    general[2][1] = 1.5e-7f;
    struct Case
    {
        const char* what;
        glm::mat4 m;
        std::string text;
    } cases[] = {
        {"identity", glm::mat4(1.0f),
         "{\n    \"floorMat\": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]\n}"},
        {"translation x", shifted,
         "{\n    \"floorMat\": [[1, 0, 0, 2.5], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]\n}"},
        {"six digits", general,
         "{\n    \"floorMat\": [[0.001, -1.479, -2.959, -4.439], [-0.369, -1.849, 1.5e-07, -4.809], "
         "[-0.739, 0.123457, -3.699, -5.179], [-1.109, -2.589, -4.069, -5.549]]\n}"},
    };
    for (const Case& c : cases)
    {
        const std::string path = dir + "/scene_vr.json";
        VrConfig config;
        config.SetFloorMat(c.m);
        ASSERT_TRUE(config.ExportJson(path)) << c.what;
        EXPECT_EQ(ReadText(path), c.text) << c.what;

        VrConfig readBack;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(readBack.ImportJson(path)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR(readBack.GetFloorMat()[col][row], c.m[col][row],
                            1e-6f * (1 + std::abs(c.m[col][row])))
                    << c.what << " " << col << " " << row;
    }
}

TEST_F(VrConfigTest, ExtraKeysAndLongerArraysAreIgnored)
{
    const std::string path = dir + "/extra_vr.json";
    scenegen::WriteFile(path, R"({"note": "x", "floorMat": [[1, 0, 0, 4, 9], [0, 1, 0, 5], [0, 0, 1, 6], )"
                              R"([0, 0, 0, 1], [7, 7, 7, 7]]})");
    VrConfig config;
    ASSERT_TRUE(config.ImportJson(path));
    EXPECT_EQ(config.GetFloorMat()[3], glm::vec4(4, 5, 6, 1));
}

TEST_F(VrConfigTest, BrokenFilesFailAndLeaveTheMatrixUnchanged)
{
    const std::string rows3 = "[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]";
    struct Case
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "floorMat"},
        {"three rows", R"({"floorMat": [)" + rows3 + "]}"},
        {"short row", R"({"floorMat": [)" + rows3 + ", [0, 0, 1]]}"},
        {"string element", R"({"floorMat": [)" + rows3 + R"(, [0, 0, "0", 1]]})"},
        {"missing key", R"({"floor": [[1]]})"},
        {"root is an array", "[1, 2]"},
        {"comment", "// placement\n{\"floorMat\": [" + rows3 + ", [0, 0, 0, 1]]}"},
        {"number beyond float range", R"({"floorMat": [)" + rows3 + ", [0, 0, 0, 1e39]]}"},
        {"deep nesting", R"({"floorMat": )" + std::string(50000, '[') + std::string(50000, ']') + "}"},
    };
    glm::mat4 original(2.0f);
    original[3] = glm::vec4(1, 2, 3, 1);
    for (const Case& c : cases)
    {
        const std::string path = dir + "/broken_vr.json";
        scenegen::WriteFile(path, c.text);
        VrConfig config;
        config.SetFloorMat(original);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(config.ImportJson(path)) << c.what;
        const std::string logged = testing::internal::GetCapturedStdout();
        EXPECT_EQ(logged.rfind("[ERROR] VrConfig::ImportJson exception: ", 0), 0u)
            << c.what << ": " << logged;
        EXPECT_EQ(config.GetFloorMat(), original) << c.what;
    }
}

TEST_F(VrConfigTest, MissingOrUnwritableFilesFailSilently)
{
    VrConfig config;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(config.ImportJson(dir + "/absent_vr.json"));
    EXPECT_FALSE(config.ExportJson(dir + "/no/such/folder/scene_vr.json"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(config.GetFloorMat(), glm::mat4(1.0f));
}

} // namespace
