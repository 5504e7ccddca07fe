/*
 * Redirects a frame's drawing into an offscreen framebuffer and then draws its colour texture over
 * the output. Begin and Finish work as a pair: Begin records the draw and read framebuffers bound
 * at that moment, and Finish binds them again before copying. Init has to succeed before the first
 * Finish, which uses the program loaded there. The textures and framebuffer are kept between
 * frames and rebuilt when the size changes.
 */
#include "gl/blend_target.h"

#include "app/log.h"
#include "gl/frame_state.h"
#include "gl/offscreen_target.h"
#include "gl/program.h"

BlendTarget::BlendTarget() = default;

BlendTarget::~BlendTarget()
{
    Release();
}

bool BlendTarget::Init()
{
    copyProgram = std::make_shared<Program>();
    if (!copyProgram->LoadVertexFragment("shader/blend_copy_vert.glsl", "shader/blend_copy_frag.glsl"))
    {
        Log::Error("Error loading blend target shader!\n");
        return false;
    }
    return true;
}

// GL ignores the name 0 in these deletes, so this may run before anything was created or twice in
// a row. The zeroed size makes the next Begin build the target anew.
void BlendTarget::Release()
{
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &color);
    fbo = depth = color = 0;
    size = glm::ivec2(0);
}

bool BlendTarget::Begin(int width, int height)
{
    if (width <= 0 || height <= 0)
    {
        return false;
    }
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &outputDrawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &outputReadFramebuffer);
    if (size != glm::ivec2(width, height))
    {
        Release();
        CreateColorDepthFramebuffer(width, height, GL_RGBA16F, color, depth, fbo);
        glBindTexture(GL_TEXTURE_2D, color);
        // GL's default minifying filter expects mipmaps; nearest needs the base level only and
        // mixes no neighbouring texels.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The check looks at the framebuffer bound now, so it has to come before the output is
        // bound again.
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(outputDrawFramebuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(outputReadFramebuffer));
        if (!complete)
        {
            Log::Error("Blend target of %d x %d is incomplete\n", width, height);
            Release();
            return false;
        }
        // Set only for a complete target, so a failed size is tried again on the next Begin.
        size = glm::ivec2(width, height);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    return true;
}

void BlendTarget::Finish(const glm::ivec2& outputOrigin, Output output)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(outputDrawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(outputReadFramebuffer));
    // An 800 x 600 target at origin (100, 0) covers output columns 100 to 899. The viewport stays
    // like this after the copy.
    glViewport(outputOrigin.x, outputOrigin.y, size.x, size.y);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    // Display values go into an sRGB-encoded image as they are: they are encoded already.
    const bool srgbWrites = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    if (srgbWrites)
    {
        glDisable(GL_FRAMEBUFFER_SRGB);
    }

    copyProgram->Bind();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, color);
    copyProgram->SetUniform("colorTexture", 0);
    copyProgram->SetUniform("outputOrigin", glm::vec2(outputOrigin));
    copyProgram->SetUniform("linearLight", output == Output::LinearLight ? 1 : 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);

    if (srgbWrites)
    {
        glEnable(GL_FRAMEBUFFER_SRGB);
    }
    // Depth test and blending are switched on whatever they were before Finish; only the sRGB
    // setting is put back as found.
    glEnable(GL_DEPTH_TEST);
    EnablePremultipliedBlending();
}

BlendTarget::Output BlendTarget::OutputOfBoundImage()
{
    // Stays GL_LINEAR if the query raises a GL error, which makes LinearLight the fallback answer.
    GLint encoding = GL_LINEAR;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    return encoding == GL_SRGB ? Output::DisplayValues : Output::LinearLight;
}
