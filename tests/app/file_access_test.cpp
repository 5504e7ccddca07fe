// FileReadProblem: the reason a loader gives for a path it cannot read, asked without opening
// anything that would block (a FIFO) or read as nothing (a folder).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "app/file_access.h"
#include "app/log.h"
#include "test_paths.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

TEST(FileReadProblem, NamesWhyAPathIsNoReadableFile)
{
    const std::string dir = testpaths::ScratchDir("file_access");
    const std::string file = dir + "/scene.ply";
    const std::string locked = dir + "/locked.ply";
    const std::string fifo = dir + "/pipe.ply";
    ASSERT_TRUE(scenegen::WriteFile(file, "ply\n"));
    ASSERT_TRUE(scenegen::WriteFile(locked, "ply\n"));
    chmod(locked.c_str(), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        std::string path;
        std::string problem;
    } cases[] = {
        {file, ""},
        {dir + "/absent.ply", strerror(ENOENT)},
        {file + "/inside.ply", strerror(ENOTDIR)},
        {dir, "it is a folder"},
        {fifo, "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
        // Root reads whatever the mode says.
        {locked, geteuid() == 0 ? "" : strerror(EACCES)},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FileReadProblem(c.path), c.problem) << c.path;
    }
}

// Optional companion files: nothing there is silent, something unreadable there is an Error.
TEST(FileReadProblem, OptionalFilesAreQuietOnlyWhenAbsent)
{
    const std::string dir = testpaths::ScratchDir("file_access_optional");
    const std::string file = dir + "/cameras.json";
    ASSERT_TRUE(scenegen::WriteFile(file, "[]"));
    const std::string fifo = dir + "/fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        std::string path;
        bool readable;
        std::string logged;
    } cases[] = {
        {file, true, ""},
        {dir + "/absent.json", false, ""},
        {dir, false, "[ERROR] Could not read \"" + dir + "\": it is a folder\n"},
        {fifo, false, "[ERROR] Could not read \"" + fifo + "\": it is not a regular file\n"},
    };
    const int saved = Log::GetLevel();
    Log::SetLevel(Log::DebugLevel);
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(CanReadOptionalFile(c.path), c.readable) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.logged) << c.path;
    }
    Log::SetLevel(saved);
}

} // namespace
