// WebpImage: one WebP file decoded into 8-bit RGBA rows through libwebp, for the SOG reader whose
// images hold splat attributes. The size the header states is checked against what the caller
// can use before anything is decoded, so a small file cannot make it allocate a huge image.
// Needs libwebp and app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WebpImage
{
    uint32_t width = 0;
    uint32_t height = 0;
    // width * height pixels of r, g, b, a, row-major from the top left.
    std::vector<uint8_t> rgba;

    uint64_t Pixels() const { return uint64_t(width) * height; }
    const uint8_t* Pixel(uint64_t i) const { return rgba.data() + 4 * i; }
};

// Decodes data (a whole .webp file) into image. Refused with an Error naming name: a file that is
// no WebP, an image of fewer than minPixels or more than maxPixels pixels, and one that does not
// decode. A lossy image is decoded with a Warning: its values are approximations.
bool DecodeWebp(const uint8_t* data, size_t size, uint64_t minPixels, uint64_t maxPixels,
                const std::string& name, WebpImage& image);
