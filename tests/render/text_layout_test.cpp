// TextRenderer's font metrics import and text layout, without GL (only the metrics part of Init runs).
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/log.h"
#include "render/text_renderer.h"
#include "test_paths.h"

namespace
{
// A monospaced fixture font: every advance is the space's 0.5 cells; 'a', 'b' and 'x' are one quad each.
std::string Glyph(int code, float xa, float ya, float xb, float yb, float advance = 0.5f)
{
    // Builds one glyph record in the metrics' own units, fractions of the row height. The UV
    // corners are the same for each glyph and are exact binary fractions, so tests can compare
    // them with EXPECT_EQ after the trip through decimal text.
    return "{\"ascii_index\": " + std::to_string(code) + ", \"xy_lower_left\": [" + std::to_string(xa) +
           ", " + std::to_string(ya) + "], \"xy_upper_right\": [" + std::to_string(xb) + ", " +
           std::to_string(yb) +
           "], \"uv_lower_left\": [0.25, 0.5], \"uv_upper_right\": [0.75, 1.0], \"advance\": [" +
           std::to_string(advance) + ", 0]}";
}

// The space has an advance but an empty box, so it moves the pen without adding vertices. 'z',
// '\r' and bytes above 127 have no record here; the count test relies on that.
std::string FixtureFontJson()
{
    return "{\"texture_width\": 64, \"glyph_metrics\": [" + Glyph(' ', 0, 0, 0, 0) + ", " +
           Glyph('a', 0.1f, -0.2f, 0.4f, 0.6f) + ", " + Glyph('b', 0.1f, -0.2f, 0.4f, 0.6f) + ", " +
           Glyph('x', 0.1f, -0.2f, 0.4f, 0.6f) + "]}";
}

std::string WriteFont(const std::string& testName, const std::string& json)
{
    std::string path = testpaths::ScratchDir(testName) + "/font.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller opens the path.
    std::ofstream(path, std::ios::binary) << json;
    return path;
}

// Returns what the body prints to stdout while the log level is lowered to Debug, so that a level
// set earlier cannot hide a message the test looks for.
std::string CaptureLog(const std::function<void()>& body)
{
    int saved = Log::GetLevel();
    Log::SetLevel(Log::DebugLevel);
    testing::internal::CaptureStdout();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    // The level is shared by the whole process, so it is put back for the tests that run
    // afterwards.
    Log::SetLevel(saved);
    return out;
}

const glm::vec4 kWhite(1.0f);
const glm::vec4 kBlack(0.0f, 0.0f, 0.0f, 1.0f);

// Row height used with one row filling the window: h = 2, so text-space lengths are twice the metrics.
const float kH = 2.0f;

// The x of the lower-left corner of each drawn glyph of the text layer (the second half of the vertices).
std::vector<float> GlyphStartsOfTextLayer(const TextRenderer::TextEntry& entry)
{
    std::vector<float> starts;
    size_t half = entry.positions.size() / 2;
    // Each glyph is six vertices and the first is its lower-left corner. For "ab" there are 24
    // positions, so the loop reads 12 and 18; for an empty text it reads none.
    for (size_t v = half; v < entry.positions.size(); v += 6)
    {
        starts.push_back(entry.positions[v].x);
    }
    return starts;
}
} // namespace

TEST(TextLayout, VertexCountsPerText)
{
    TextRenderer text;
    // Layout depends on the loaded metrics, so a failed load ends the test here instead of
    // producing misleading counts.
    ASSERT_TRUE(text.LoadFontMetrics(WriteFont("text_layout_counts", FixtureFontJson())));
    struct Case
    {
        const char* text;
        size_t vertices; // shadow and text layers together
    };
    // A drawn glyph costs 6 vertices in each of 2 layers, 12 in all: "a\tb\nx" draws three glyphs
    // and gives 36. A text that draws nothing still gets an entry, with empty arrays.
    const Case cases[] = {
        {"", 0},         {"a", 12},  {"a b", 24},     {"a\rb", 24}, // no glyph for '\r': skipped
        {"a\tb\nx", 36}, {"zzz", 0}, {"\xc3\xa9", 0},               // bytes without glyphs
    };
    for (const Case& c : cases)
    {
        int id = text.AddShadowedScreenText(glm::ivec2(0, 0), 1, kWhite, kBlack, c.text);
        const TextRenderer::TextEntry* entry = text.FindText(id);
        // Fatal, because the lines below dereference the entry.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->positions.size(), c.vertices) << "\"" << c.text << "\"";
        EXPECT_EQ(entry->uvs.size(), c.vertices);
        EXPECT_EQ(entry->colors.size(), c.vertices);
    }
}

TEST(TextLayout, QuadCornersUvsColoursAndLayers)
{
    TextRenderer text;
    ASSERT_TRUE(text.LoadFontMetrics(WriteFont("text_layout_quad", FixtureFontJson())));
    // The two colours differ in every channel but green, alpha included, so swapped layers or a
    // dropped alpha would show.
    glm::vec4 red(1.0f, 0.0f, 0.0f, 1.0f), blue(0.0f, 0.0f, 1.0f, 0.5f);
    int id = text.AddShadowedScreenText(glm::ivec2(0, 0), 1, red, blue, "a");
    const TextRenderer::TextEntry& e = *text.FindText(id);
    ASSERT_EQ(e.positions.size(), 12u);

    // Text layer (vertices 6..11): pen at 0, corners scaled by h, z 0.
    const glm::vec2 corners[6] = {{0.1f, -0.2f}, {0.4f, 0.6f},  {0.1f, 0.6f},
                                  {0.1f, -0.2f}, {0.4f, -0.2f}, {0.4f, 0.6f}};
    // Same vertex order as the corners: lower left, upper right, upper left, then lower left,
    // lower right, upper right. Both triangles wind counter-clockwise; a change of order must be
    // made in both tables.
    const glm::vec2 uvs[6] = {{0.25f, 0.5f}, {0.75f, 1.0f}, {0.25f, 1.0f},
                              {0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 1.0f}};
    for (int i = 0; i < 6; i++)
    {
        const glm::vec3& shadow = e.positions[i];
        const glm::vec3& txt = e.positions[6 + i];
        // With h = 2 the lower-left corner (0.1, -0.2) lands at (0.2, -0.4), and its shadow at
        // (0.3, -0.5).
        EXPECT_NEAR(txt.x, kH * corners[i].x, 1e-6f) << i;
        EXPECT_NEAR(txt.y, kH * corners[i].y, 1e-6f) << i;
        EXPECT_EQ(txt.z, 0.0f);
        // The shadow is offset by (0.05 h, -0.05 h) and lies behind at z 0.1.
        EXPECT_NEAR(shadow.x, txt.x + 0.05f * kH, 1e-6f) << i;
        EXPECT_NEAR(shadow.y, txt.y - 0.05f * kH, 1e-6f) << i;
        EXPECT_NEAR(shadow.z, 0.1f, 1e-6f);
        EXPECT_EQ(e.uvs[i], uvs[i]);
        EXPECT_EQ(e.uvs[6 + i], uvs[i]);
        EXPECT_EQ(e.colors[i], blue);
        EXPECT_EQ(e.colors[6 + i], red);
    }
}

// Checks pen movement through the left edge of each drawn glyph. Tabs advance to the next multiple
// of four columns, and by a full four when the pen is already on one.
TEST(TextLayout, SpacesTabsAndNewlinesMoveThePen)
{
    TextRenderer text;
    ASSERT_TRUE(text.LoadFontMetrics(WriteFont("text_layout_pen", FixtureFontJson())));
    // One cell is 1.0 and xa is 0.2 here, so "abxa\tx" starts its glyphs at 0.2, 1.2, 2.2, 3.2 and
    // 8.2: four columns are used, and the tab goes on to column 8.
    const float cell = 0.5f * kH;
    const float xa = 0.1f * kH; // the glyphs' left edge inside their cell
    struct Case
    {
        const char* text;
        std::vector<float> starts;
    };
    const Case cases[] = {
        {"ab", {xa, cell + xa}},
        {"a b", {xa, 2 * cell + xa}},
        {"\tx", {4 * cell + xa}},
        {"ab\tx", {xa, cell + xa, 4 * cell + xa}},
        {"abx\tx", {xa, cell + xa, 2 * cell + xa, 4 * cell + xa}},
        {"abxa\tx", {xa, cell + xa, 2 * cell + xa, 3 * cell + xa, 8 * cell + xa}},
        // The column counter runs on across a newline: after "ab" and a newline a tab moves two cells.
        {"ab\n\tx", {xa, cell + xa, 2 * cell + xa}},
    };
    for (const Case& c : cases)
    {
        // All cases go through one renderer, so this also shows that pen and column start afresh
        // for each text.
        int id = text.AddShadowedScreenText(glm::ivec2(0, 0), 1, kWhite, kBlack, c.text);
        std::vector<float> starts = GlyphStartsOfTextLayer(*text.FindText(id));
        // Fatal, since the loop indexes both vectors by the same i.
        ASSERT_EQ(starts.size(), c.starts.size()) << c.text;
        for (size_t i = 0; i < starts.size(); i++)
        {
            EXPECT_NEAR(starts[i], c.starts[i], 1e-5f) << "\"" << c.text << "\" glyph " << i;
        }
    }

    // After a newline the next glyph starts at x 0 of the text's own space (without the shadow's
    // offset), one row lower.
    int id = text.AddShadowedScreenText(glm::ivec2(0, 0), 1, kWhite, kBlack, "ab\nx");
    const TextRenderer::TextEntry& e = *text.FindText(id);
    ASSERT_EQ(e.positions.size(), 36u);
    // 'x' is the third glyph, so its quad begins at vertex 12 of a layer; each layer holds 18
    // vertices, which puts the text copy at 18 + 12.
    const glm::vec3& shadowX = e.positions[12];
    const glm::vec3& textX = e.positions[18 + 12];
    EXPECT_NEAR(textX.x, xa, 1e-6f);
    EXPECT_NEAR(textX.y, -kH + -0.2f * kH, 1e-6f);
    EXPECT_NEAR(shadowX.x, xa, 1e-6f);
    // The shadow's vertical offset is dropped after a newline as well: both layers have y = -2 -
    // 0.4 = -2.4.
    EXPECT_NEAR(shadowX.y, -kH + -0.2f * kH, 1e-6f);
}

TEST(TextLayout, GridPositionGivesTheTextsOrigin)
{
    TextRenderer text;
    ASSERT_TRUE(text.LoadFontMetrics(WriteFont("text_layout_origin", FixtureFontJson())));
    struct Case
    {
        glm::ivec2 pos;
        int rows;
        glm::vec3 origin;
    };
    // Row height h is 2 / rows. The origin is x = column * 0.5h + 0.1h and y = 1 - 0.75h - row *
    // h, so row 0 is the top one. For {3, 2} with 25 rows, h = 0.08 gives (0.128, 0.78).
    const Case cases[] = {
        {{0, 0}, 25, {0.1f * 0.08f, 0.94f, 0.0f}},
        {{3, 2}, 25, {3 * 0.5f * 0.08f + 0.1f * 0.08f, 1.0f - 0.75f * 0.08f - 2 * 0.08f, 0.0f}},
        {{1, 0}, 4, {0.5f * 0.5f + 0.1f * 0.5f, 1.0f - 0.75f * 0.5f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        int id = text.AddShadowedScreenText(c.pos, c.rows, kWhite, kBlack, "a");
        // glm matrices are column-major, so xform[3] is the translation column.
        const glm::mat4& xform = text.FindText(id)->xform;
        EXPECT_NEAR(xform[3].x, c.origin.x, 1e-6f);
        EXPECT_NEAR(xform[3].y, c.origin.y, 1e-6f);
        EXPECT_EQ(xform[3].z, 0.0f);
        // Row height is already baked into the vertex positions; a scale in the matrix would apply
        // it twice.
        EXPECT_EQ(glm::mat3(xform), glm::mat3(1.0f)) << "a pure translation";
    }
}

TEST(TextLayout, IdsKeepIncreasingAndRemovalIsIdempotent)
{
    TextRenderer text;
    ASSERT_TRUE(text.LoadFontMetrics(WriteFont("text_layout_ids", FixtureFontJson())));
    int first = text.AddShadowedScreenText(glm::ivec2(0, 0), 25, kWhite, kBlack, "fps:");
    int second = text.AddShadowedScreenText(glm::ivec2(0, 0), 25, kWhite, kBlack, "fps: 60");
    EXPECT_GT(second, first);
    EXPECT_GE(first, 1);
    text.RemoveText(first);
    // Removing an id again, or one that was not handed out, must leave the other texts untouched.
    text.RemoveText(first);
    text.RemoveText(123456);
    EXPECT_EQ(text.FindText(first), nullptr);
    EXPECT_NE(text.FindText(second), nullptr);
    EXPECT_EQ(text.TextCount(), 1u);

    // Ids are shared by every renderer of the process.
    TextRenderer other;
    ASSERT_TRUE(other.LoadFontMetrics(WriteFont("text_layout_ids", FixtureFontJson())));
    int third = other.AddShadowedScreenText(glm::ivec2(0, 0), 25, kWhite, kBlack, "x");
    // A counter kept per renderer would start over for the second object and fail here.
    EXPECT_GT(third, second);
}

TEST(TextLayout, FirstRecordOfACodeWinsAndCodesAreTruncatedToOneByte)
{
    // 'a' twice (the second one twice as wide), then 353 = 256 + 'a' and 376 = 256 + 'x'.
    std::string json = "{\"texture_width\": 8, \"glyph_metrics\": {\"first\": " + Glyph('a', 0, 0, 0.25f, 1) +
                       ", \"second\": " + Glyph('a', 0, 0, 0.5f, 1) +
                       ", \"wrapped\": " + Glyph(376, 0, 0, 0.125f, 1) + "}}";
    TextRenderer text;
    // Here glyph_metrics is an object instead of an array, and both forms must load. The member
    // names sort alphabetically in the order they are written, so "first" is read first even if
    // the parser orders keys.
    ASSERT_TRUE(text.LoadFontMetrics(WriteFont("text_layout_dupes", json)));
    const TextRenderer::TextEntry& a =
        *text.FindText(text.AddShadowedScreenText({0, 0}, 1, kWhite, kBlack, "a"));
    ASSERT_EQ(a.positions.size(), 12u);
    // Vertex 7 is the upper-right corner in the text layer. The first record puts it at 0.25 * 2 =
    // 0.5; the second would give 1.0.
    EXPECT_NEAR(a.positions[7].x, 0.25f * kH, 1e-6f);
    const TextRenderer::TextEntry& x =
        *text.FindText(text.AddShadowedScreenText({0, 0}, 1, kWhite, kBlack, "x"));
    ASSERT_EQ(x.positions.size(), 12u);
    // Code 376 keeps only its low byte, 120, which is 'x'; without that the text would have no
    // vertices.
    EXPECT_NEAR(x.positions[7].x, 0.125f * kH, 1e-6f);
    // Without a space glyph, spaces and grid cells have zero width.
    const TextRenderer::TextEntry& spaced =
        *text.FindText(text.AddShadowedScreenText({5, 0}, 1, kWhite, kBlack, "a a"));
    // Column 5 adds 5 * 0, leaving only the fixed margin of 0.1h = 0.2.
    EXPECT_NEAR(spaced.xform[3].x, 0.1f * kH, 1e-6f);
    // Vertex 18 opens the second 'a'. It sits at 0.5 * 2 = 1.0, where a space of half a cell unit
    // would have pushed it to 2.0.
    EXPECT_NEAR(spaced.positions[12 + 6].x, 0.5f * kH, 1e-6f) << "only the first glyph's advance";
}

TEST(TextLayout, BrokenMetricsFilesFailWithTheExceptionMessage)
{
    const std::string good = FixtureFontJson();
    struct Case
    {
        const char* name;
        std::string json;
        const char* inMessage;
    };
    // Each inMessage is only a fragment of the exception text. Wrong types are refused, not
    // converted, and 1e300 must be rejected by a range check because casting it to an integer is
    // undefined in C++.
    const Case cases[] = {
        {"comment", "// font\n" + good, "parse_error"},
        {"truncated", good.substr(0, good.size() / 2), "parse_error"},
        {"no texture_width", "{\"glyph_metrics\": []}", "texture_width"},
        {"texture_width is a string", "{\"texture_width\": \"64\", \"glyph_metrics\": []}",
         "type must be number"},
        {"texture_width is a boolean", "{\"texture_width\": true, \"glyph_metrics\": []}",
         "type must be number"},
        {"no glyph_metrics", "{\"texture_width\": 64}", "glyph_metrics"},
        {"glyph without advance",
         "{\"texture_width\": 64, \"glyph_metrics\": [{\"ascii_index\": 97, \"xy_lower_left\": [0, 0], "
         "\"xy_upper_right\": [1, 1], \"uv_lower_left\": [0, 0], \"uv_upper_right\": [1, 1]}]}",
         "advance"},
        {"pair with one element",
         "{\"texture_width\": 64, \"glyph_metrics\": [{\"ascii_index\": 97, \"xy_lower_left\": [0], "
         "\"xy_upper_right\": [1, 1], \"uv_lower_left\": [0, 0], \"uv_upper_right\": [1, 1], \"advance\": "
         "[1, 0]}]}",
         "out_of_range"},
        {"ascii_index far out of range",
         "{\"texture_width\": 64, \"glyph_metrics\": [{\"ascii_index\": 1e300, \"xy_lower_left\": [0, 0], "
         "\"xy_upper_right\": [1, 1], \"uv_lower_left\": [0, 0], \"uv_upper_right\": [1, 1], \"advance\": "
         "[1, 0]}]}",
         "out of range"},
        {"not an object", "[1, 2, 3]", "type_error"},
    };
    for (const Case& c : cases)
    {
        std::string path = WriteFont("text_layout_broken", c.json);
        TextRenderer text;
        // Starts as true so that only a real false from the load passes the check.
        bool ok = true;
        std::string log = CaptureLog([&]() { ok = text.LoadFontMetrics(path); });
        EXPECT_FALSE(ok) << c.name;
        std::string prefix = "[ERROR] TextRenderer::Init(" + path + ") exception: ";
        // rfind with position 0 is a starts-with test, so any message logged before the error
        // fails it.
        EXPECT_EQ(log.rfind(prefix, 0), 0u) << c.name << ": " << log;
        EXPECT_NE(log.find(c.inMessage), std::string::npos) << c.name << ": " << log;
    }

    // A file that cannot be opened is named.
    TextRenderer text;
    bool ok = true;
    const std::string missing = testpaths::ScratchDir("text_none") + "/no.json";
    std::string log = CaptureLog([&]() { ok = text.LoadFontMetrics(missing); });
    EXPECT_FALSE(ok);
    // Compares the whole log: an unopenable file yields this single line, with the system's
    // reason, and no exception message after it.
    EXPECT_EQ(log, "[ERROR] Could not open the font metrics file \"" + missing +
                       "\": No such file or directory\n");
}
