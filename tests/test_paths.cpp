#include "test_paths.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

namespace testpaths
{

std::string SourceDir()
{
    return TRIVELMONT_SOURCE_DIR;
}
std::string BinaryDir()
{
    return TRIVELMONT_BINARY_DIR;
}

// ctest runs every test case in its own process, several at once: each case gets its own folder
// so that cases of one suite never remove each other's files.
std::string ScratchDir(const std::string& name)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string owner =
        test ? std::string(test->test_suite_name()) + "." + test->name() : "pid" + std::to_string(getpid());
    std::filesystem::path dir = std::filesystem::path(BinaryDir()) / "test-scratch" / owner / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string RealDataDir()
{
    // Beside the source tree, or where TRIVELMONT_TESTDATA says (for a checkout kept elsewhere).
    const char* override = std::getenv("TRIVELMONT_TESTDATA");
    std::filesystem::path dir = override && *override
                                    ? std::filesystem::path(override)
                                    : std::filesystem::path(SourceDir()) / ".." / "shared" / "testdata";
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
    {
        return std::filesystem::canonical(dir).string();
    }
    return "";
}

} // namespace testpaths
