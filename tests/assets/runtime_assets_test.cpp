#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "gl/image.h"

namespace
{

// Resolved against the working directory (the repository root), as the viewer does.
TEST(RuntimeAssets, TexturesLoadWithUsableFormats)
{
    struct Case
    {
        const char* file;
        Image::PixelFormat format;
    } cases[] = {
        {"texture/sphere.png", Image::RGBA},
        {"texture/carpet.png", Image::RGB},
        {"font/JetBrainsMono-Medium.png", Image::RA},
    };
    for (const Case& c : cases)
    {
        Image image;
        ASSERT_TRUE(image.Load(c.file)) << c.file;
        EXPECT_EQ(image.pixelFormat, c.format) << c.file;
        // Powers of two: the carpet repeats and everything is mipmapped.
        EXPECT_EQ(image.width & (image.width - 1), 0u) << c.file;
        EXPECT_EQ(image.height & (image.height - 1), 0u) << c.file;
    }
}

TEST(RuntimeAssets, SphereSpriteIsARoundSoftDisc)
{
    Image sphere;
    ASSERT_TRUE(sphere.Load("texture/sphere.png"));
    const uint32_t n = sphere.width;
    ASSERT_EQ(sphere.height, n);
    auto alpha = [&](uint32_t x, uint32_t y) { return sphere.data[((size_t)y * n + x) * 4 + 3]; };
    EXPECT_EQ(alpha(n / 2, n / 2), 255);
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(n - 1, n - 1), 0);
    EXPECT_EQ(alpha(0, n / 2), alpha(n - 1, n / 2)) << "symmetric";
    EXPECT_GT(alpha(n / 2, n / 2 + n / 3), 0);
    EXPECT_LT(alpha(n / 2, n / 2 + n / 3), 255) << "soft towards the rim";
    // Premultiplied white: colour equals alpha everywhere.
    for (size_t i = 0; i < sphere.data.size(); i += 4)
    {
        ASSERT_EQ(sphere.data[i], sphere.data[i + 3]) << "pixel " << i / 4;
    }
}

TEST(RuntimeAssets, CarpetTiles)
{
    Image carpet;
    ASSERT_TRUE(carpet.Load("texture/carpet.png"));
    const size_t w = carpet.width, h = carpet.height, rowBytes = w * 3;
    // Opposite edges continue each other: the step across the seam is no bigger than the
    // largest step found inside the picture.
    auto diff = [&](size_t a, size_t b)
    {
        int d = 0;
        for (int c = 0; c < 3; c++)
        {
            d = std::max(d, std::abs(carpet.data[a + c] - carpet.data[b + c]));
        }
        return d;
    };
    int inside = 0, seam = 0;
    for (size_t y = 0; y < h; y++)
    {
        for (size_t x = 0; x + 1 < w; x++)
        {
            inside = std::max(inside, diff(y * rowBytes + x * 3, y * rowBytes + (x + 1) * 3));
        }
        seam = std::max(seam, diff(y * rowBytes + (w - 1) * 3, y * rowBytes));
    }
    for (size_t x = 0; x < w; x++)
    {
        seam = std::max(seam, diff((h - 1) * rowBytes + x * 3, x * 3));
    }
    EXPECT_LE(seam, inside);
}

class FontMetricsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::ifstream file("font/JetBrainsMono-Medium.json");
        ASSERT_TRUE(file.is_open());
        metrics = nlohmann::json::parse(file); // strict JSON, as the text renderer reads it
        ASSERT_TRUE(atlas.Load("font/JetBrainsMono-Medium.png"));
    }

    // Highest alpha in the atlas rectangle of rows [v0, v1) and columns [u0, u1), in pixels.
    int MaxAlpha(int u0, int u1, int v0, int v1) const
    {
        int best = 0;
        for (int v = v0; v < v1; v++)
        {
            for (int u = u0; u < u1; u++)
            {
                best = std::max(best, (int)atlas.data[((size_t)v * atlas.width + u) * 2 + 1]);
            }
        }
        return best;
    }

    // Pixels of row v in columns [u0, u1) that are more than half covered.
    int InkWidth(int u0, int u1, int v) const
    {
        int width = 0;
        for (int u = u0; u < u1; u++)
        {
            width += atlas.data[((size_t)v * atlas.width + u) * 2 + 1] > 128 ? 1 : 0;
        }
        return width;
    }

    nlohmann::json metrics;
    Image atlas;
};

TEST_F(FontMetricsTest, EveryPrintableCharacterHasACompleteRecord)
{
    ASSERT_TRUE(metrics["texture_width"].is_number());
    EXPECT_EQ(metrics["texture_width"].get<int>(), (int)atlas.width);
    std::set<int> codes;
    for (const nlohmann::json& record : metrics["glyph_metrics"])
    {
        codes.insert(record.at("ascii_index").get<int>());
        for (const char* key :
             {"xy_lower_left", "xy_upper_right", "uv_lower_left", "uv_upper_right", "advance"})
        {
            ASSERT_TRUE(record.at(key).is_array()) << key;
            ASSERT_EQ(record.at(key).size(), 2u) << key;
            EXPECT_TRUE(record.at(key)[0].is_number() && record.at(key)[1].is_number()) << key;
        }
        for (const char* key : {"uv_lower_left", "uv_upper_right"})
        {
            for (int i = 0; i < 2; i++)
            {
                EXPECT_GE(record[key][i].get<double>(), 0.0) << key;
                EXPECT_LE(record[key][i].get<double>(), 1.0) << key;
            }
        }
    }
    EXPECT_EQ(codes.size(), 95u);
    EXPECT_EQ(*codes.begin(), 32);
    EXPECT_EQ(*codes.rbegin(), 126);
    EXPECT_EQ(metrics["glyph_metrics"].size(), 95u) << "no duplicate records";
}

TEST_F(FontMetricsTest, QuadsMatchTheirAtlasCellsInRowUnits)
{
    const double spaceAdvance = metrics["glyph_metrics"][0]["advance"][0].get<double>();
    // Row units: a cell is about half a row wide (monospaced), glyphs sit on the baseline.
    EXPECT_GT(spaceAdvance, 0.3);
    EXPECT_LT(spaceAdvance, 0.7);
    double pixelsPerRow = -1;
    for (const nlohmann::json& record : metrics["glyph_metrics"])
    {
        const int code = record["ascii_index"].get<int>();
        EXPECT_NEAR(record["advance"][0].get<double>(), spaceAdvance, 1e-6) << "monospaced, code " << code;
        EXPECT_EQ(record["advance"][1].get<double>(), 0.0);
        const double xyWidth =
            record["xy_upper_right"][0].get<double>() - record["xy_lower_left"][0].get<double>();
        const double xyHeight =
            record["xy_upper_right"][1].get<double>() - record["xy_lower_left"][1].get<double>();
        const double uvWidth =
            (record["uv_upper_right"][0].get<double>() - record["uv_lower_left"][0].get<double>()) *
            atlas.width;
        const double uvHeight =
            (record["uv_upper_right"][1].get<double>() - record["uv_lower_left"][1].get<double>()) *
            atlas.height;
        ASSERT_GT(xyWidth, 0.0) << code;
        ASSERT_GT(uvHeight, 0.0) << "v grows upwards, code " << code;
        // One scale for all: the atlas is not stretched.
        if (pixelsPerRow < 0)
        {
            pixelsPerRow = uvWidth / xyWidth;
        }
        EXPECT_NEAR(uvWidth / xyWidth, pixelsPerRow, 0.01) << code;
        EXPECT_NEAR(uvHeight / xyHeight, pixelsPerRow, 0.01) << code;
        EXPECT_GT(record["xy_upper_right"][1].get<double>(), -0.3) << code;
        EXPECT_LT(record["xy_upper_right"][1].get<double>(), 0.85)
            << "fits under the 0.75 ascent, code " << code;
    }
}

// v = 0 is the bottom of the PNG: with the atlas loaded bottom row first, v maps straight
// to a data row and a glyph's bottom comes first.
TEST_F(FontMetricsTest, AtlasCoordinatesPointAtTheInk)
{
    for (const nlohmann::json& record : metrics["glyph_metrics"])
    {
        const int code = record["ascii_index"].get<int>();
        const int u0 = (int)std::lround(record["uv_lower_left"][0].get<double>() * atlas.width);
        const int u1 = (int)std::lround(record["uv_upper_right"][0].get<double>() * atlas.width);
        const int v0 = (int)std::lround(record["uv_lower_left"][1].get<double>() * atlas.height);
        const int v1 = (int)std::lround(record["uv_upper_right"][1].get<double>() * atlas.height);
        if (code == ' ')
        {
            EXPECT_EQ(MaxAlpha(u0, u1, v0, v1), 0);
            continue;
        }
        EXPECT_GT(MaxAlpha(u0, u1, v0, v1), 128) << "ink inside the cell of code " << code;
        // The border pixels of a cell stay clear, so filtering never picks up a neighbour.
        EXPECT_EQ(MaxAlpha(u0, u1, v0, v0 + 1), 0) << code;
        EXPECT_EQ(MaxAlpha(u0, u1, v1 - 1, v1), 0) << code;
        EXPECT_EQ(MaxAlpha(u0, u0 + 1, v0, v1), 0) << code;
        EXPECT_EQ(MaxAlpha(u1 - 1, u1, v0, v1), 0) << code;
        // 'L' has its wide bar at the bottom, '7' at the top.
        if (code == 'L' || code == '7')
        {
            int firstInked = -1, lastInked = -1;
            for (int v = v0; v < v1; v++)
            {
                if (InkWidth(u0, u1, v) > 0)
                {
                    lastInked = v;
                    firstInked = firstInked < 0 ? v : firstInked;
                }
            }
            ASSERT_GE(firstInked, 0);
            const int bottomWidth = InkWidth(u0, u1, firstInked), topWidth = InkWidth(u0, u1, lastInked);
            if (code == 'L')
            {
                EXPECT_GT(bottomWidth, 2 * topWidth) << "bottom " << bottomWidth << " top " << topWidth;
            }
            else
            {
                EXPECT_GT(topWidth, 2 * bottomWidth) << "bottom " << bottomWidth << " top " << topWidth;
            }
        }
    }
}

} // namespace
