// PNG writing with libpng (see sim_png.h).
#include "sim_png.h"

#include <png.h>

#include <cstdio>

namespace xrsim
{
// Has libpng write the header and then one row at a time, and removes the file again when a libpng
// step fails; rows are read straight from `rgba`, so it must hold at least width * height * 4
// bytes.
bool WritePngRgba(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports an error by jumping back here with a non-zero value, which skips the block
    // with `ok` still false, so both routes share the cleanup below.
    if (info && setjmp(png_jmpbuf(png)) == 0)
    {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
        {
            png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t(y) * width * 4));
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    std::fclose(file);
    if (!ok)
    {
        std::remove(path.c_str());
    }
    return ok;
}
} // namespace xrsim
