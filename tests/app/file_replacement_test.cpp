// FileReplacement: the file is either the old one or the whole new one, a failing write is
// reported in the system's words with the temporary gone, and temporaries of writers that ended
// without finishing are cleared by the next writer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/file_replacement.h"
#include "file_size_limit.h"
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

// A private file stays private, and a link named as the file (a dotfiles folder, say) keeps
// leading to it: the file it names gets the content, not a new file in the link's place.
TEST(FileReplacement, KeepsTheFilesPermissionsAndWritesThroughLinks)
{
    const std::string folder = testpaths::ScratchDir("file_replacement_keep");
    const std::string target = folder + "/real.json";
    ASSERT_EQ(ReplaceFile(target, "old", 3), "");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    fs::create_symlink("real.json", folder + "/link.json");
    fs::create_symlink(folder + "/link.json", folder + "/link_to_link.json");

    for (const char* name : {"/real.json", "/link.json", "/link_to_link.json"})
    {
        const std::string text = std::string("new through ") + name;
        ASSERT_EQ(ReplaceFile(folder + name, text.data(), text.size()), "") << name;
        EXPECT_EQ(ReadText(target), text) << name;
        EXPECT_TRUE(fs::is_symlink(folder + "/link.json")) << name;
        EXPECT_TRUE(fs::is_symlink(folder + "/link_to_link.json")) << name;
        struct stat written;
        ASSERT_EQ(stat(target.c_str(), &written), 0);
        EXPECT_EQ(written.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(Entries(folder), (std::set<std::string>{"real.json", "link.json", "link_to_link.json"}));
}

// The placement file's tests hold the small writes and the failed rename; this one the failure
// in the middle of a write larger than the stdio buffer, and a writer that never opened.
TEST(FileReplacement, AFailedWriteKeepsTheOldFileAndRemovesTheTemporary)
{
    const std::string folder = testpaths::ScratchDir("file_replacement_fail");
    const std::string path = folder + "/out.bin";
    scenegen::WriteFile(path, "old text");
    const std::string text(1 << 20, 'n');
    std::string problem;
    {
        FileSizeLimit limit(100000);
        FileReplacement replacement(path);
        EXPECT_TRUE(replacement.Open());
        EXPECT_FALSE(replacement.Write(text.data(), text.size()));
        EXPECT_FALSE(replacement.Write("more", 4)) << "nothing is written after a failure";
        EXPECT_FALSE(replacement.Commit());
        problem = replacement.Problem();
    }
    EXPECT_EQ(problem, strerror(EFBIG));
    EXPECT_EQ(ReadText(path), "old text");
    EXPECT_EQ(Entries(folder), std::set<std::string>{"out.bin"});

    const std::string missing = folder + "/no/such/out.bin";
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
