// The frame's blend target: the scene (splats, points, carpet) is blended into a float RGBA16F colour
// texture with its own depth buffer instead of into the 8-bit output, so that no layer is rounded to
// 8 bits or clamped at 1 on its own; Finish copies the result into the output once, clamped. Used for
// the desktop window and, one eye after the other, for the headset's eye images.
// Needs a current GL 4.6 context and the files shader/blend_copy_vert.glsl and blend_copy_frag.glsl.
#pragma once

#include <memory>

#include <GL/glew.h>
#include <glm/glm.hpp>

class Program;

class BlendTarget
{
  public:
    // How the output shows what it stores.
    enum class Output
    {
        DisplayValues, // stored values are shown as they are (a window, an sRGB-encoded image)
        LinearLight    // stored values are linear light (a float or linear 8-bit headset image)
    };

    BlendTarget();
    ~BlendTarget();
    BlendTarget(const BlendTarget&) = delete;
    BlendTarget& operator=(const BlendTarget&) = delete;

    // Loads the copy shader; false after an Error message.
    bool Init();

    // Makes the target width x height (anew when the size changed) and binds it, remembering the
    // framebuffers bound now as the output. False, with nothing bound, when the size is not usable.
    bool Begin(int width, int height);

    // Binds the remembered output again and copies the target into it with its lower-left corner at
    // outputOrigin. Blending and the depth test are off for the copy and on again afterwards.
    void Finish(const glm::ivec2& outputOrigin, Output output);

    // What the colour attachment of the bound draw framebuffer needs: an sRGB-encoded image stores
    // display values, any other headset image linear light.
    static Output OutputOfBoundImage();

    glm::ivec2 Size() const { return size; }

  private:
    void Release();

    std::shared_ptr<Program> copyProgram;
    GLuint color = 0, depth = 0, fbo = 0;
    glm::ivec2 size = glm::ivec2(0);
    GLint outputDrawFramebuffer = 0, outputReadFramebuffer = 0;
};
