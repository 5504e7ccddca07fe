// BufferTexture: one GL buffer texture (GL_TEXTURE_BUFFER) that shows a BufferObject's storage to
// shaders as texels of one format, read with texelFetch; it keeps the buffer alive. Needs a current
// GL context with GLEW initialised.
#pragma once

#include <cstdint>
#include <memory>

#include <GL/glew.h>

#include "gl/buffer_object.h"

class BufferTexture
{
  public:
    // internalFormat: a buffer texture format such as GL_RGBA32F.
    BufferTexture(std::shared_ptr<BufferObject> buffer, GLenum internalFormat);
    ~BufferTexture();

    BufferTexture(const BufferTexture&) = delete;
    BufferTexture& operator=(const BufferTexture&) = delete;
    BufferTexture(BufferTexture&& other) noexcept;
    BufferTexture& operator=(BufferTexture&& other) noexcept;

    // Binds to texture unit `unit` (0-based); the active unit is left at unit 0.
    void Bind(GLuint unit) const;
    static void Unbind(GLuint unit);

    // The most texels one buffer texture may address (GL_MAX_TEXTURE_BUFFER_SIZE; GL guarantees 65536).
    static uint64_t MaxTexels();

    GLuint GlName() const { return texture; }

  protected:
    GLuint texture = 0;
    std::shared_ptr<BufferObject> buffer;
};
