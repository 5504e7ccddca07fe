// ScreenshotFiles: where the viewer's screenshots go. Each is "<stem>_screenshot_NNNN.png" (NNNN
// counting up from 0001, never the name of a file that exists) in the scene file's folder, or, where
// that folder cannot take it (read-only, full, gone), in the home folder, else in the temporary
// folder; the log says where it went and why. Each is written through a temporary beside it
// that takes its name only when complete: a viewer killed meanwhile leaves no cut image, only the
// temporary, which the next shot of that name removes. GL-free; writes with gl/png_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ScreenshotFiles
{
  public:
    // The folders for a scene file: its own, $HOME (when set), the temporary folder.
    explicit ScreenshotFiles(const std::string& scenePath);
    // The given folders, tried in order, for names beginning with stem.
    ScreenshotFiles(std::vector<std::string> folders, std::string stem);

    // Writes the image (rows bottom first) as the next free name of the first folder that takes it.
    // Returns the path, after a Notice (and a Warning when it is not beside the scene); "" after an
    // Error naming each folder's reason.
    std::string Write(int width, int height, const std::vector<uint8_t>& rgbaBottomUp);

    const std::vector<std::string>& Folders() const { return folders; }

  private:
    std::vector<std::string> folders;
    std::string stem;
    // The number the next name tries first: counting goes on from the last one written.
    int nextNumber = 1;
};
