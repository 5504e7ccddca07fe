#include "gl/png_file.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>

#include <png.h>
#include <zlib.h>

#include "app/file_replacement.h"

namespace
{

void WriteBytes(png_structp png, png_bytep bytes, png_size_t size)
{
    if (!static_cast<FileReplacement*>(png_get_io_ptr(png))->Write(bytes, size))
    {
        // Back to the setjmp in Encode; the replacement keeps the reason.
        png_error(png, "write failed");
    }
}

void FlushNothing(png_structp) {}

// The caller names the failure in its own message; libpng's would only add a line to the log.
void Quietly(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// Kept free of C++ objects with destructors: an encoder error longjmps back into the setjmp here.
bool Encode(FileReplacement& out, int width, int height, const uint8_t* rgbaBottomUp)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Quietly, IgnoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, WriteBytes, FlushNothing);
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
    FileReplacement out(path);
    if (!out.Open())
    {
        return out.ErrorNumber();
    }
    const bool encoded = Encode(out, width, height, rgbaBottomUp.data());
    if (encoded && (exclusive ? out.CommitAsNewFile() : out.Commit()))
    {
        return 0;
    }
    // A write that failed has its reason; else the encoder gave up on its own.
    return out.ErrorNumber() != 0 ? out.ErrorNumber() : EIO;
}
