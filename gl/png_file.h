// Writing an 8-bit RGBA image as a PNG file with libpng: the viewer's screenshots and the headless
// renderer's frames. No GL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes width x height pixels of rgbaBottomUp (tightly packed rows, bottom row first, as glReadPixels
// gives them) to path, through a temporary beside it that takes the name only when complete
// (app/file_replacement.h), so that a writer killed midway leaves no cut file under it. With
// exclusive, an existing file is never replaced (EEXIST). Returns 0 once the file is complete, else
// an errno value (EIO when the encoder failed); nothing is left of a failed file.
int WriteRgbaPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgbaBottomUp,
                 bool exclusive = false);
