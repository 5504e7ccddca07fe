/*
 * Checks how VrConfig saves and loads a floor matrix as JSON: the exact text, a bit-exact round
 * trip, and the rejection of files or matrices that cannot describe a floor. Tests write a file
 * into a scratch folder, call ImportJson or ExportJson, and capture standard output, because the
 * log line is part of the expected behaviour. A failed load must leave the matrix as it was, and a
 * failed save must leave the old file as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/log.h"
#include "file_size_limit.h"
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
        // The lowest level in use here, so that an empty capture means nothing was logged, not
        // that a line was filtered out.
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
    // glm indexes by column first and the file holds rows, so [3][0] is column 3, row 0 and comes
    // out as the last number of the first row.
    shifted[3][0] = 2.5f;
    glm::mat4 digits(1.0f);
    digits[0][0] = 1234.5678f; // six digits would write 1234.57
    digits[1][1] = 0.123456789f;
    digits[2][2] = 3.14159265f;
    // Column 0, row 1: this lands at the start of the second row as 1.5e-07, which catches a
    // transposed writer.
    digits[0][1] = 1.5e-7f;
    // Negative zero must keep its sign, so it is written as -0.0 while plain zero is written as 0.
    digits[1][0] = -0.0f;
    digits[3][0] = 0.1f;
    digits[3][1] = -2.5e-5f;
    // Equals 262144, a whole number, which is written without a fraction or exponent.
    digits[3][2] = 16777216.0f / 64.0f;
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
        {"fewest digits that read back", digits,
         "{\n    \"floorMat\": [[1234.5677, -0.0, 0, 0.1], [1.5e-07, 0.12345679, 0, -2.5e-05], "
         "[0, 0, 3.1415927, 262144], [0, 0, 0, 1]]\n}"},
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
        // Compares bytes because == treats -0.0 and 0.0 as equal and would miss a lost sign.
        EXPECT_EQ(memcmp(&readBack.GetFloorMat(), &c.m, sizeof(glm::mat4)), 0) << c.what;
    }
}

TEST_F(VrConfigTest, PlacementsAtTheBoundsAreRead)
{
    // Axis lengths of 0.001 and 1000 and an offset of 1e6 are still accepted. The second matrix
    // also turns the floor a quarter turn about x, so its y and z diagonal entries are zero
    // although no axis is flat.
    const char* texts[] = {
        R"({"floorMat": [[0.001, 0, 0, 999], [0, 0.001, 0, -999], [0, 0, 0.001, 0], [0, 0, 0, 1]]})",
        R"({"floorMat": [[1000, 0, 0, 1e6], [0, 0, -1000, 0], [0, 1000, 0, 0], [0, 0, 0, 1]]})",
    };
    for (const char* text : texts)
    {
        const std::string path = dir + "/bounds_vr.json";
        scenegen::WriteFile(path, text);
        VrConfig config;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(config.ImportJson(path)) << text;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << text;
    }
}

TEST_F(VrConfigTest, ExtraKeysAndLongerArraysAreIgnored)
{
    const std::string path = dir + "/extra_vr.json";
    // The fifth number of the first row and the whole fifth row are dropped; the fourth numbers 4,
    // 5 and 6 become the translation column.
    scenegen::WriteFile(path, R"({"note": "x", "floorMat": [[1, 0, 0, 4, 9], [0, 1, 0, 5], [0, 0, 1, 6], )"
                              R"([0, 0, 0, 1], [7, 7, 7, 7]]})");
    VrConfig config;
    ASSERT_TRUE(config.ImportJson(path));
    EXPECT_EQ(config.GetFloorMat()[3], glm::vec4(4, 5, 6, 1));
}

TEST_F(VrConfigTest, BrokenFilesFailAndLeaveTheMatrixUnchanged)
{
    // Three valid rows, so the cases built on them fail only through what is done to the fourth
    // row or around the matrix.
    const std::string rows3 = "[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]";
    // The first group fails while parsing or converting, the second on the values themselves. For
    // example, 1e39 does not fit a float, whereas 3e38 does and is refused as a position.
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
        // Parsed, but nothing a floor can be.
        {"all zeros", R"({"floorMat": [[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]})"},
        {"zero scale", R"({"floorMat": [[0, 0, 0, 1], [0, 0, 0, 2], [0, 0, 0, 3], [0, 0, 0, 1]]})"},
        {"flat y axis", R"({"floorMat": [[1, 0, 0, 0], [0, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})"},
        {"scaled by 1e30",
         R"({"floorMat": [[1e30, 0, 0, 0], [0, 1e30, 0, 0], [0, 0, 1e30, 0], [0, 0, 0, 1]]})"},
        {"scaled by 1e-30",
         R"({"floorMat": [[1e-30, 0, 0, 0], [0, 1e-30, 0, 0], [0, 0, 1e-30, 0], [0, 0, 0, 1]]})"},
        {"far beyond any scene",
         R"({"floorMat": [[1, 0, 0, 3e38], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})"},
    };
    // Differs from the identity a new VrConfig holds, so resetting the matrix on failure would be
    // noticed as well as a partial overwrite.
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
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(logged.rfind("[ERROR] VrConfig::ImportJson exception: ", 0), 0u)
            << c.what << ": " << logged;
        EXPECT_EQ(config.GetFloorMat(), original) << c.what;
    }
}

// A placement read back is the matrix that was saved, to the bit, whatever its digits.
TEST_F(VrConfigTest, SaveThenLoadIsBitExact)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-20, 10);
    const std::string path = dir + "/scene_vr.json";
    for (int i = 0; i < 40; i++)
    {
        // Rotation-like axes with any scale a scene has, and any position.
        glm::mat4 m(1.0f);
        for (int c = 0; c < 3; c++)
        {
            // The integer division turns -20..10 into -5..2, so the scale runs from about 0.5/32 =
            // 0.016 up to 1.5*4 = 6.
            const float scale = std::ldexp(1.0f + 0.5f * unit(random), exponent(random) / 4);
            for (int r = 0; r < 3; r++)
            {
                // The noise is at most 0.3 of the scale, so the diagonal stays at 0.7 of it or
                // more and no axis comes near the 0.001 length that import still accepts.
                m[c][r] = (c == r ? scale : 0.0f) + 0.3f * scale * unit(random);
            }
            // Positions stay within 2^10 = 1024, far below the accepted 1e6, while small exponents
            // yield values that need many digits.
            m[3][c] = std::ldexp(unit(random), exponent(random));
        }
        m[0][2] = -0.0f;
        VrConfig config;
        config.SetFloorMat(m);
        ASSERT_TRUE(config.ExportJson(path)) << i;
        VrConfig readBack;
        ASSERT_TRUE(readBack.ImportJson(path)) << i << "\n" << ReadText(path);
        EXPECT_EQ(memcmp(&readBack.GetFloorMat(), &m, sizeof(glm::mat4)), 0) << ReadText(path);
    }
}

// Standard output of fn through a pipe: a file size limit does not apply to pipes, as it would
// to the file that gtest captures into.
std::string CaptureThroughPipe(const std::function<void()>& fn)
{
    // fn finishes before anything is read, so its output has to fit in the pipe's buffer; more
    // would block the write forever.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Sends text already buffered to the real output; otherwise it would end up in the pipe and in
    // the result. The second flush pushes fn's own text into the pipe before descriptor 1 is
    // restored.
    fflush(stdout);
    const int saved = dup(1);
    dup2(fds[1], 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // The last write end must be closed before reading, or read would wait for more data instead
    // of returning 0 at the end.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
    {
        text.append(buffer, size_t(n));
    }
    close(fds[0]);
    return text;
}

// Every way a save can fail leaves the old file as it was, logs the file and the reason, and
// leaves no temporary behind.
TEST_F(VrConfigTest, FailedSavesKeepTheOldFile)
{
    const std::string oldText =
        "{\n    \"floorMat\": [[1, 0, 0, 7], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]\n}";
    glm::mat4 moved(1.0f);
    moved[3] = glm::vec4(1.0f, 2.0f, 3.0f, 1.0f);
    glm::mat4 flat(1.0f);
    flat[1] = glm::vec4(0.0f); // a zero-scale floor: its inverse is infinite
    glm::mat4 nan(1.0f);
    nan[3][0] = NAN;

    struct Case
    {
        const char* what;
        glm::mat4 m;
        // breakIt runs after the old file is written, and repair runs before the checks, so a file
        // size limit does not affect them.
        std::function<void(const std::string&folder)> breakIt, repair;
        std::string reason;
    };
    const auto nothing = [](const std::string&) {};
    // Lives outside the table because breakIt sets it and repair clears it, both through a
    // reference.
    std::unique_ptr<FileSizeLimit> sizeLimit;
    const Case cases[] = {
        {"write error (file size limit)", moved,
         [&](const std::string&) { sizeLimit.reset(new FileSizeLimit(16)); },
         [&](const std::string&) { sizeLimit.reset(); }, strerror(EFBIG)},
        {"target is a folder", moved,
         [](const std::string& folder)
         {
             // The file has to go first, since a folder cannot be created over it. The inner
             // folder lets the test see that the target's contents survived.
             std::filesystem::remove(folder + "/scene_vr.json");
             std::filesystem::create_directories(folder + "/scene_vr.json/inside");
         },
         nothing, "Is a directory"},
        {"zero scale", flat, nothing, nothing, "unusable"},
        {"not finite", nan, nothing, nothing, "unusable"},
    };
    for (const Case& c : cases)
    {
        const std::string folder = testpaths::ScratchDir(std::string("vr_config_fail_") + c.what);
        const std::string path = folder + "/scene_vr.json";
        scenegen::WriteFile(path, oldText);
        // Taken before the failing save, so a rewrite can show up even if the text came out the
        // same.
        const auto before = std::filesystem::last_write_time(path);
        c.breakIt(folder);
        const bool wasFolder = std::filesystem::is_directory(path);

        VrConfig config;
        config.SetFloorMat(c.m);
        // Starts true, so only the result of ExportJson can make the check below pass.
        bool ok = true;
        const std::string logged = CaptureThroughPipe([&]() { ok = config.ExportJson(path); });
        c.repair(folder);

        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(logged.rfind("[ERROR] ", 0), 0u) << c.what << ": " << logged;
        EXPECT_NE(logged.find("\"" + path + "\""), std::string::npos) << c.what << ": " << logged;
        EXPECT_NE(logged.find(c.reason), std::string::npos) << c.what << ": " << logged;
        // A failed save must not report success as well.
        EXPECT_EQ(logged.find("Wrote"), std::string::npos) << c.what;
        if (wasFolder)
        {
            EXPECT_TRUE(std::filesystem::is_directory(path + "/inside")) << c.what;
        }
        else
        {
            EXPECT_EQ(ReadText(path), oldText) << c.what;
            EXPECT_EQ(std::filesystem::last_write_time(path), before) << c.what;
        }
        // Lists the folder after the failure; a leftover temporary would appear as a second entry
        // whatever its name.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{"scene_vr.json"}) << c.what;
    }
}

TEST_F(VrConfigTest, MissingFileReadsSilentlyAndAMissingFolderIsAnError)
{
    VrConfig config;
    testing::internal::CaptureStdout();
    // An absent file returns false without a log line, unlike a broken one, which logs an error.
    EXPECT_FALSE(config.ImportJson(dir + "/absent_vr.json"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The parent folders do not exist and ExportJson does not create them, so the save fails with
    // ENOENT.
    const std::string path = dir + "/no/such/folder/scene_vr.json";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(config.ExportJson(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] Could not write \"" + path + "\": " + strerror(ENOENT) + "\n");
    EXPECT_EQ(config.GetFloorMat(), glm::mat4(1.0f));
}

} // namespace
