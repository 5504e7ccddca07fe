// FileReplacement: writes a file's new content into a temporary beside it, "<path>.<pid>.tmp",
// checking every write, the flush, the fsync and the close, and renames it over the file only
// then: the file is the old one or the whole new one, whatever fails (a full disk) or kills the
// writer. A symbolic link is written through (the file it names is replaced, the link stays), and
// the new file keeps the old one's permissions. Temporaries of writers that no longer run are removed when
// the next one starts. Used for the placement file, the camera path, PNG files and by the converter; a new
// file that must never replace one (a screenshot) is published by CommitAsNewFile. Needs POSIX (fsync,
// getpid, kill, link).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class FileReplacement
{
  public:
    explicit FileReplacement(const std::string& path);
    // Removes the temporary unless Commit succeeded.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Removes stale temporaries of the file and creates this writer's own; false when it cannot.
    bool Open();
    // Appends bytes to the temporary; false once any step has failed.
    bool Write(const void* bytes, size_t size);
    // Flushes, syncs and closes the temporary and renames it over the file; false (and the
    // temporary removed) when any of that, or an earlier step, failed.
    bool Commit();
    // As Commit, but the temporary takes the file's name only where no file has it (a hard link,
    // which refuses a taken name): false with ErrorNumber() EEXIST when one has. On a filesystem
    // without hard links the name is claimed by creating it exclusively, and the temporary renamed
    // over that claim.
    bool CommitAsNewFile();

    // Why the first failing step failed, in the system's words ("No space left on device"), or "".
    const std::string& Problem() const { return problem; }
    // The errno of the first failing step, 0 when none failed or the failure was no system error.
    int ErrorNumber() const { return errorNumber; }
    const std::string& TemporaryPath() const { return temporaryPath; }

    // Removes the temporaries "<path>.<pid>.tmp" of processes that no longer exist.
    static void RemoveStaleTemporaries(const std::string& path);

  private:
    void Fail(const std::string& reason);
    void FailWith(int error);
    // Flushes, syncs and closes the temporary; false (after Fail) when any of that failed.
    bool Finish();
    // Finish, then the temporary renamed over the file or, without replace, published as new.
    bool Conclude(bool replace);
    // Gives the temporary the file's name without replacing a file; errno when it cannot.
    int PublishAsNew();
    void Discard();

    std::string path;
    std::string temporaryPath;
    FILE* file = nullptr;
    std::string problem;
    int errorNumber = 0;
    bool committed = false;
};

// Replaces the file at path with bytes through a FileReplacement: "" when done, else why not.
std::string ReplaceFile(const std::string& path, const void* bytes, size_t size);
