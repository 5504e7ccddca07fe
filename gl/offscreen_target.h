// An offscreen framebuffer: a colour texture of the given internal format and a 24-bit depth
// renderbuffer, bound as GL_FRAMEBUFFER while the object lives (framebuffer 0 again afterwards).
// CreateColorDepthFramebuffer makes the same three names for owners that manage them themselves.
// Needs a current GL context with GLEW initialised.
#pragma once

#include <GL/glew.h>

// Makes a width x height colour texture of colorFormat (one level, default sampling), a 24-bit depth
// renderbuffer and a framebuffer with both attached, and leaves that framebuffer bound as
// GL_FRAMEBUFFER; texture and renderbuffer bindings are 0 again afterwards.
void CreateColorDepthFramebuffer(int width, int height, GLenum colorFormat, GLuint& color, GLuint& depth,
                                 GLuint& fbo);

class OffscreenTarget
{
  public:
    OffscreenTarget(int width, int height, GLenum colorFormat);
    ~OffscreenTarget();

    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    // Whether the bound framebuffer is complete.
    bool Complete() const;

  private:
    GLuint color = 0, depth = 0, fbo = 0;
};
