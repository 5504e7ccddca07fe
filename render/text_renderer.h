// TextRenderer: short strings in a bitmap font (a glyph atlas PNG and a JSON file of glyph metrics),
// laid out once into triangle lists kept under an id and drawn as screen text every frame until
// removed. Needs the GL context for Init and Render; the layout itself is CPU work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

class Program;
struct Texture;

class TextRenderer
{
  public:
    // Lengths in units of one text row; multiplied by the row height when a text is laid out.
    struct GlyphMetrics
    {
        glm::vec2 xyLowerLeft = glm::vec2(0.0f);
        glm::vec2 xyUpperRight = glm::vec2(0.0f);
        glm::vec2 uvLowerLeft = glm::vec2(0.0f);
        glm::vec2 uvUpperRight = glm::vec2(0.0f);
        glm::vec2 advance = glm::vec2(0.0f);
    };

    // Six vertices (two triangles) per drawn glyph, in the text's own screen space.
    struct TextEntry
    {
        glm::mat4 xform = glm::mat4(1.0f);
        std::vector<glm::vec3> positions;
        std::vector<glm::vec2> uvs;
        std::vector<glm::vec4> colors;
    };

    TextRenderer();
    ~TextRenderer();

    bool Init(const std::string& fontJsonFilename, const std::string& fontPngFilename);
    // The metrics part of Init, without GL: reads the glyph table and the space glyph.
    bool LoadFontMetrics(const std::string& fontJsonFilename);

    // pos is a grid cell (x in character cells from the left, y in rows from the top) of a grid with
    // numRows rows filling the window height. Returns the new text's id.
    int AddShadowedScreenText(const glm::ivec2& pos, int numRows, const glm::vec4& textColor,
                              const glm::vec4& shadowColor, const std::string& text);
    // An id that is not present is ignored.
    void RemoveText(int id);

    // Only the viewport enters the result; the caller sets blending and depth state.
    void Render(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                const glm::vec2& nearFar);

    const TextEntry* FindText(int id) const;
    size_t TextCount() const { return textTable.size(); }

  private:
    void LayoutText(TextEntry& entry, const glm::vec3& offset, float scale, const glm::vec4& color,
                    const std::string& text) const;

    std::unordered_map<uint8_t, GlyphMetrics> glyphTable;
    int textureWidth = 0;
    std::shared_ptr<Program> textProgram;
    std::shared_ptr<Texture> fontTex;
    std::unordered_map<int, TextEntry> textTable;
    GlyphMetrics spaceGlyph;
};
