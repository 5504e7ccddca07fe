/*
 * Picks a free numbered name for each screenshot and writes it to the first folder in a list that
 * accepts it. The constructors fix the list and the stem; Write walks the list from its start on
 * each call, gathering a reason for each folder that fails. One counter serves all the folders.
 */
#include "app/screenshot_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/log.h"
#include "gl/png_file.h"

namespace
{

// Names past this are not tried: a folder that full is treated as one that cannot take more.
const int LAST_NUMBER = 99999;

std::string FolderOf(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent and means the current folder.
    return parent.empty() ? "." : parent.string();
}

} // namespace

ScreenshotFiles::ScreenshotFiles(const std::string& scenePath)
    : stem(std::filesystem::path(scenePath).stem().string())
{
    folders.push_back(FolderOf(scenePath));
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
    {
        folders.push_back(home);
    }
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    folders.push_back(ec ? "/tmp" : temp.string());
}

ScreenshotFiles::ScreenshotFiles(std::vector<std::string> foldersIn, std::string stemIn)
    : folders(std::move(foldersIn)), stem(std::move(stemIn))
{
}

std::string ScreenshotFiles::Write(int width, int height, const std::vector<uint8_t>& rgbaBottomUp)
{
    std::string reasons;
    for (const std::string& folder : folders)
    {
        // Starting from EEXIST lets the loop begin, and gives the right reason when the counter is
        // already past the last number.
        int error = EEXIST;
        // Only a taken name leads to the next number; any other error gives up on this folder.
        for (int number = nextNumber; number <= LAST_NUMBER && error == EEXIST; ++number)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "_screenshot_%04d.png", number);
            const std::string path = (std::filesystem::path(folder) / (stem + name)).string();
            // Taken names are passed over before the image is encoded for them; the write itself
            // still never replaces a file that appears meanwhile.
            std::error_code ec;
            // symlink_status looks at the link itself, so a dangling link also counts as a taken
            // name.
            error = std::filesystem::exists(std::filesystem::symlink_status(path, ec))
                        ? EEXIST
                        : WriteRgbaPng(path, width, height, rgbaBottomUp, true);
            if (error == 0)
            {
                // Advances only after a success, so a failed shot uses up no number.
                nextNumber = number + 1;
                if (!reasons.empty())
                {
                    Log::Warning("Could not write the screenshot %s; wrote it to the folder \"%s\" instead\n",
                                 reasons.c_str(), folder.c_str());
                }
                Log::Notice("Screenshot saved to \"%s\"\n", path.c_str());
                return path;
            }
        }
        reasons += std::string(reasons.empty() ? "" : ", nor ") + "into \"" + folder + "\" (" +
                   (error == EEXIST ? "every name is taken" : std::strerror(error)) + ")";
    }
    Log::Error("Could not write the screenshot %s\n", reasons.c_str());
    return "";
}
