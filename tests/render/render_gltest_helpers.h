// Helpers for the renderer GL tests: the default framebuffer of the hidden 1024 x 768 test window set
// up as the App sets it for a desktop frame, its pixels read back, projection of scene points to window
// pixels, and a working directory of fixture assets for failure paths.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "gl_context.h"
#include "test_paths.h"

namespace rendertest
{
const int kWidth = 1024;
const int kHeight = 768;

struct Rgba
{
    int r, g, b, a;
};

inline std::ostream& operator<<(std::ostream& os, const Rgba& p)
{
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// Clears the default framebuffer and sets the blending and depth state of the App's desktop frame.
inline void BeginDesktopFrame(const glm::vec4& clearColor = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f))
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glViewport(0, 0, kWidth, kHeight);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(clearColor.r, clearColor.g, clearColor.b, clearColor.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
}

// The whole back buffer, bottom row first.
class Pixels
{
  public:
    Pixels() : data(kWidth * kHeight * 4)
    {
        glFinish();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glcontext::ReadPixelsRGBA(0, 0, kWidth, kHeight, data.data());
    }
    // Outside the window: a value that matches no colour.
    Rgba At(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight)
        {
            return Rgba{-1000, -1000, -1000, -1000};
        }
        const unsigned char* p = &data[(size_t(y) * kWidth + x) * 4];
        return Rgba{p[0], p[1], p[2], p[3]};
    }
    Rgba At(const glm::vec2& pixel) const { return At((int)pixel.x, (int)pixel.y); }
    // Pixels within tolerance of the colour, over the whole window.
    int Count(const Rgba& c, int tolerance = 8) const
    {
        int n = 0;
        for (int y = 0; y < kHeight; y++)
        {
            for (int x = 0; x < kWidth; x++)
            {
                n += Near(At(x, y), c, tolerance) ? 1 : 0;
            }
        }
        return n;
    }
    static bool Near(const Rgba& a, const Rgba& b, int tolerance = 8)
    {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
               std::abs(a.b - b.b) <= tolerance;
    }

  private:
    std::vector<unsigned char> data;
};

// Window pixel (x right, y up) of a scene point under a world-to-clip matrix.
inline glm::vec2 ToPixel(const glm::mat4& worldToClip, const glm::vec3& p)
{
    glm::vec4 clip = worldToClip * glm::vec4(p, 1.0f);
    glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return glm::vec2((ndc.x + 1.0f) * 0.5f * kWidth, (ndc.y + 1.0f) * 0.5f * kHeight);
}

// Runs the renderers from another working directory (assets resolve against it) for one scope.
class ScopedWorkingDir
{
  public:
    explicit ScopedWorkingDir(const std::string& dir) : previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDir() { std::filesystem::current_path(previous); }

  private:
    std::filesystem::path previous;
};

// A fixture asset folder: "shader/" holds links to the real shaders except the one named by leaveOut
// ("*" leaves them all out); "texture/" and "font/" start empty for the test to fill.
inline std::string MakeAssetDir(const std::string& name, const std::string& leaveOut = "")
{
    namespace fs = std::filesystem;
    std::string dir = testpaths::ScratchDir(name);
    fs::create_directories(fs::path(dir) / "shader");
    fs::create_directories(fs::path(dir) / "texture");
    fs::create_directories(fs::path(dir) / "font");
    if (leaveOut != "*")
    {
        for (const fs::directory_entry& e :
             fs::directory_iterator(fs::path(testpaths::SourceDir()) / "shader"))
        {
            if (e.path().filename() != leaveOut)
            {
                fs::create_symlink(e.path(), fs::path(dir) / "shader" / e.path().filename());
            }
        }
    }
    return dir;
}

// A w x h RGBA PNG of one colour (top row first as in the file), for sprite, carpet and atlas fixtures.
inline std::vector<std::vector<uint8_t>> SolidRows(uint32_t w, uint32_t h, const Rgba& c)
{
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < w; x++)
    {
        row.insert(row.end(), {(uint8_t)c.r, (uint8_t)c.g, (uint8_t)c.b, (uint8_t)c.a});
    }
    return std::vector<std::vector<uint8_t>>(h, row);
}
} // namespace rendertest
