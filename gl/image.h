// Image: an 8-bit PNG file decoded with libpng into tightly packed rows, bottom row first
// (as glTexImage2D wants them), with colour premultiplied by alpha. No GL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Image
{
    enum PixelFormat
    {
        R = 0,   // grey
        RA = 1,  // grey + alpha
        RGB = 2, // RGB
        RGBA = 3 // RGB + alpha
    };

    // Decodes the asset file AssetPath(fileName); false after an error message. Decoding errors
    // raised by libpng (a corrupt or truncated file) are caught and reported too.
    bool Load(const std::string& fileName);

    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat pixelFormat = R;
    // PNG files are taken to hold sRGB-encoded colour; callers may clear it before upload.
    bool srgbEncoded = false;
    std::vector<uint8_t> data;
};

// Bytes per pixel of a pixel format.
int ChannelCount(Image::PixelFormat pixelFormat);
