/*
 * Owns a texture name and a share of the buffer behind it. The texture is a view of the buffer's
 * storage, so later writes to the buffer show through it without attaching again.
 */
#include "gl/buffer_texture.h"

#include <algorithm>
#include <utility>

BufferTexture::BufferTexture(std::shared_ptr<BufferObject> bufferIn, GLenum internalFormat)
    : buffer(std::move(bufferIn))
{
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_BUFFER, texture);
    // Uses the member, since the parameter was emptied by the move above. The buffer must not be
    // null.
    glTexBuffer(GL_TEXTURE_BUFFER, internalFormat, buffer->GlName());
    glBindTexture(GL_TEXTURE_BUFFER, 0);
}

BufferTexture::~BufferTexture()
{
    if (texture != 0)
    {
        glDeleteTextures(1, &texture);
    }
}

BufferTexture::BufferTexture(BufferTexture&& other) noexcept
    : texture(std::exchange(other.texture, 0)), buffer(std::move(other.buffer))
{
}

BufferTexture& BufferTexture::operator=(BufferTexture&& other) noexcept
{
    if (this != &other)
    {
        if (texture != 0)
        {
            // The old texture goes first, because its name is overwritten next.
            glDeleteTextures(1, &texture);
        }
        texture = std::exchange(other.texture, 0);
        buffer = std::move(other.buffer);
    }
    return *this;
}

void BufferTexture::Bind(GLuint unit) const
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_BUFFER, texture);
    // Later code that binds a texture without choosing a unit then reaches unit 0.
    glActiveTexture(GL_TEXTURE0);
}

void BufferTexture::Unbind(GLuint unit)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
}

uint64_t BufferTexture::MaxTexels()
{
    GLint texels = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    // The lower bound also covers a query that failed and left texels at 0.
    return uint64_t(std::max(texels, 65536));
}
