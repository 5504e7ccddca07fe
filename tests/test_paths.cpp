#include "test_paths.h"

#include <filesystem>

namespace testpaths
{

std::string SourceDir() { return TRIVELMONT_SOURCE_DIR; }
std::string BinaryDir() { return TRIVELMONT_BINARY_DIR; }

std::string ScratchDir(const std::string& name)
{
    std::filesystem::path dir = std::filesystem::path(BinaryDir()) / "test-scratch" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string RealDataDir()
{
    std::filesystem::path dir = std::filesystem::path(SourceDir()) / ".." / "shared" / "testdata";
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
    {
        return std::filesystem::canonical(dir).string();
    }
    return "";
}

} // namespace testpaths
