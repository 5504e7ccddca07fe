#include "app/file_replacement.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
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

// What link(2) says where the filesystem has no hard links.
bool NoHardLinks(int error)
{
    switch (error)
    {
    case EPERM:
    case ENOSYS:
    case EOPNOTSUPP:
        return true;
    default:
        return error == ENOTSUP;
    }
}

// Where a symbolic link at path leads (through a chain of them), as a shell's ">" writes: renaming
// over the link itself would leave the file it names stale and the link gone.
std::string FollowLinks(const std::string& path)
{
    fs::path at(path);
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops)
    {
        const fs::path target = fs::read_symlink(at, ec);
        if (ec)
        {
            break;
        }
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at.string();
}

} // namespace

FileReplacement::FileReplacement(const std::string& pathIn)
    : path(FollowLinks(pathIn)), temporaryPath(path + "." + std::to_string(getpid()) + temporarySuffix)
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
        FailWith(errno);
        return false;
    }
    // The replacement keeps the file's permissions: a private file stays private.
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    {
        fchmod(fileno(file), existing.st_mode & 07777);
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
        FailWith(errno);
        return false;
    }
    return true;
}

bool FileReplacement::Finish()
{
    if (!file || !problem.empty())
    {
        Fail("the temporary was never opened");
        return false;
    }
    if (std::fflush(file) != 0 || fsync(fileno(file)) != 0)
    {
        FailWith(errno);
    }
    const int closed = std::fclose(file);
    file = nullptr;
    if (closed != 0)
    {
        FailWith(errno);
    }
    return problem.empty();
}

bool FileReplacement::Commit()
{
    return Conclude(true);
}

bool FileReplacement::CommitAsNewFile()
{
    return Conclude(false);
}

bool FileReplacement::Conclude(bool replace)
{
    if (Finish())
    {
        int error = 0;
        if (!replace)
        {
            error = PublishAsNew();
        }
        else if (std::rename(temporaryPath.c_str(), path.c_str()) != 0)
        {
            // Beside the file, so the rename stays within one filesystem and replaces it at once.
            error = errno;
        }
        if (error != 0)
        {
            FailWith(error);
        }
    }
    if (!problem.empty())
    {
        Discard();
        return false;
    }
    committed = true;
    if (!replace)
    {
        // The file is a second name of the temporary.
        std::remove(temporaryPath.c_str());
    }
    SyncFolder(fs::path(path).parent_path());
    return true;
}

int FileReplacement::PublishAsNew()
{
    if (link(temporaryPath.c_str(), path.c_str()) == 0)
    {
        return 0;
    }
    const int error = errno;
    if (!NoHardLinks(error))
    {
        return error;
    }
    // No hard links here (FAT, some network filesystems): claim the name, then fill it at once.
    const int claim = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (claim < 0)
    {
        return errno;
    }
    close(claim);
    if (std::rename(temporaryPath.c_str(), path.c_str()) != 0)
    {
        const int renameError = errno;
        std::remove(path.c_str());
        return renameError;
    }
    return 0;
}

void FileReplacement::Fail(const std::string& reason)
{
    if (problem.empty())
    {
        problem = reason.empty() ? "unknown error" : reason;
    }
}

void FileReplacement::FailWith(int error)
{
    if (problem.empty())
    {
        errorNumber = error;
    }
    Fail(std::strerror(error));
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
