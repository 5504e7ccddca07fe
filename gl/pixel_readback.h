// Reading back what a frame drew: the colour of the bound read framebuffer as 8-bit RGBA, made opaque
// as a window shows it. Needs a current GL context.
#pragma once

#include <cstdint>
#include <vector>

// width x height pixels from the lower-left corner, bottom row first, alpha 255.
std::vector<uint8_t> ReadOpaquePixels(int width, int height);
