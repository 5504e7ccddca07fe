/*
 * Turns a relative asset name into a path that can be opened, and reads text files through that
 * path. AssetPath takes the first component of the name, lets FindAssetFolder pick the first root
 * from AssetSearchRoots that holds it, and joins root and name. The choice is kept in a map for
 * later names in the same folder, so a whole folder comes from one root and files are never mixed
 * from several.
 */
#include "gl/asset_files.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "app/file_access.h"
#include "app/log.h"

#ifndef TRIVELMONT_DATA_FROM_BIN
// Taken relative to the executable's folder: with this default, an executable in /opt/bin gives
// /opt/share/trivelmont once AssetSearchRoots has normalised the path. A build may define another
// value.
#define TRIVELMONT_DATA_FROM_BIN "../share/trivelmont"
#endif

namespace fs = std::filesystem;

namespace
{

// An empty result means the location is unknown; AssetSearchRoots then offers the working
// directory alone.
fs::path ExecutableFolder()
{
    std::error_code ec;
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    // A truncated path is reported as a length equal to the buffer size, so a full buffer counts
    // as failure too.
    if (length == 0 || length >= std::size(buffer))
    {
        return fs::path();
    }
    fs::path exe(std::wstring(buffer, length));
#else
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
    {
        return fs::path();
    }
#endif
    return exe.parent_path();
}

bool IsFolder(const fs::path& path)
{
    // With an error_code, a missing or inaccessible path gives false instead of an exception.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The roots as a message names them: "the working directory (/home/me), /opt/bin, ...".
std::string RootList(const std::vector<std::string>& roots)
{
    std::string list;
    for (const std::string& root : roots)
    {
        std::error_code ec;
        const std::string name =
            root.empty() ? "the working directory (" + fs::current_path(ec).string() + ")" : root;
        list += (list.empty() ? "" : ", ") + name;
    }
    return list;
}

} // namespace

std::vector<std::string> AssetSearchRoots()
{
    std::vector<std::string> roots = {""};
    const fs::path exeFolder = ExecutableFolder();
    if (!exeFolder.empty())
    {
        roots.push_back(exeFolder.string());
        roots.push_back((exeFolder / TRIVELMONT_DATA_FROM_BIN).lexically_normal().string());
    }
    return roots;
}

bool FindAssetFolder(const std::vector<std::string>& roots, const std::string& folder, std::string& rootOut)
{
    for (const std::string& root : roots)
    {
        if (IsFolder(fs::path(root) / folder))
        {
            rootOut = root;
            return true;
        }
    }
    return false;
}

std::string AssetPath(const std::string& fileName)
{
    const fs::path name(fileName);
    if (name.is_absolute() || !name.has_parent_path())
    {
        return fileName;
    }
    // "shader/a/b.glsl" gives "shader": deeper folders are not looked up on their own.
    const std::string folder = name.begin()->string();
    // Looked up once per folder: the answer does not change while the viewer runs.
    static std::map<std::string, std::string> rootOfFolder;
    auto found = rootOfFolder.find(folder);
    if (found == rootOfFolder.end())
    {
        std::string root;
        const std::vector<std::string> roots = AssetSearchRoots();
        if (!FindAssetFolder(roots, folder, root))
        {
            // Every file of it will fail to load: say where it was looked for.
            Log::Error("Asset folder %s/ found nowhere: looked in %s\n", folder.c_str(),
                       RootList(roots).c_str());
        }
        else
        {
            Log::Debug("Asset folder %s/ found in %s\n", folder.c_str(),
                       root.empty() ? "the working directory" : root.c_str());
        }
        // A failed lookup is stored as well, with an empty root. That is also the value for the
        // working directory, so in both cases the name comes back unchanged and the search is not
        // repeated.
        found = rootOfFolder.emplace(folder, root).first;
    }
    return found->second.empty() ? fileName : (fs::path(found->second) / name).string();
}

bool ReadTextFile(const std::string& fileName, std::string& textOut)
{
    const std::string path = AssetPath(fileName);
    const std::string problem = FileReadProblem(path);
    if (!problem.empty())
    {
        Log::Error("Could not read \"%s\": %s\n", path.c_str(), problem.c_str());
        return false;
    }
    std::ifstream file(path);
    if (!file.is_open())
    {
        return false;
    }
    std::ostringstream contents;
    // An empty file puts no characters into the stream, which leaves textOut empty and still
    // counts as success.
    contents << file.rdbuf();
    textOut = contents.str();
    return true;
}
