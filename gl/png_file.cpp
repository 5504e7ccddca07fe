#include "gl/png_file.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>

#include <png.h>
#include <zlib.h>

namespace
{

// Kept free of C++ objects with destructors: an encoder error longjmps back into the setjmp here.
bool Encode(FILE* file, int width, int height, const uint8_t* rgbaBottomUp)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // A screenshot is written between two frames and a path renders hundreds: the fastest deflate
    // level encodes a view two to three times faster than the default for files 15-35% larger.
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = height - 1; row >= 0; --row)
    {
        png_write_row(png, rgbaBottomUp + size_t(row) * size_t(width) * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

int WriteRgbaPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgbaBottomUp,
                 bool exclusive)
{
    if (width <= 0 || height <= 0 || rgbaBottomUp.size() < size_t(width) * size_t(height) * 4)
    {
        return EINVAL;
    }
    FILE* file = std::fopen(path.c_str(), exclusive ? "wbx" : "wb");
    if (!file)
    {
        return errno;
    }
    int error = Encode(file, width, height, rgbaBottomUp.data()) ? 0 : EIO;
    if (std::fflush(file) != 0 && error == 0)
    {
        error = errno;
    }
    if (std::fclose(file) != 0 && error == 0)
    {
        error = errno;
    }
    if (error != 0)
    {
        std::remove(path.c_str());
    }
    return error;
}
