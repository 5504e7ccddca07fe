/*
 * Decodes a WebP image to RGBA bytes, refusing it by its header before memory is taken for the
 * pixels. The caller's pixel limits bound the allocation, and each failure is logged under name.
 * Width and height are set only on success.
 */
#include "splat/formats/webp_image.h"

#include <webp/decode.h>

#include <new>

#include "app/log.h"

bool DecodeWebp(const uint8_t* data, size_t size, uint64_t minPixels, uint64_t maxPixels,
                const std::string& name, WebpImage& image)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.width <= 0 ||
        features.height <= 0)
    {
        Log::Error("\"%s\" is no WebP image\n", name.c_str());
        return false;
    }
    // Widening before multiplying keeps the product out of int range limits.
    const uint64_t pixels = uint64_t(features.width) * uint64_t(features.height);
    if (pixels < minPixels || pixels > maxPixels)
    {
        Log::Error("WebP image \"%s\" is %d x %d pixels, the scene needs %llu to %llu\n", name.c_str(),
                   features.width, features.height, (unsigned long long)minPixels,
                   (unsigned long long)maxPixels);
        return false;
    }
    // libwebp reports 1 for lossy; such an image is still decoded.
    if (features.format == 1)
    {
        Log::Warning("WebP image \"%s\" is lossy: the splat values it holds are approximations\n",
                     name.c_str());
    }
    try
    {
        image.rgba.resize(size_t(pixels) * 4);
    }
    catch (const std::bad_alloc&)
    {
        Log::Error("WebP image \"%s\" of %d x %d pixels does not fit in memory\n", name.c_str(),
                   features.width, features.height);
        return false;
    }
    // Rows are packed without padding: 1024 pixels take 4096 bytes.
    const int stride = features.width * 4;
    if (!WebPDecodeRGBAInto(data, size, image.rgba.data(), image.rgba.size(), stride))
    {
        Log::Error("WebP image \"%s\" is corrupt: it does not decode\n", name.c_str());
        // Swapping with an empty vector releases the memory, which clear() would keep as capacity.
        std::vector<uint8_t>().swap(image.rgba);
        return false;
    }
    image.width = uint32_t(features.width);
    image.height = uint32_t(features.height);
    return true;
}
