// font_baker: renders the printable ASCII glyphs (32..126) of a TrueType font with FreeType
// into one atlas PNG (white, alpha = coverage) and writes the metrics JSON that the text
// renderer reads. Lengths are in text-row units, one row being the font's line height,
// measured from the pen on the baseline; atlas v = 0 is the bottom edge of the PNG. The same
// font file always gives the same output.
// Usage: font_baker [FONT.ttf [OUTPUT_STEM]]
//   defaults: /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf, font/JetBrainsMono-Medium
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <nlohmann/json.hpp>

#include "tools/common/png_file.h"

namespace
{

const int kPixelSize = 48; // em size the glyphs are rendered at
const int kPadding = 3;    // empty pixels around each glyph, so filtering and mipmaps do not bleed
const int kAtlasWidth = 512;

struct BakedGlyph
{
    int code;
    int width = 0, rows = 0, left = 0, top = 0;
    float advance = 0.0f; // pixels
    std::vector<uint8_t> coverage;
    int atlasX = 0, atlasY = 0; // top-left of the padded cell, y down
};

bool RenderGlyphs(FT_Face face, std::vector<BakedGlyph>& glyphs)
{
    for (int code = 32; code <= 126; code++)
    {
        if (FT_Load_Char(face, (FT_ULong)code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
        {
            fprintf(stderr, "cannot render character %d\n", code);
            return false;
        }
        const FT_GlyphSlot slot = face->glyph;
        BakedGlyph glyph;
        glyph.code = code;
        glyph.width = (int)slot->bitmap.width;
        glyph.rows = (int)slot->bitmap.rows;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.advance = slot->advance.x / 64.0f;
        for (int y = 0; y < glyph.rows; y++)
        {
            const uint8_t* row = slot->bitmap.buffer + y * slot->bitmap.pitch;
            glyph.coverage.insert(glyph.coverage.end(), row, row + glyph.width);
        }
        glyphs.push_back(glyph);
    }
    return true;
}

// Shelf packing in code order; returns the atlas height, a power of two.
int PackGlyphs(std::vector<BakedGlyph>& glyphs)
{
    int x = 0, y = 0, shelfHeight = 0;
    for (BakedGlyph& glyph : glyphs)
    {
        const int cellWidth = glyph.width + 2 * kPadding;
        const int cellHeight = glyph.rows + 2 * kPadding;
        if (x + cellWidth > kAtlasWidth)
        {
            x = 0;
            y += shelfHeight;
            shelfHeight = 0;
        }
        glyph.atlasX = x;
        glyph.atlasY = y;
        x += cellWidth;
        shelfHeight = std::max(shelfHeight, cellHeight);
    }
    int height = 1;
    while (height < y + shelfHeight)
    {
        height *= 2;
    }
    return height;
}

// Six decimals are plenty for row units and keep the file small and stable.
double Round6(double value)
{
    return std::round(value * 1e6) / 1e6;
}

nlohmann::json Pair(double a, double b)
{
    return nlohmann::json::array({Round6(a), Round6(b)});
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string fontPath =
        argc > 1 ? argv[1] : "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf";
    const std::string outputStem = argc > 2 ? argv[2] : "font/JetBrainsMono-Medium";

    FT_Library library;
    if (FT_Init_FreeType(&library) != 0)
    {
        fprintf(stderr, "cannot initialise FreeType\n");
        return 1;
    }
    FT_Face face;
    if (FT_New_Face(library, fontPath.c_str(), 0, &face) != 0)
    {
        fprintf(stderr, "cannot open font %s\n", fontPath.c_str());
        return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, kPixelSize);

    std::vector<BakedGlyph> glyphs;
    if (!RenderGlyphs(face, glyphs))
    {
        return 1;
    }
    // One text row is the line height, ascender to descender, at the rendered size.
    const float rowPixels = (face->size->metrics.ascender - face->size->metrics.descender) / 64.0f;
    const int atlasHeight = PackGlyphs(glyphs);

    std::vector<uint8_t> pixels((size_t)kAtlasWidth * atlasHeight * 2, 0);
    for (size_t i = 0; i < pixels.size(); i += 2)
    {
        pixels[i] = 255; // white everywhere; the alpha carries the glyph
    }
    nlohmann::json records = nlohmann::json::array();
    for (const BakedGlyph& glyph : glyphs)
    {
        const int x0 = glyph.atlasX + kPadding;
        const int y0 = glyph.atlasY + kPadding;
        for (int y = 0; y < glyph.rows; y++)
        {
            for (int x = 0; x < glyph.width; x++)
            {
                pixels[((size_t)(y0 + y) * kAtlasWidth + x0 + x) * 2 + 1] =
                    glyph.coverage[(size_t)y * glyph.width + x];
            }
        }
        // The quad covers the padded cell, so the quad and the atlas rectangle match exactly.
        const float left = (float)(glyph.left - kPadding);
        const float right = (float)(glyph.left + glyph.width + kPadding);
        const float bottom = (float)(glyph.top - glyph.rows - kPadding);
        const float top = (float)(glyph.top + kPadding);
        const int cellRight = glyph.atlasX + glyph.width + 2 * kPadding;
        const int cellBottom = glyph.atlasY + glyph.rows + 2 * kPadding; // y down
        nlohmann::json record;
        record["ascii_index"] = glyph.code;
        record["xy_lower_left"] = Pair(left / rowPixels, bottom / rowPixels);
        record["xy_upper_right"] = Pair(right / rowPixels, top / rowPixels);
        record["uv_lower_left"] =
            Pair((double)glyph.atlasX / kAtlasWidth, (double)(atlasHeight - cellBottom) / atlasHeight);
        record["uv_upper_right"] =
            Pair((double)cellRight / kAtlasWidth, (double)(atlasHeight - glyph.atlasY) / atlasHeight);
        record["advance"] = Pair(glyph.advance / rowPixels, 0.0);
        records.push_back(record);
    }

    nlohmann::json metrics;
    metrics["texture_width"] = kAtlasWidth;
    metrics["texture_height"] = atlasHeight;
    metrics["glyph_metrics"] = records;

    if (!pngfile::Write8(outputStem + ".png", kAtlasWidth, atlasHeight, PNG_COLOR_TYPE_GRAY_ALPHA, pixels))
    {
        return 1;
    }
    std::ofstream json(outputStem + ".json");
    json << metrics.dump(1) << "\n";
    if (!json)
    {
        fprintf(stderr, "cannot write %s.json\n", outputStem.c_str());
        return 1;
    }

    FT_Done_Face(face);
    FT_Done_FreeType(library);
    printf("wrote %s.png (%d x %d) and %s.json (%zu glyphs)\n", outputStem.c_str(), kAtlasWidth, atlasHeight,
           outputStem.c_str(), glyphs.size());
    return 0;
}
