// Writes small PNG files with libpng for the image and texture tests: any colour type and
// bit depth, rows given top row first as in the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <png.h>

namespace pngwriter
{

// rows: height rows of raw sample bytes each (16-bit samples big-endian, as PNG stores them).
// A palette image (colour type 3) gets a 256-entry grey palette.
inline bool Write(const std::string& path, uint32_t width, uint32_t height, int colorType, int bitDepth,
                  const std::vector<std::vector<uint8_t>>& rows)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
    {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (colorType == PNG_COLOR_TYPE_PALETTE)
    {
        for (int i = 0; i < 256; i++)
        {
            palette[i].red = palette[i].green = palette[i].blue = (png_byte)i;
        }
        png_set_PLTE(png, info, palette, 1 << bitDepth);
    }
    png_write_info(png, info);
    for (const std::vector<uint8_t>& row : rows)
    {
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return true;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
    {
        return bytes;
    }
    int c;
    while ((c = fgetc(file)) != EOF)
    {
        bytes.push_back((uint8_t)c);
    }
    fclose(file);
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

} // namespace pngwriter
