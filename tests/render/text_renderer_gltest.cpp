// TextRenderer in the hidden test window: a fixture font (one glyph on a white atlas) shows where text
// lands and in which colours; the project's own font is loaded and drawn as the App does.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_test_helpers.h"
#include "gl/png_writer.h"
#include "render/render_gltest_helpers.h"
#include "render/text_renderer.h"
#include "test_paths.h"

using namespace rendertest;

namespace
{
// Render gets the identity for both matrices in every test here, so where the text lands depends
// on its grid cell and the viewport alone.
const glm::mat4 kIdentity(1.0f);
const glm::vec2 kNearFar(0.1f, 1000.0f);
// kGrey stands for a clear colour of 0.5, which is 127.5 in 8 bits and may be stored as 127 or
// 128, so it is compared with a tolerance.
const Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGrey{128, 128, 128, 255};

// Glyph 'A' is a quad from (0, -0.1) to (0.5, 0.7) of a row, sampling the middle of a white atlas;
// the space advances 0.6.
const char* kFontJson = R"({"texture_width": 4, "glyph_metrics": [
  {"ascii_index": 32, "xy_lower_left": [0, 0], "xy_upper_right": [0, 0], "uv_lower_left": [0, 0],
   "uv_upper_right": [0, 0], "advance": [0.6, 0]},
  {"ascii_index": 65, "xy_lower_left": [0, -0.1], "xy_upper_right": [0.5, 0.7], "uv_lower_left": [0.25, 0.25],
   "uv_upper_right": [0.75, 0.75], "advance": [0.6, 0]}]})";

// Makes an asset directory and returns its path for ScopedWorkingDir, so that the relative names
// "font/test.json" and "font/test.png" resolve inside it. The two flags and the shader name each
// leave one thing out to make Init fail. The directory must already have a font folder when
// MakeAssetDir returns, since writing a file does not create one.
std::string FontAssets(const std::string& name, bool withJson = true, bool withPng = true,
                       const std::string& leaveOutShader = "")
{
    std::string dir = MakeAssetDir(name, leaveOutShader);
    if (withJson)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Init reads it.
        std::ofstream(dir + "/font/test.json", std::ios::binary) << kFontJson;
    }
    if (withPng)
    {
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void. With every texel white, the glyph shows the text colour unaltered.
        EXPECT_TRUE(
            pngwriter::Write(dir + "/font/test.png", 4, 4, 6, 8, SolidRows(4, 4, Rgba{255, 255, 255, 255})));
    }
    return dir;
}

// Text space to window pixels for a viewport of width x height: clip = (aspect x - 1, y).
glm::vec2 TextToPixel(const glm::vec2& p, float width, float height)
{
    // At 1024 x 768 the aspect is 0.75, so one text unit is 0.75 * 0.5 * 1024 = 384 pixels across
    // and 0.5 * 768 = 384 pixels up: equal on both axes. Text x starts at the left edge, while y
    // runs from -1 at the bottom to 1 at the top.
    float aspect = height / width;
    return glm::vec2((aspect * p.x - 1.0f + 1.0f) * 0.5f * width, (p.y + 1.0f) * 0.5f * height);
}

// Pixel extent (width, height) of a colour along the row and column through a pixel.
glm::ivec2 ExtentThrough(const Pixels& pixels, const glm::vec2& at, const Rgba& c)
{
    // Counts matching pixels over the whole row and column, not one connected run, so the result
    // is a glyph's size only while nothing else of that colour lies on either line.
    glm::ivec2 extent(0);
    for (int x = 0; x < kWidth; x++)
    {
        extent.x += Pixels::Near(pixels.At(x, (int)at.y), c) ? 1 : 0;
    }
    for (int y = 0; y < kHeight; y++)
    {
        extent.y += Pixels::Near(pixels.At((int)at.x, y), c) ? 1 : 0;
    }
    return extent;
}
} // namespace

TEST(TextRendererGl, ShadowedTextLandsInItsGridCellInItsColours)
{
    REQUIRE_GL_CONTEXT();
    // Entered before Init, whose file names are relative, and left again when the test ends.
    ScopedWorkingDir cwd(FontAssets("text_draw"));
    TextRenderer text;
    ASSERT_TRUE(text.Init("font/test.json", "font/test.png"));
    // Cell (2, 1) of an 8-row grid: h = 0.25, origin (2 * 0.6 h + 0.1 h, 1 - 0.75 h - h).
    text.AddShadowedScreenText(glm::ivec2(2, 1), 8, glm::vec4(1, 0, 0, 1), glm::vec4(0, 0, 1, 1), "A");
    BeginDesktopFrame(glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
    text.Render(kIdentity, kIdentity, glm::vec4(0, 0, kWidth, kHeight), kNearFar);
    // Asked before the pixels are read back, so that an error of the read-back is not taken for
    // one of the drawing.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    Pixels pixels;

    // The window is 2 text units tall, so 8 rows give h = 2 / 8 = 0.25. The origin is then (0.325,
    // 0.5625) and the glyph spans (0.325, 0.5375) to (0.45, 0.7375).
    const float h = 0.25f;
    const glm::vec2 origin(2 * 0.6f * h + 0.1f * h, 1.0f - 0.75f * h - h);
    const glm::vec2 lower = origin + h * glm::vec2(0.0f, -0.1f), upper = origin + h * glm::vec2(0.5f, 0.7f);
    // The shadow lies 0.0125 units right of and below the glyph, about 4.8 pixels at 384 pixels
    // per unit. Half of that shift, as two probes use it, falls in the middle of the visible strip
    // of shadow.
    const glm::vec2 shadowShift(0.05f * h, -0.05f * h);
    struct Probe
    {
        const char* what;
        glm::vec2 textPoint;
        Rgba expected;
    };
    // The points just inside and just outside each edge are 0.004 to 0.01 units away, about 1.5 to
    // 4 pixels, so a glyph misplaced by a few pixels changes at least one colour.
    const Probe probes[] = {
        {"glyph middle", (lower + upper) * 0.5f, kRed},
        {"near the glyph's lower-left corner", lower + glm::vec2(0.004f), kRed},
        {"shadow right of the glyph", glm::vec2(upper.x + 0.5f * shadowShift.x, (lower.y + upper.y) * 0.5f),
         kBlue},
        {"shadow below the glyph", glm::vec2((lower.x + upper.x) * 0.5f, lower.y + 0.5f * shadowShift.y),
         kBlue},
        {"left of the glyph", glm::vec2(lower.x - 0.01f, (lower.y + upper.y) * 0.5f), kGrey},
        {"above the glyph", glm::vec2((lower.x + upper.x) * 0.5f, upper.y + 0.01f), kGrey},
        {"beyond the shadow", glm::vec2(upper.x + shadowShift.x + 0.01f, (lower.y + upper.y) * 0.5f), kGrey},
    };
    for (const Probe& p : probes)
    {
        Rgba got = pixels.At(TextToPixel(p.textPoint, kWidth, kHeight));
        EXPECT_TRUE(Pixels::Near(got, p.expected, 10)) << p.what << ": " << got;
    }
}

TEST(TextRendererGl, TextKeepsItsProportionsInAWideViewport)
{
    REQUIRE_GL_CONTEXT();
    ScopedWorkingDir cwd(FontAssets("text_aspect"));
    TextRenderer text;
    ASSERT_TRUE(text.Init("font/test.json", "font/test.png"));
    // Added once and drawn at two viewport sizes, so the proportions have to follow the viewport
    // given to Render, not one known when the text was added.
    text.AddShadowedScreenText(glm::ivec2(0, 0), 4, glm::vec4(1, 0, 0, 1), glm::vec4(0, 0, 1, 1), "A");
    const float h = 0.5f;
    // Row 0 has its baseline at 1 - 0.75 h, and the glyph's centre is (0.25 h, 0.3 h) from its
    // origin: with h = 2 / 4 = 0.5 that makes (0.175, 0.775).
    const glm::vec2 middle(0.1f * h + 0.25f * h, 1.0f - 0.75f * h + 0.3f * h);

    // 1024 x 768, then 1024 x 512 (twice as wide as high: aspect 0.5).
    std::vector<glm::vec2> sizes;
    for (float viewHeight : {768.0f, 512.0f})
    {
        BeginDesktopFrame();
        // Has to match the size passed to Render: GL scales clip space by this viewport, while the
        // text's aspect comes from the argument.
        glViewport(0, 0, kWidth, (int)viewHeight);
        text.Render(kIdentity, kIdentity, glm::vec4(0, 0, kWidth, viewHeight), kNearFar);
        Pixels pixels;
        glm::ivec2 extent = ExtentThrough(pixels, TextToPixel(middle, kWidth, viewHeight), kRed);
        // The glyph's own height in text units is 0.8 h, on a window 2 units tall.
        EXPECT_NEAR(extent.y, 0.8f * h / 2.0f * viewHeight, 2.0f) << viewHeight;
        // Expected are about 96 x 154 pixels in the first viewport and 64 x 102 in the second,
        // both with a ratio of 0.625.
        sizes.push_back(glm::vec2(extent));
    }
    // Width over height in pixels is the glyph's own 0.5 / 0.8 in both.
    for (const glm::vec2& s : sizes)
    {
        EXPECT_NEAR(s.x / s.y, 0.5f / 0.8f, 0.03f);
    }
}

TEST(TextRendererGl, RemovedTextIsNoLongerDrawn)
{
    REQUIRE_GL_CONTEXT();
    ScopedWorkingDir cwd(FontAssets("text_remove"));
    TextRenderer text;
    ASSERT_TRUE(text.Init("font/test.json", "font/test.png"));
    // Both shadows are black, so they add nothing to the red or blue counts, and rows 0 and 2 keep
    // the two texts from overlapping.
    int red =
        text.AddShadowedScreenText(glm::ivec2(0, 0), 4, glm::vec4(1, 0, 0, 1), glm::vec4(0, 0, 0, 1), "A A");
    int blue =
        text.AddShadowedScreenText(glm::ivec2(0, 2), 4, glm::vec4(0, 0, 1, 1), glm::vec4(0, 0, 0, 1), "AAA");
    // Draws a fresh frame of whatever text is still held and returns its pixel counts as (red,
    // blue).
    auto draw = [&]()
    {
        BeginDesktopFrame();
        text.Render(kIdentity, kIdentity, glm::vec4(0, 0, kWidth, kHeight), kNearFar);
        Pixels pixels;
        return glm::ivec2(pixels.Count(kRed), pixels.Count(kBlue));
    };
    glm::ivec2 both = draw();
    EXPECT_GT(both.x, 100);
    EXPECT_GT(both.y, both.x) << "three glyphs against two";
    text.RemoveText(red);
    glm::ivec2 after = draw();
    EXPECT_EQ(after.x, 0);
    // Exact equality: removing one text must not shift or recolour a pixel of the other.
    EXPECT_EQ(after.y, both.y);
    text.RemoveText(blue);
    // Removing the same handle twice is deliberate: the second call must have no effect.
    text.RemoveText(blue);
    EXPECT_EQ(draw(), glm::ivec2(0, 0));
}

TEST(TextRendererGl, ProjectFontDrawsTheFrameRateLine)
{
    REQUIRE_GL_CONTEXT();
    TextRenderer text;
    ASSERT_TRUE(text.Init("font/JetBrainsMono-Medium.json", "font/JetBrainsMono-Medium.png"));
    text.AddShadowedScreenText(glm::ivec2(0, 0), 25, glm::vec4(1.0f), glm::vec4(0, 0, 0, 1), "fps: 60");
    BeginDesktopFrame(glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
    text.Render(kIdentity, kIdentity, glm::vec4(0, 0, kWidth, kHeight), kNearFar);
    Pixels pixels;
    // White and black pixels only in the top-left text row (with room for descenders below it).
    int whiteInRow = 0, blackInRow = 0, elsewhere = 0;
    for (int y = 0; y < kHeight; y++)
    {
        for (int x = 0; x < kWidth; x++)
        {
            Rgba p = pixels.At(x, y);
            bool white = Pixels::Near(p, Rgba{255, 255, 255, 255}, 40);
            bool black = Pixels::Near(p, Rgba{0, 0, 0, 255}, 40);
            // Rows count from the bottom, so the top of the window has the highest y. At 1024 x
            // 768 a text row is 768 / 25 = 30.7 pixels, and 3 * 768 / 50 = 46 allows one and a
            // half of them: y from 722 up, x below 256.
            bool inRow = y >= kHeight - 3 * kHeight / 50 && x < kWidth / 4; // descenders reach below the row
            whiteInRow += inRow && white ? 1 : 0;
            blackInRow += inRow && black ? 1 : 0;
            // Much stricter than the white and black tests: a blended edge pixel in the row may
            // count as neither, but outside it even a faint trace of text counts.
            elsewhere += !inRow && !Pixels::Near(p, kGrey, 2) ? 1 : 0;
        }
    }
    EXPECT_GT(whiteInRow, 40);
    EXPECT_GT(blackInRow, 10);
    EXPECT_EQ(elsewhere, 0);
}

TEST(TextRendererGl, MissingFontOrShaderFailsInitWithTheirMessages)
{
    REQUIRE_GL_CONTEXT();
    struct Case
    {
        const char* name;
        bool withJson;
        bool withPng;
        const char* leaveOutShader;
        // Each is searched for as a part of the log, so a message may be cut short where its
        // remaining text is not fixed.
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"no metrics file",
         false,
         true,
         "",
         {"[ERROR] Could not open the font metrics file \"font/test.json\": No such file or directory\n"}},
        {"no atlas",
         true,
         false,
         "",
         {"[ERROR] Failed to load texture \"font/test.png\"", "[ERROR] Error loading fontPng\n"}},
        {"no text shader",
         true,
         true,
         "text_vert.glsl",
         {"[ERROR] Failed to load vertex shader shader/text_vert.glsl",
          "[ERROR] Error loading TextRenderer shader!\n"}},
    };
    for (const Case& c : cases)
    {
        // All cases use the same directory name, so MakeAssetDir must not keep files from the case
        // before: the atlas written for the first case would otherwise let the second one load.
        ScopedWorkingDir cwd(FontAssets("text_missing", c.withJson, c.withPng, c.leaveOutShader));
        TextRenderer text;
        // Starts as true, so that only a false returned by Init passes the check below.
        bool ok = true;
        std::string log = gltest::CaptureLog(Log::WarningLevel,
                                             [&]() { ok = text.Init("font/test.json", "font/test.png"); });
        EXPECT_FALSE(ok) << c.name;
        for (const std::string& m : c.messages)
        {
            EXPECT_NE(log.find(m), std::string::npos) << c.name << ": " << m << " in " << log;
        }
    }
}
