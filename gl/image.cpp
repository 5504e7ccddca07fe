/*
 * Turns a PNG asset into the fields of an Image. Load opens the file, checks its signature and
 * lets DecodePng run libpng, whose errors come back there as a plain false with the message left
 * in a PngErrorState. The fields are written only after the bit depth and colour type have been
 * accepted, so a Load that returns false leaves the Image as it was. The rows are then flipped and
 * premultiplied in place.
 */
#include "gl/image.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "app/file_access.h"
#include "app/log.h"
#include "gl/asset_files.h"

int ChannelCount(Image::PixelFormat pixelFormat)
{
    switch (pixelFormat)
    {
    case Image::R:
        return 1;
    case Image::RA:
        return 2;
    case Image::RGB:
        return 3;
    case Image::RGBA:
        return 4;
    }
    // Reached only by a value outside the enumeration.
    return 1;
}

namespace
{

FILE* OpenBinaryFileForReading(const std::string& path)
{
#if defined(_MSC_VER)
    FILE* file = nullptr;
    // fopen_s returns an error code, turned into a null pointer here so that both branches signal
    // failure alike.
    return fopen_s(&file, path.c_str(), "rb") == 0 ? file : nullptr;
#else
    return fopen(path.c_str(), "rb");
#endif
}

// libpng reports a decoding error by calling this and expects it not to return: the
// message is kept for our log and control jumps back into DecodePng.
struct PngErrorState
{
    char message[256];
};

void OnPngError(png_structp png, png_const_charp message)
{
    PngErrorState* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    // A message longer than 255 characters is cut; snprintf still ends it with a zero.
    snprintf(state->message, sizeof(state->message), "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

// Kept free of C++ objects with destructors: the longjmp of an error lands in the
// setjmp below, and jumping over a destructor is undefined.
bool DecodePng(png_structp png, png_infop info, FILE* file)
{
    if (setjmp(png_jmpbuf(png)))
    {
        return false;
    }
    png_init_io(png, file);
    // Load has already consumed the 8 signature bytes. Without this call libpng would look for
    // them in the bytes that follow and reject the file.
    png_set_sig_bytes(png, 8);
    // The identity transform keeps the file's own depth and channels, which is why Load has to
    // check both afterwards. The decoded rows belong to info.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

bool PixelFormatFromColorType(int colorType, Image::PixelFormat& formatOut)
{
    switch (colorType)
    {
    case PNG_COLOR_TYPE_GRAY:
        formatOut = Image::R;
        return true;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        formatOut = Image::RA;
        return true;
    case PNG_COLOR_TYPE_RGB:
        formatOut = Image::RGB;
        return true;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        formatOut = Image::RGBA;
        return true;
    default:
        // Palette images end up here, since nothing expands them to RGB; formatOut is left
        // untouched.
        return false;
    }
}

// The cast drops the fraction: alpha 128 with channel 100 gives about 50.2, stored as 50.
uint8_t Premultiply(uint8_t alpha, uint8_t channel)
{
    return (uint8_t)((alpha / 255.0f) * (channel / 255.0f) * 255.0f);
}

void PremultiplyAlpha(std::vector<uint8_t>& data, int channels)
{
    // Only RA and RGBA have an alpha, and it is the last byte of the pixel; R and RGB data stays
    // unchanged.
    if (channels != 2 && channels != 4)
    {
        return;
    }
    const int colorChannels = channels - 1;
    for (size_t pixel = 0; pixel + channels <= data.size(); pixel += channels)
    {
        const uint8_t alpha = data[pixel + colorChannels];
        for (int c = 0; c < colorChannels; c++)
        {
            data[pixel + c] = Premultiply(alpha, data[pixel + c]);
        }
    }
}

} // namespace

bool Image::Load(const std::string& fileName)
{
    const std::string path = AssetPath(fileName);
    const std::string problem = FileReadProblem(path);
    FILE* file = problem.empty() ? OpenBinaryFileForReading(path) : nullptr;
    if (!file)
    {
        // errno matters only when FileReadProblem found nothing, so that the open itself is what
        // failed.
        Log::Error("Failed to load texture \"%s\": %s\n", path.c_str(),
                   problem.empty() ? std::strerror(errno) : problem.c_str());
        return false;
    }

    png_byte signature[8] = {};
    // A file shorter than 8 bytes fails on the count, before the signature is compared.
    if (fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    {
        Log::Error("Texture \"%s\" is not a valid PNG file\n", path.c_str());
        fclose(file);
        return false;
    }

    // Only errors are taken over; warnings keep libpng's own handling.
    PngErrorState errorState = {};
    // libpng keeps the address of errorState for OnPngError, so the struct must outlive png.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errorState, OnPngError, nullptr);
    if (!png)
    {
        Log::Error("png_create_read_struct() failed\n");
        fclose(file);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        Log::Error("png_create_info_struct() failed\n");
        png_destroy_read_struct(&png, nullptr, nullptr);
        fclose(file);
        return false;
    }

    bool ok = DecodePng(png, info, file);
    if (!ok)
    {
        Log::Error("Failed to decode texture \"%s\": %s\n", path.c_str(), errorState.message);
    }

    if (ok)
    {
        png_bytepp rows = png_get_rows(png, info);
        png_uint_32 pngWidth = 0, pngHeight = 0;
        int bitDepth = 0, colorType = 0;
        png_get_IHDR(png, info, &pngWidth, &pngHeight, &bitDepth, &colorType, nullptr, nullptr, nullptr);

        PixelFormat format = R;
        // Rows are copied below as one byte per channel, so other depths are refused. An 8-bit
        // palette image passes this test and is refused by its colour type.
        if (bitDepth != 8)
        {
            Log::Error("bad bit depth for texture \"%s\n", path.c_str());
            ok = false;
        }
        else if (!PixelFormatFromColorType(colorType, format))
        {
            Log::Error("unsupported pixel format %d for image \"%s\n", colorType, path.c_str());
            ok = false;
        }
        else
        {
            pixelFormat = format;
            width = pngWidth;
            height = pngHeight;
            // Widened before multiplying, so that the byte counts are not computed in 32 bits.
            const size_t rowBytes = (size_t)width * ChannelCount(format);
            data.resize(rowBytes * height);
            for (size_t i = 0; i < height; i++)
            {
                // libpng's rows run top to bottom: with height 4, output row 0 comes from rows[3]
                // and output row 3 from rows[0].
                std::copy(rows[height - 1 - i], rows[height - 1 - i] + rowBytes, data.begin() + i * rowBytes);
            }
            PremultiplyAlpha(data, ChannelCount(format));
            srgbEncoded = true;
        }
    }

    // Frees the decoded rows as well, so it has to follow the copy. Success and failure both pass
    // through here.
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return ok;
}
