/*
 * Checks against a live GL context what Texture makes of an Image: the uploaded bytes, the
 * internal format, the sampling parameters, the mipmap levels and the ownership of the GL name.
 * Images come from a PNG written to the scratch folder or are filled in by hand. The tests
 * construct a Texture and then query GL_TEXTURE_2D without binding anything, so they rely on the
 * constructor leaving its texture bound. Pixel store settings belong to the context and outlive a
 * test, so tests that depend on one set it themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/gl_test_helpers.h"
#include "gl/image.h"
#include "gl/png_writer.h"
#include "gl/texture.h"
#include "gl_context.h"
#include "test_paths.h"

namespace
{

// Reads from whatever texture is bound to GL_TEXTURE_2D. A query that fails with a GL error leaves
// value untouched, so -1 means failure, while a level that was never defined reports a width of 0.
GLint LevelParameter(GLint level, GLenum pname)
{
    GLint value = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, pname, &value);
    return value;
}

// Also works on the bound texture, with -1 again standing for a query that GL rejected.
GLint TextureParameter(GLenum pname)
{
    GLint value = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, pname, &value);
    return value;
}

// The order is min filter, mag filter, wrap in s, wrap in t.
const Texture::Sampling kFontSampling = {Texture::LinearMipmapLinear, Texture::Linear, Texture::ClampToEdge,
                                         Texture::ClampToEdge};

class TextureTest : public ::testing::Test
{
  protected:
    void SetUp() override { dir = testpaths::ScratchDir("texture_gltest"); }
    std::string dir;
};

// A real PNG through Image and Texture: what GL holds is premultiplied, bottom row first.
TEST_F(TextureTest, UploadsPremultipliedRowsBottomFirst)
{
    REQUIRE_GL_CONTEXT();
    const std::string path = dir + "/two_by_two.png";
    // Rows are given top first: half-transparent white and a fully transparent colour, then opaque
    // red and a colour with alpha 5.
    ASSERT_TRUE(pngwriter::Write(path, 2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8,
                                 {{255, 255, 255, 128, 200, 100, 50, 0}, {255, 0, 0, 255, 0, 51, 255, 5}}));
    Image image;
    ASSERT_TRUE(image.Load(path));
    Texture texture(image, kFontSampling);
    ASSERT_NE(texture.texture, 0u);
    EXPECT_TRUE(texture.hasAlpha);

    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ((GLuint)bound, texture.texture) << "left bound";
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // The upload sets an unpack alignment of 1 and leaves it so; GL's default is 4.
    EXPECT_EQ(alignment, 1);

    EXPECT_EQ(LevelParameter(0, GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB8_ALPHA8);
    std::vector<uint8_t> texels(16);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // The bottom PNG row comes first: opaque red is unchanged, and 0, 51, 255 with alpha 5 becomes
    // 0, 1, 5 because 51 * 5 / 255 = 1. Then white with alpha 128 becomes 128 in each channel, and
    // alpha 0 clears its colour. The product is taken on the encoded bytes, and glGetTexImage
    // returns sRGB texels without decoding them.
    EXPECT_EQ(texels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 1, 5, 5, 128, 128, 128, 128, 0, 0, 0, 0}));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Odd row lengths of 3-byte pixels only come out right with an unpack alignment of 1.
TEST_F(TextureTest, OddWidthRgbRowsArePacked)
{
    REQUIRE_GL_CONTEXT();
    // Set to 4 on purpose, since an earlier upload may have left 1 behind. If the constructor did
    // not set it, GL would step 12 bytes per row instead of 9, start the second row at the value
    // 13 and read past the 18 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    Image image;
    image.width = 3;
    image.height = 2;
    image.pixelFormat = Image::RGB;
    image.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    Texture texture(image, {Texture::Nearest, Texture::Nearest, Texture::Repeat, Texture::Repeat});
    std::vector<uint8_t> texels(18);
    // Needed for the read back too: with the default of 4 the second row would start at byte 12
    // and GL would write 21 bytes into a vector of 18.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    // The bytes return in the order they went in, so Texture does not flip rows; the bottom-first
    // order of a PNG comes from Image::Load.
    EXPECT_EQ(texels, image.data);
}

TEST_F(TextureTest, FormatSrgbAndAlphaFollowTheImage)
{
    REQUIRE_GL_CONTEXT();
    // The sRGB flag picks the internal format for RGB and RGBA only. The grey cases set it as well
    // and still expect plain luminance formats.
    struct Case
    {
        Image::PixelFormat format;
        bool srgb;
        std::vector<GLint> acceptedInternalFormats; // unsized formats may be reported sized
        bool hasAlpha;
    } cases[] = {
        {Image::RGB, true, {GL_SRGB8}, false},
        {Image::RGBA, true, {GL_SRGB8_ALPHA8}, true},
        {Image::RGB, false, {GL_RGB, GL_RGB8}, false},
        {Image::RGBA, false, {GL_RGBA, GL_RGBA8}, true},
        {Image::R, true, {GL_LUMINANCE, GL_LUMINANCE8}, false},
        {Image::RA, true, {GL_LUMINANCE_ALPHA, GL_LUMINANCE8_ALPHA8}, true},
    };
    for (const Case& c : cases)
    {
        Image image;
        image.width = 2;
        image.height = 2;
        image.pixelFormat = c.format;
        image.srgbEncoded = c.srgb;
        // Four pixels of tightly packed channels, for example 12 bytes for RGB. Its rows of 6
        // bytes are another size that needs an unpack alignment of 1.
        image.data.assign(4 * ChannelCount(c.format), 200);
        Texture texture(image,
                        {Texture::Linear, Texture::Linear, Texture::ClampToEdge, Texture::ClampToEdge});
        const GLint internalFormat = LevelParameter(0, GL_TEXTURE_INTERNAL_FORMAT);
        bool accepted = false;
        for (GLint f : c.acceptedInternalFormats)
        {
            accepted = accepted || f == internalFormat;
        }
        EXPECT_TRUE(accepted) << "format " << c.format << " srgb " << c.srgb << " got 0x" << std::hex
                              << internalFormat;
        EXPECT_EQ(texture.hasAlpha, c.hasAlpha) << "format " << c.format;
        if (c.format == Image::R)
        {
            std::vector<uint8_t> texels(4);
            // Rows are 2 bytes here, so padding them to 4 would write beyond the 4 bytes of
            // texels.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, texels.data());
            EXPECT_EQ(texels, std::vector<uint8_t>(4, 200)) << "grey stays linear, not sRGB-decoded";
        }
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(TextureTest, SamplingAndMipmaps)
{
    REQUIRE_GL_CONTEXT();
    Image image;
    // 8 x 4 halves to 4 x 2, 2 x 1 and 1 x 1, which makes level 3 the last one.
    image.width = 8;
    image.height = 4;
    image.pixelFormat = Image::RGBA;
    image.data.assign(8 * 4 * 4, 255);
    // The mipmaps flag is true exactly for the min filters that read mipmaps, so the table also
    // states that the min filter alone decides whether levels are made.
    struct Case
    {
        Texture::Sampling sampling;
        GLint minFilter, magFilter, sWrap, tWrap;
        bool mipmaps;
    } cases[] = {
        {{Texture::LinearMipmapLinear, Texture::Linear, Texture::Repeat, Texture::Repeat},
         GL_LINEAR_MIPMAP_LINEAR,
         GL_LINEAR,
         GL_REPEAT,
         GL_REPEAT,
         true},
        {{Texture::Linear, Texture::Nearest, Texture::MirroredRepeat, Texture::MirrorClampToEdge},
         GL_LINEAR,
         GL_NEAREST,
         GL_MIRRORED_REPEAT,
         GL_MIRROR_CLAMP_TO_EDGE,
         false},
        {{Texture::Nearest, Texture::Linear, Texture::ClampToEdge, Texture::Repeat},
         GL_NEAREST,
         GL_LINEAR,
         GL_CLAMP_TO_EDGE,
         GL_REPEAT,
         false},
        {{Texture::NearestMipmapNearest, Texture::Nearest, Texture::ClampToEdge, Texture::ClampToEdge},
         GL_NEAREST_MIPMAP_NEAREST,
         GL_NEAREST,
         GL_CLAMP_TO_EDGE,
         GL_CLAMP_TO_EDGE,
         true},
        {{Texture::LinearMipmapNearest, Texture::Nearest, Texture::ClampToEdge, Texture::ClampToEdge},
         GL_LINEAR_MIPMAP_NEAREST,
         GL_NEAREST,
         GL_CLAMP_TO_EDGE,
         GL_CLAMP_TO_EDGE,
         true},
        {{Texture::NearestMipmapLinear, Texture::Nearest, Texture::ClampToEdge, Texture::ClampToEdge},
         GL_NEAREST_MIPMAP_LINEAR,
         GL_NEAREST,
         GL_CLAMP_TO_EDGE,
         GL_CLAMP_TO_EDGE,
         true},
    };
    for (const Case& c : cases)
    {
        // Declared inside the loop so that each case gets a fresh texture and no level or
        // parameter carries over from the case before.
        Texture texture(image, c.sampling);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_MIN_FILTER), c.minFilter);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_MAG_FILTER), c.magFilter);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_WRAP_S), c.sWrap);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_WRAP_T), c.tWrap);
        // Level 1 (4 x 2) and the last level (1 x 1) exist only when mipmaps were made.
        EXPECT_EQ(LevelParameter(1, GL_TEXTURE_WIDTH), c.mipmaps ? 4 : 0)
            << "min filter 0x" << std::hex << c.minFilter;
        EXPECT_EQ(LevelParameter(3, GL_TEXTURE_WIDTH), c.mipmaps ? 1 : 0)
            << "min filter 0x" << std::hex << c.minFilter;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(TextureTest, MoveLeavesSourceEmpty)
{
    REQUIRE_GL_CONTEXT();
    Image image;
    image.width = image.height = 1;
    // A format with alpha, so that hasAlpha starts out true and its reset in the moved-from object
    // can be seen.
    image.pixelFormat = Image::RA;
    image.data = {10, 20};
    Texture source(image, kFontSampling);
    // Kept aside because the move sets the member to 0, and the name is needed to follow the
    // texture to its deletion.
    const GLuint name = source.texture;
    Texture moved(std::move(source));
    EXPECT_EQ(source.texture, 0u);
    EXPECT_FALSE(source.hasAlpha);
    EXPECT_EQ(moved.texture, name);
    EXPECT_TRUE(moved.hasAlpha);
    {
        // Takes over the name for the length of this block; its destructor deletes the texture at
        // the closing brace.
        Texture dropped(std::move(moved));
    }
    // The objects source and moved are still alive here, so the deletion can only have come from
    // the last owner.
    EXPECT_FALSE(glIsTexture(name));
}

} // namespace
