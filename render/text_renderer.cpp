// TextRenderer: font metrics from JSON (nlohmann::json), glyph quads laid out on the CPU, drawn from
// client arrays through the text shaders with the atlas on texture unit 0.
#include "render/text_renderer.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>

#include <GL/glew.h>
#include <nlohmann/json.hpp>

#include "app/file_access.h"
#include "app/log.h"
#include "gl/asset_files.h"
#include "gl/image.h"
#include "gl/math_helpers.h"
#include "gl/program.h"
#include "gl/texture.h"

namespace
{
using nlohmann::json;

// Ids are never reused, across every TextRenderer of the process.
int nextTextId = 1;

// The library would turn a boolean into a number silently; the font file must hold real numbers.
double ReadNumber(const json& value)
{
    // Integers and floating-point values both pass. The exception thrown for anything else ends up
    // in LoadFontMetrics' catch, which logs it and returns false.
    if (!value.is_number())
    {
        throw json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()),
                                       &value);
    }
    return value.get<double>();
}

int ReadInt(const json& value)
{
    double d = ReadNumber(value);
    // Converting a double outside int's range is undefined, so it is checked first; the negated
    // form also turns away a NaN.
    if (!(d >= (double)INT_MIN && d <= (double)INT_MAX))
    {
        throw json::out_of_range::create(406, "number out of range for an int", &value);
    }
    // The fraction is cut off towards zero: 7.9 becomes 7.
    return (int)d;
}

glm::vec2 ReadVec2(const json& record, const char* key)
{
    // at() throws when the key or one of the two elements is missing, so a short pair fails the
    // load instead of giving zeros. Elements after the second are ignored.
    const json& pair = record.at(key);
    return glm::vec2((float)ReadNumber(pair.at(0)), (float)ReadNumber(pair.at(1)));
}
} // namespace

TextRenderer::TextRenderer() = default;

TextRenderer::~TextRenderer() = default;

bool TextRenderer::LoadFontMetrics(const std::string& fontJsonFilename)
{
    const std::string path = AssetPath(fontJsonFilename);
    // An empty string means no problem was found. Otherwise the stream is left unopened, and the
    // test below reports the problem text rather than errno.
    const std::string problem = FileReadProblem(path);
    std::ifstream fontJsonFile;
    if (problem.empty())
    {
        fontJsonFile.open(path);
    }
    if (!fontJsonFile.is_open())
    {
        Log::Error("Could not open the font metrics file \"%s\": %s\n", path.c_str(),
                   problem.empty() ? std::strerror(errno) : problem.c_str());
        return false;
    }

    try
    {
        // Syntax errors, missing keys and wrong types all arrive as exceptions and make the load
        // return false. Glyphs stored before the throw remain in glyphTable.
        json fontJson = json::parse(fontJsonFile);
        textureWidth = ReadInt(fontJson.at("texture_width"));
        for (const json& record : fontJson.at("glyph_metrics"))
        {
            GlyphMetrics metrics;
            // The table is keyed by a single byte, the same unit in which LayoutText walks a
            // string.
            int asciiIndex = ReadInt(record.at("ascii_index"));
            metrics.xyLowerLeft = ReadVec2(record, "xy_lower_left");
            metrics.xyUpperRight = ReadVec2(record, "xy_upper_right");
            metrics.uvLowerLeft = ReadVec2(record, "uv_lower_left");
            metrics.uvUpperRight = ReadVec2(record, "uv_upper_right");
            metrics.advance = ReadVec2(record, "advance");
            // The first record of a character code wins.
            glyphTable.emplace((uint8_t)asciiIndex, metrics);
        }
    }
    catch (const std::exception& e)
    {
        Log::Error("TextRenderer::Init(%s) exception: %s\n", fontJsonFilename.c_str(), e.what());
        return false;
    }

    // Without a space record spaceGlyph keeps its zero advance: spaces and tabs then take no
    // width, and the x cell given to AddShadowedScreenText has no effect.
    auto space = glyphTable.find(' ');
    if (space != glyphTable.end())
    {
        spaceGlyph = space->second;
    }
    return true;
}

bool TextRenderer::Init(const std::string& fontJsonFilename, const std::string& fontPngFilename)
{
    // Runs before anything that touches GL, so a bad metrics file fails without creating a texture
    // or program.
    if (!LoadFontMetrics(fontJsonFilename))
    {
        return false;
    }

    Image fontImage;
    if (!fontImage.Load(fontPngFilename))
    {
        Log::Error("Error loading fontPng\n");
        return false;
    }
    Texture::Sampling sampling = {Texture::LinearMipmapLinear, Texture::Linear, Texture::ClampToEdge,
                                  Texture::ClampToEdge};
    fontTex = std::make_shared<Texture>(fontImage, sampling);

    textProgram = std::make_shared<Program>();
    if (!textProgram->LoadVertexFragment("shader/text_vert.glsl", "shader/text_frag.glsl"))
    {
        Log::Error("Error loading TextRenderer shader!\n");
        return false;
    }
    return true;
}

int TextRenderer::AddShadowedScreenText(const glm::ivec2& pos, int numRows, const glm::vec4& textColor,
                                        const glm::vec4& shadowColor, const std::string& text)
{
    // The window is 2 units tall.
    float h = 2.0f / (float)numRows;
    // Cells are as wide as the space glyph, with a margin of 0.1 row at the left, and the baseline
    // lies 0.75 row below the top of its row. With numRows 20, h is 0.1: row 0 has its baseline at
    // 1 - 0.075 = 0.925 and row 1 at 0.825.
    glm::vec3 origin((float)pos.x * spaceGlyph.advance.x * h + 0.1f * h, 1.0f - 0.75f * h - (float)pos.y * h,
                     0.0f);

    TextEntry entry;
    entry.xform = ComposeMat4(glm::quat(0.0f, 0.0f, 0.0f, 0.0f), origin);
    // The shadow comes first so it is drawn first, behind the text (z 0.1 against 0).
    LayoutText(entry, glm::vec3(0.05f * h, -0.05f * h, 0.1f), h, shadowColor, text);
    // Appended to the same entry, so shadow and text share one transform, one draw call and one
    // id.
    LayoutText(entry, glm::vec3(0.0f), h, textColor, text);

    // A fresh id cannot be in the table already, so the emplace below always inserts.
    int id = nextTextId++;
    textTable.emplace(id, std::move(entry));
    return id;
}

void TextRenderer::RemoveText(int id)
{
    textTable.erase(id);
}

const TextRenderer::TextEntry* TextRenderer::FindText(int id) const
{
    // The pointer stays valid while other texts are added or removed, until this id itself is
    // removed.
    auto it = textTable.find(id);
    return it == textTable.end() ? nullptr : &it->second;
}

void TextRenderer::LayoutText(TextEntry& entry, const glm::vec3& offset, float scale, const glm::vec4& color,
                              const std::string& text) const
{
    // The pen holds the current glyph origin, relative to the entry's xform. The offset's z does
    // not move with it and goes straight into the vertices.
    glm::vec2 pen(offset.x, offset.y);
    int line = 0;
    int column = 0;
    for (char ch : text)
    {
        // char may be signed; the cast maps bytes above 127 to 128..255, as the table's keys are.
        // A multi-byte character is looked up byte by byte.
        uint8_t c = (uint8_t)ch;
        if (c == ' ')
        {
            pen += scale * spaceGlyph.advance;
            column++;
        }
        else if (c == '\n')
        {
            // The offset applies to the first line only; the column keeps counting for tab stops.
            line++;
            // scale is the height of a row, so the second line starts at y = -scale and the third
            // at -2 * scale.
            pen = glm::vec2(0.0f, -(float)line * scale);
        }
        else if (c == '\t')
        {
            // Distance to the next multiple of 4, from 1 to 4: column 5 gives 4 - 1 = 3 and moves
            // to 8, while column 4 gives a full 4.
            int n = 4 - (column % 4);
            column += n;
            pen += (float)n * scale * spaceGlyph.advance;
        }
        else
        {
            auto found = glyphTable.find(c);
            if (found == glyphTable.end())
            {
                // A character without a glyph takes no width and does not count as a column.
                continue;
            }
            const GlyphMetrics& g = found->second;
            // Two triangles, lower left, upper right, upper left and then lower left, lower right,
            // upper right, both counter-clockwise. The uvs below must keep the same corner order,
            // or the glyph would be sheared or mirrored.
            const glm::vec2 corners[6] = {
                {g.xyLowerLeft.x, g.xyLowerLeft.y},  {g.xyUpperRight.x, g.xyUpperRight.y},
                {g.xyLowerLeft.x, g.xyUpperRight.y}, {g.xyLowerLeft.x, g.xyLowerLeft.y},
                {g.xyUpperRight.x, g.xyLowerLeft.y}, {g.xyUpperRight.x, g.xyUpperRight.y}};
            const glm::vec2 uvs[6] = {
                {g.uvLowerLeft.x, g.uvLowerLeft.y},  {g.uvUpperRight.x, g.uvUpperRight.y},
                {g.uvLowerLeft.x, g.uvUpperRight.y}, {g.uvLowerLeft.x, g.uvLowerLeft.y},
                {g.uvUpperRight.x, g.uvLowerLeft.y}, {g.uvUpperRight.x, g.uvUpperRight.y}};
            for (int i = 0; i < 6; i++)
            {
                // The three arrays grow together, one element each per vertex, as the draw reads
                // them with a shared index.
                glm::vec2 p = pen + scale * corners[i];
                entry.positions.push_back(glm::vec3(p, offset.z));
                entry.uvs.push_back(uvs[i]);
                entry.colors.push_back(color);
            }
            column++;
            pen += scale * g.advance;
        }
    }
}

void TextRenderer::Render(const glm::mat4& /*cameraMat*/, const glm::mat4& /*projMat*/,
                          const glm::vec4& viewport, const glm::vec2& /*nearFar*/)
{
    textProgram->Bind();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fontTex->texture);
    textProgram->SetUniform("fontTex", 0);

    // One unit of x is as long on screen as one unit of y; x = 0 is the left edge.
    float aspect = viewport.w / viewport.z;
    glm::mat4 screenMat = ComposeMat4(glm::vec3(aspect, 1.0f, 1.0f), glm::quat(0.0f, 0.0f, 0.0f, 0.0f),
                                      glm::vec3(-1.0f, 0.0f, 0.0f));

    // The attributes come from client memory: no vertex array and no array buffer may be bound.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The map has no defined order, so overlapping texts may be drawn in either order; only a
    // shadow and its own text have a fixed one.
    for (const auto& idAndEntry : textTable)
    {
        const TextEntry& entry = idAndEntry.second;
        textProgram->SetUniform("modelViewProjMat", screenMat * entry.xform);
        // The pointers lead into the entry's vectors, which stay untouched until the draw call has
        // read them.
        textProgram->SetAttrib("position", entry.positions.data());
        textProgram->SetAttrib("uv", entry.uvs.data());
        textProgram->SetAttrib("color", entry.colors.data());
        glDrawArrays(GL_TRIANGLES, 0, (GLsizei)entry.positions.size());
    }
}
