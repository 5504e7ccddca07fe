#include "app/file_replacement.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

const char* const temporarySuffix = ".tmp";

// The pid in "<name>.<pid>.tmp", or 0 when fileName is no temporary of name.
long TemporaryOwner(const std::string& fileName, const std::string& name)
{
    const std::string suffix = temporarySuffix;
    if (fileName.size() <= name.size() + 1 + suffix.size() || fileName.compare(0, name.size(), name) != 0 ||
        fileName[name.size()] != '.' ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
    {
        return 0;
    }
    const std::string digits =
        fileName.substr(name.size() + 1, fileName.size() - name.size() - 1 - suffix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
    {
        return 0;
    }
    return std::stol(digits);
}

bool ProcessExists(long pid)
{
    // EPERM: it runs, as another user.
    return kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// Makes the rename itself durable; a folder that cannot be synced loses nothing but that.
void SyncFolder(const fs::path& folder)
{
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0)
    {
        fsync(fd);
        close(fd);
    }
}

} // namespace

FileReplacement::FileReplacement(const std::string& pathIn)
    : path(pathIn), temporaryPath(pathIn + "." + std::to_string(getpid()) + temporarySuffix)
{
}

FileReplacement::~FileReplacement()
{
    if (!committed)
    {
        Discard();
    }
}

void FileReplacement::RemoveStaleTemporaries(const std::string& path)
{
    const fs::path target(path);
    const std::string name = target.filename().string();
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec))
    {
        const long owner = TemporaryOwner(entry->path().filename().string(), name);
        if (owner > 0 && owner != long(getpid()) && !ProcessExists(owner))
        {
            std::error_code ignored;
            fs::remove(entry->path(), ignored);
        }
    }
}

bool FileReplacement::Open()
{
    RemoveStaleTemporaries(path);
    // A leftover of an earlier save of this process that was cut short.
    std::remove(temporaryPath.c_str());
    file = std::fopen(temporaryPath.c_str(), "wbx");
    if (!file)
    {
        Fail(std::strerror(errno));
        return false;
    }
    return true;
}

bool FileReplacement::Write(const void* bytes, size_t size)
{
    if (!file || !problem.empty())
    {
        return false;
    }
    if (size > 0 && std::fwrite(bytes, 1, size, file) != size)
    {
        Fail(std::strerror(errno));
        return false;
    }
    return true;
}

bool FileReplacement::Commit()
{
    if (!file || !problem.empty())
    {
        Fail("the temporary was never opened");
        Discard();
        return false;
    }
    if (std::fflush(file) != 0 || fsync(fileno(file)) != 0)
    {
        Fail(std::strerror(errno));
    }
    const int closed = std::fclose(file);
    file = nullptr;
    if (closed != 0)
    {
        Fail(std::strerror(errno));
    }
    if (problem.empty())
    {
        // Beside the file, so the rename stays within one filesystem and replaces it at once.
        std::error_code ec;
        fs::rename(temporaryPath, path, ec);
        if (ec)
        {
            Fail(ec.message());
        }
    }
    if (!problem.empty())
    {
        Discard();
        return false;
    }
    committed = true;
    SyncFolder(fs::path(path).parent_path());
    return true;
}

void FileReplacement::Fail(const std::string& reason)
{
    if (problem.empty())
    {
        problem = reason.empty() ? "unknown error" : reason;
    }
}

void FileReplacement::Discard()
{
    if (file)
    {
        std::fclose(file);
        file = nullptr;
    }
    std::remove(temporaryPath.c_str());
}

std::string ReplaceFile(const std::string& path, const void* bytes, size_t size)
{
    FileReplacement replacement(path);
    if (!replacement.Open() || !replacement.Write(bytes, size) || !replacement.Commit())
    {
        return replacement.Problem();
    }
    return "";
}
