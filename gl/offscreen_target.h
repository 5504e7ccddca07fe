// An offscreen framebuffer: a colour texture of the given internal format and a 24-bit depth
// renderbuffer, bound as GL_FRAMEBUFFER while the object lives (framebuffer 0 again afterwards).
// Needs a current GL context with GLEW initialised.
#pragma once

#include <GL/glew.h>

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
