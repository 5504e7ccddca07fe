// ScreenshotFiles and WriteRgbaPng: the image as written, a new name every time, no cut image
// where the writer died midway, and the fallback folders where the scene's folder cannot take it.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/log.h"
#include "app/screenshot_files.h"
#include "gl/image.h"
#include "gl/png_file.h"
#include "test_paths.h"

namespace
{

// 3 x 2 pixels, bottom row first, every pixel different.
std::vector<uint8_t> Pixels(uint8_t tint)
{
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 6; ++i)
    {
        rgba.insert(rgba.end(), {uint8_t(40 * i), uint8_t(255 - 30 * i), tint, 255});
    }
    return rgba;
}

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ScreenshotFilesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::WarningLevel);
        dir = testpaths::ScratchDir("screenshot_files");
    }
    void TearDown() override { Log::SetLevel(savedLevel); }
    int savedLevel = 0;
    std::string dir;
};

TEST_F(ScreenshotFilesTest, WritesTheImageTopRowFirstAndNeverReplacesAFile)
{
    const std::string path = dir + "/image.png";
    ASSERT_EQ(WriteRgbaPng(path, 3, 2, Pixels(7)), 0);
    Image image;
    ASSERT_TRUE(image.Load(path));
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    ASSERT_EQ(image.pixelFormat, Image::RGBA);
    // Image keeps rows bottom first, as they were given.
    EXPECT_EQ(image.data, Pixels(7));

    const std::string before = Bytes(path);
    EXPECT_EQ(WriteRgbaPng(path, 3, 2, Pixels(9), true), EEXIST);
    EXPECT_EQ(Bytes(path), before);
    EXPECT_EQ(WriteRgbaPng(dir + "/absent/image.png", 3, 2, Pixels(9)), ENOENT);
    EXPECT_EQ(WriteRgbaPng(dir + "/short.png", 3, 2, std::vector<uint8_t>(20)), EINVAL);
    EXPECT_FALSE(std::filesystem::exists(dir + "/short.png"));
}

// A viewer that dies in the middle of a shot (here of its file size limit's SIGXFSZ, which ends a
// process as a kill does, at a known byte) leaves no cut image under the shot's name, only its
// temporary; the next shot takes the name and removes the temporary.
TEST_F(ScreenshotFilesTest, AShotCutShortByTheWritersDeathLeavesOnlyItsTemporary)
{
    const std::string folder = dir + "/killed";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/scene_screenshot_0001.png";
    // Pixels that deflate cannot shrink below the limit.
    std::vector<uint8_t> noise(64 * 64 * 4);
    uint32_t state = 12345u;
    for (uint8_t& value : noise)
    {
        state = state * 1664525u + 1013904223u;
        value = uint8_t(state >> 24);
    }
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        WriteRgbaPng(path, 64, 64, noise, true);
        _exit(0); // not reached: the write past the limit ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    const std::string temporary = path + "." + std::to_string(writer) + ".tmp";
    EXPECT_FALSE(std::filesystem::exists(path)) << "a cut image under the shot's name";
    EXPECT_TRUE(std::filesystem::exists(temporary));

    testing::internal::CaptureStdout();
    EXPECT_EQ(ScreenshotFiles({folder}, "scene").Write(3, 2, Pixels(6)), path);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(temporary));
    Image image;
    ASSERT_TRUE(image.Load(path));
    EXPECT_EQ(image.data, Pixels(6));
}

TEST_F(ScreenshotFilesTest, EveryShotGetsTheNextFreeNameBesideTheScene)
{
    const std::string scene = dir + "/scene/point_cloud.ply";
    std::filesystem::create_directories(dir + "/scene");
    std::ofstream(scene) << "ply";
    // Someone else's file with the name the second shot would take.
    const std::string taken = dir + "/scene/point_cloud_screenshot_0002.png";
    std::ofstream(taken) << "not ours";

    ScreenshotFiles files(scene);
    ASSERT_GE(files.Folders().size(), 2u);
    EXPECT_EQ(files.Folders()[0], dir + "/scene");
    std::vector<std::string> written;
    for (uint8_t tint : {1, 2, 3})
    {
        testing::internal::CaptureStdout();
        written.push_back(files.Write(3, 2, Pixels(tint)));
        const std::string logged = testing::internal::GetCapturedStdout();
        EXPECT_EQ(logged, "[NOTICE] Screenshot saved to \"" + written.back() + "\"\n");
    }
    EXPECT_EQ(written, (std::vector<std::string>{dir + "/scene/point_cloud_screenshot_0001.png",
                                                 dir + "/scene/point_cloud_screenshot_0003.png",
                                                 dir + "/scene/point_cloud_screenshot_0004.png"}));
    EXPECT_EQ(Bytes(taken), "not ours");
    Image third;
    ASSERT_TRUE(third.Load(written[2]));
    EXPECT_EQ(third.data, Pixels(3));

    // A new session beside the same scene does not overwrite the earlier shots either.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ScreenshotFiles(scene).Write(3, 2, Pixels(4)), dir + "/scene/point_cloud_screenshot_0005.png");
    testing::internal::GetCapturedStdout();
}

TEST_F(ScreenshotFilesTest, FallsBackToTheNextFolderThatTakesItAndSaysWhy)
{
    // Folders no one can write into, root included: one that does not exist, a file posing as one.
    const std::string gone = dir + "/gone";
    const std::string file = dir + "/file";
    std::ofstream(file) << "x";
    const std::string fallback = dir + "/fallback";
    std::filesystem::create_directories(fallback);

    ScreenshotFiles files({gone, file, fallback}, "scene");
    testing::internal::CaptureStdout();
    const std::string path = files.Write(3, 2, Pixels(5));
    const std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_EQ(path, fallback + "/scene_screenshot_0001.png");
    EXPECT_EQ(logged, "[WARNING] Could not write the screenshot into \"" + gone + "\" (" +
                          std::strerror(ENOENT) + "), nor into \"" + file + "\" (" + std::strerror(ENOTDIR) +
                          "); wrote it to the folder \"" + fallback +
                          "\" instead\n[NOTICE] Screenshot saved to \"" + path + "\"\n");

    ScreenshotFiles none({gone, file}, "scene");
    testing::internal::CaptureStdout();
    EXPECT_EQ(none.Write(3, 2, Pixels(5)), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] Could not write the screenshot into \"" + gone + "\" (" + std::strerror(ENOENT) +
                  "), nor into \"" + file + "\" (" + std::strerror(ENOTDIR) + ")\n");
}

} // namespace
