// FileReplacement: the file is either the old one or the whole new one, every failing step
// (the last buffered bytes included) is reported in the system's words with the temporary gone,
// and temporaries of writers that ended without finishing are cleared by the next writer.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/file_replacement.h"
#include "test_paths.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

namespace fs = std::filesystem;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
    {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The pid of a process that has ended.
pid_t EndedProcess()
{
    const pid_t child = fork();
    if (child == 0)
    {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST(FileReplacement, ReplacesTheWholeFileAndLeavesNoTemporary)
{
    const std::string folder = testpaths::ScratchDir("file_replacement");
    const std::string path = folder + "/out.bin";
    const std::string big(3 << 20, 'x');
    for (const std::string& text : {std::string("old"), big, std::string()})
    {
        EXPECT_EQ(ReplaceFile(path, text.data(), text.size()), "") << text.size();
        EXPECT_EQ(ReadText(path), text);
        EXPECT_EQ(Entries(folder), std::set<std::string>{"out.bin"});
    }
}

TEST(FileReplacement, FailuresKeepTheOldFileNameTheCauseAndRemoveTheTemporary)
{
    rlimit oldLimit{};
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    struct Case
    {
        const char* what;
        std::function<void(const std::string&folder)> breakIt, repair;
        std::string reason;
    };
    const auto nothing = [](const std::string&) {};
    const Case cases[] = {
        // Below the stdio buffer: only the final flush meets the limit, as a nearly full disk does.
        {"file size limit at the last flush",
         [](const std::string&)
         {
             signal(SIGXFSZ, SIG_IGN);
             rlimit limit{};
             getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = 16;
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         [&oldLimit](const std::string&)
         {
             setrlimit(RLIMIT_FSIZE, &oldLimit);
             signal(SIGXFSZ, SIG_DFL);
         },
         strerror(EFBIG)},
        {"target is a folder",
         [](const std::string& folder)
         {
             fs::remove(folder + "/out.bin");
             fs::create_directories(folder + "/out.bin/inside");
         },
         nothing, strerror(EISDIR)},
    };
    for (const Case& c : cases)
    {
        const std::string folder = testpaths::ScratchDir(std::string("file_replacement_") + c.what);
        const std::string path = folder + "/out.bin";
        scenegen::WriteFile(path, "old text");
        c.breakIt(folder);
        const bool wasFolder = fs::is_directory(path);
        const std::string text(600, 'n');
        const std::string problem = ReplaceFile(path, text.data(), text.size());
        c.repair(folder);
        EXPECT_EQ(problem, c.reason) << c.what;
        EXPECT_EQ(wasFolder ? ReadText(path + "/inside") : ReadText(path), wasFolder ? "" : "old text")
            << c.what;
        EXPECT_EQ(Entries(folder), std::set<std::string>{"out.bin"}) << c.what;
    }

    const std::string missing = testpaths::ScratchDir("file_replacement_missing") + "/no/such/out.bin";
    EXPECT_EQ(ReplaceFile(missing, "x", 1), strerror(ENOENT));
    FileReplacement unopened(missing);
    EXPECT_FALSE(unopened.Write("x", 1));
    EXPECT_FALSE(unopened.Commit());
    EXPECT_NE(unopened.Problem(), "");
}

// A writer killed midway leaves "<name>.<pid>.tmp"; the next one removes those of processes that
// no longer exist and nothing else.
TEST(FileReplacement, TemporariesOfEndedWritersAreRemovedByTheNext)
{
    const std::string folder = testpaths::ScratchDir("file_replacement_stale");
    const std::string ended = std::to_string(EndedProcess());
    const std::string running = std::to_string(getppid());
    const std::set<std::string> kept = {"out.bin",
                                        "out.bin." + running + ".tmp",
                                        "out.bin.abc.tmp",
                                        "out.bin." + ended + ".tmp.keep",
                                        "other.bin." + ended + ".tmp",
                                        "out.bin" + ended + ".tmp"};
    for (const std::string& name : kept)
    {
        scenegen::WriteFile(folder + "/" + name, "left");
    }
    scenegen::WriteFile(folder + "/out.bin." + ended + ".tmp", "half a save");
    const std::string self = folder + "/out.bin." + std::to_string(getpid()) + ".tmp";
    scenegen::WriteFile(self, "an earlier save of this process");

    EXPECT_EQ(ReplaceFile(folder + "/out.bin", "new", 3), "");
    EXPECT_EQ(ReadText(folder + "/out.bin"), "new");
    EXPECT_EQ(Entries(folder), kept);
}

} // namespace
