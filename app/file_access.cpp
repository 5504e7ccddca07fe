/*
 * Judges whether a path can be read before a loader touches it, and measures a scene on disk. The
 * verdict of FileReadProblem is a text, empty for a readable file; OpenToRead and
 * CanReadOptionalFile both act on it and differ in which failures they log.
 */
#include "app/file_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/log.h"

std::string FileReadProblem(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A missing path ends here too, so the later tests only see something that exists.
    if (ec)
    {
        return ec.message();
    }
    if (std::filesystem::is_directory(status))
    {
        return "it is a folder";
    }
    if (!std::filesystem::is_regular_file(status))
    {
        return "it is not a regular file";
    }
    // The status says nothing of the permission to read.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        return std::strerror(errno);
    }
    std::fclose(file);
    return "";
}

bool OpenToRead(const std::string& path, std::ifstream& file)
{
    const std::string problem = FileReadProblem(path);
    if (!problem.empty())
    {
        Log::Error("failed to open \"%s\": %s\n", path.c_str(), problem.c_str());
        return false;
    }
    file.open(path, std::ios::binary);
    // The probe closed its own handle, and the file can change before this second opening, so the
    // result is checked again.
    if (!file.is_open())
    {
        Log::Error("failed to open \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool CanReadOptionalFile(const std::string& path)
{
    const std::string problem = FileReadProblem(path);
    if (problem.empty())
    {
        return true;
    }
    std::error_code ec;
    // symlink_status does not follow links: a dangling link counts as present and is logged,
    // although FileReadProblem finds no file behind it.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
    {
        Log::Error("Could not read \"%s\": %s\n", path.c_str(), problem.c_str());
    }
    return false;
}

long long SceneBytesOnDisk(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
    {
        long long total = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error))
        {
            total += entry.is_regular_file(error) ? (long long)entry.file_size(error) : 0;
        }
        return total;
    }
    // A missing path is no directory either, so it arrives here and gives -1, while an empty
    // folder gives 0.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? -1 : (long long)size;
}
