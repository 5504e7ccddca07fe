/*
 * Builds a framebuffer from a colour texture and a depth renderbuffer, either for a caller that
 * keeps the names or for an OffscreenTarget that deletes them. Construction does not check the
 * result, so Complete is there to be asked while the framebuffer is still bound.
 */
#include "gl/offscreen_target.h"

void CreateColorDepthFramebuffer(int width, int height, GLenum colorFormat, GLuint& color, GLuint& depth,
                                 GLuint& fbo)
{
    glGenTextures(1, &color);
    glBindTexture(GL_TEXTURE_2D, color);
    // Immutable storage: another size or format needs a new texture.
    glTexStorage2D(GL_TEXTURE_2D, 1, colorFormat, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
}

OffscreenTarget::OffscreenTarget(int width, int height, GLenum colorFormat)
{
    CreateColorDepthFramebuffer(width, height, colorFormat, color, depth, fbo);
}

OffscreenTarget::~OffscreenTarget()
{
    // Unbound first, so drawing goes to framebuffer 0 once the attachments are gone.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &color);
}

bool OffscreenTarget::Complete() const
{
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}
