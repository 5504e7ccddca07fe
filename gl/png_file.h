// Writing an 8-bit RGBA image as a PNG file with libpng: the viewer's screenshots and the headless
// renderer's frames. No GL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes width x height pixels of rgbaBottomUp (tightly packed rows, bottom row first, as glReadPixels
// gives them) to path. With exclusive, an existing file is never replaced (EEXIST). Returns 0 once
// the file is complete, else an errno value (EIO when the encoder failed); a failed file is removed.
int WriteRgbaPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgbaBottomUp,
                 bool exclusive = false);
