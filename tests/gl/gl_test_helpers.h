// Helpers for the GL wrapper tests: shader files written into a scratch folder, log
// capture at a chosen level, and a small offscreen framebuffer to draw into and read back.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "app/log.h"

namespace gltest
{

inline std::string WriteFile(const std::string& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Runs body with the log at level and returns everything it wrote to standard output.
inline std::string CaptureLog(int level, const std::function<void()>& body)
{
    const int savedLevel = Log::GetLevel();
    Log::SetLevel(level);
    testing::internal::CaptureStdout();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    Log::SetLevel(savedLevel);
    return out;
}

// An RGBA8 colour attachment of size x size, bound as the draw and read framebuffer while alive.
class OffscreenTarget
{
  public:
    explicit OffscreenTarget(int sizeIn) : size(sizeIn)
    {
        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D, color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
        glViewport(0, 0, size, size);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~OffscreenTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &color);
    }
    bool Complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }
    std::vector<uint8_t> Pixel(int x, int y) const
    {
        std::vector<uint8_t> rgba(4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }

  private:
    int size;
    GLuint color = 0;
    GLuint fbo = 0;
};

} // namespace gltest
