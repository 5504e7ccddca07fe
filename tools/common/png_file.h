// Writing 8-bit PNG files with libpng for the asset tools. Rows are given top row first, as
// the file stores them. Header only, so each tool stays one small target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <png.h>

namespace pngfile
{

// colorType: PNG_COLOR_TYPE_GRAY, _GRAY_ALPHA, _RGB or _RGB_ALPHA; pixels holds
// width x height x channels bytes. No time stamp or other varying chunk is written, so the
// same pixels always give the same file.
inline bool Write8(const std::string& path, uint32_t width, uint32_t height, int colorType,
                   const std::vector<uint8_t>& pixels)
{
    const int channels = colorType == PNG_COLOR_TYPE_GRAY         ? 1
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : colorType == PNG_COLOR_TYPE_RGB        ? 3
                                                                  : 4;
    if (pixels.size() != (size_t)width * height * channels)
    {
        fprintf(stderr, "%s: pixel array has the wrong size\n", path.c_str());
        return false;
    }
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
    {
        fprintf(stderr, "cannot create %s\n", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        fprintf(stderr, "libpng failed writing %s\n", path.c_str());
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++)
    {
        png_write_row(png, pixels.data() + (size_t)y * width * channels);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(file) == 0;
}

} // namespace pngfile
