/*
 * Copies the framebuffer's pixels into a tightly packed buffer and overwrites their alpha.
 */
#include "gl/pixel_readback.h"

#include <GL/glew.h>

std::vector<uint8_t> ReadOpaquePixels(int width, int height)
{
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    // At alignment 8, a 3-pixel row of 12 bytes would take 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    for (size_t i = 3; i < rgba.size(); i += 4)
    {
        rgba[i] = 255;
    }
    return rgba;
}
