// Writes an 8-bit RGBA image as a PNG file, for the simulated runtime's eye captures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xrsim
{
// `rgba` holds width * height pixels, top row first. False (and nothing left behind) on failure.
bool WritePngRgba(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);
} // namespace xrsim
