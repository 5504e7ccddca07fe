/*
 * Uploads an image into a new GL 2D texture and owns the GL name from then on. The constructor
 * translates the sampling enums and the pixel format through lookup tables, uploads level 0 and
 * builds the mipmaps if the min filter reads them. Moving hands the name over and leaves 0 behind,
 * which the destructor and move assignment take to mean that nothing is owned.
 */
#include "gl/texture.h"

#include <utility>

// The enum value is the index, so the table must keep the order of TextureFilter.
static GLint GlFilter(Texture::TextureFilter filter)
{
    static const GLint table[] = {GL_NEAREST,
                                  GL_LINEAR,
                                  GL_NEAREST_MIPMAP_NEAREST,
                                  GL_LINEAR_MIPMAP_NEAREST,
                                  GL_NEAREST_MIPMAP_LINEAR,
                                  GL_LINEAR_MIPMAP_LINEAR};
    return table[filter];
}

static GLint GlWrap(Texture::TextureWrap wrap)
{
    static const GLint table[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_MIRROR_CLAMP_TO_EDGE};
    return table[wrap];
}

// Indexed by the image's pixel format, so a change to that enum's order or length must be matched
// here.
static GLenum GlFormat(Image::PixelFormat pixelFormat)
{
    static const GLenum table[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    return table[pixelFormat];
}

Texture::Texture(const Image& image, const Sampling& sampling)
{
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);

    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GlFilter(sampling.minFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GlFilter(sampling.magFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GlWrap(sampling.sWrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GlWrap(sampling.tWrap));

    // Image rows are tightly packed; the setting is deliberately left in place.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    const GLenum format = GlFormat(image.pixelFormat);
    GLint internalFormat = (GLint)format;
    // Only the three and four channel layouts switch to an sRGB internal format; one and two
    // channel images keep their plain format even when srgbEncoded is set.
    if (image.srgbEncoded && format == GL_RGB)
    {
        internalFormat = GL_SRGB8;
    }
    else if (image.srgbEncoded && format == GL_RGBA)
    {
        internalFormat = GL_SRGB8_ALPHA8;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, (GLsizei)image.width, (GLsizei)image.height, 0, format,
                 GL_UNSIGNED_BYTE, image.data.data());

    // Relies on the enum order: all values above Linear (1) are mipmapped. Without the smaller
    // levels such a texture would be incomplete, and they are derived from level 0, so the upload
    // must come first.
    if (sampling.minFilter > Linear)
    {
        glGenerateMipmap(GL_TEXTURE_2D);
    }

    hasAlpha = image.pixelFormat == Image::RA || image.pixelFormat == Image::RGBA;
}

Texture::~Texture()
{
    if (texture != 0)
    {
        glDeleteTextures(1, &texture);
    }
}

Texture::Texture(Texture&& other) noexcept
    : texture(std::exchange(other.texture, 0)), hasAlpha(std::exchange(other.hasAlpha, false))
{
}

Texture& Texture::operator=(Texture&& other) noexcept
{
    // Without this test, self-assignment would delete the texture it is meant to keep.
    if (this != &other)
    {
        if (texture != 0)
        {
            glDeleteTextures(1, &texture);
        }
        texture = std::exchange(other.texture, 0);
        hasAlpha = std::exchange(other.hasAlpha, false);
    }
    return *this;
}
