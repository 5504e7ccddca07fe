// texture_maker: writes the textures the renderers load: the point sprite "sphere.png"
// (a soft white disc whose alpha fades out towards the rim) and the floor "carpet.png"
// (a woven pattern that tiles seamlessly, since the carpet repeats it three times a side).
// Output is the same on every run. Usage: texture_maker [OUTPUT_DIR] (default "texture").
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/png_file.h"

namespace
{

// White colour everywhere (the point colour is multiplied in by the shader); alpha is 1 in
// the middle and falls smoothly to 0 at the rim, so neighbouring sprites blend softly.
std::vector<uint8_t> SpherePixels(int size)
{
    std::vector<uint8_t> pixels;
    pixels.reserve((size_t)size * size * 4);
    const float half = size * 0.5f;
    for (int y = 0; y < size; y++)
    {
        for (int x = 0; x < size; x++)
        {
            const float dx = (x + 0.5f - half) / half;
            const float dy = (y + 0.5f - half) / half;
            const float r = std::sqrt(dx * dx + dy * dy);
            float alpha = 0.0f;
            if (r < 1.0f)
            {
                // Flat core, then a smoothstep from r = 0.35 to the rim.
                const float t = r < 0.35f ? 0.0f : (r - 0.35f) / 0.65f;
                alpha = 1.0f - t * t * (3.0f - 2.0f * t);
            }
            pixels.insert(pixels.end(), {255, 255, 255, (uint8_t)(alpha * 255.0f + 0.5f)});
        }
    }
    return pixels;
}

struct Rgb
{
    int r, g, b;
};

Rgb Mix(Rgb a, Rgb b, int weight256)
{
    return {a.r + (b.r - a.r) * weight256 / 256, a.g + (b.g - a.g) * weight256 / 256,
            a.b + (b.b - a.b) * weight256 / 256};
}

// A deep red field of diamonds in 64-pixel cells, each with a gold outline and a small
// centre, over a fine weave. Everything is periodic in the image size, so it tiles.
std::vector<uint8_t> CarpetPixels(int size)
{
    const Rgb field = {112, 28, 34};
    const Rgb dark = {62, 14, 22};
    const Rgb gold = {196, 150, 72};
    const Rgb blue = {34, 52, 96};
    const int cell = 64;
    std::vector<uint8_t> pixels;
    pixels.reserve((size_t)size * size * 3);
    for (int y = 0; y < size; y++)
    {
        for (int x = 0; x < size; x++)
        {
            const int cx = x % cell - cell / 2;
            const int cy = y % cell - cell / 2;
            const int diamond = std::abs(cx) + std::abs(cy); // 0 at the centre, 64 at the corners
            Rgb color = field;
            if (diamond < 6)
            {
                color = gold;
            }
            else if (diamond < 12)
            {
                color = blue;
            }
            else if (diamond >= 26 && diamond < 30)
            {
                color = gold;
            }
            else if (diamond >= 44)
            {
                color = dark;
            }
            // The weave: alternate threads a little lighter or darker.
            const int weave = ((x / 2 + y / 2) % 2 == 0) ? 20 : 0;
            color = Mix(color, Rgb{0, 0, 0}, weave);
            pixels.insert(pixels.end(), {(uint8_t)color.r, (uint8_t)color.g, (uint8_t)color.b});
        }
    }
    return pixels;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string outputDir = argc > 1 ? argv[1] : "texture";
    const int spriteSize = 64;
    const int carpetSize = 256;
    if (!pngfile::Write8(outputDir + "/sphere.png", spriteSize, spriteSize, PNG_COLOR_TYPE_RGB_ALPHA,
                         SpherePixels(spriteSize)))
    {
        return 1;
    }
    if (!pngfile::Write8(outputDir + "/carpet.png", carpetSize, carpetSize, PNG_COLOR_TYPE_RGB,
                         CarpetPixels(carpetSize)))
    {
        return 1;
    }
    printf("wrote %s/sphere.png and %s/carpet.png\n", outputDir.c_str(), outputDir.c_str());
    return 0;
}
