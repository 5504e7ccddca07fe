// Shared fixtures of the splat renderer tests: synthetic Gaussian scenes written as real PLY files
// and read back through GaussianCloud, cameras in both conventions, and a float offscreen target
// with a depth buffer that the renderer draws into as the viewer's frame would.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "gl/offscreen_target.h"
#include "splat/formats/splat_file.h"
#include "splat/gaussian_cloud.h"
#include "test_paths.h"
#include "tools/scenegen/random_scene.h"
#include "tools/scenegen/scene_writer.h"

namespace splattest
{

inline std::shared_ptr<GaussianCloud> LoadScene(const scenegen::GaussianSplats& splats,
                                                const std::string& name)
{
    const std::string path = testpaths::ScratchDir(name) + "/scene.ply";
    if (!scenegen::WriteGaussianPly(path, splats))
    {
        return nullptr;
    }
    auto cloud = std::make_shared<GaussianCloud>();
    return cloud->ImportPly(path) ? cloud : nullptr;
}

// The real 500,000-splat capture of the shared data folder (SH degree 2, y down), read into cloud;
// false when the folder is absent (cloud stays null when it is there but cannot be read).
inline bool FindRealCapture(std::shared_ptr<GaussianCloud>& cloud)
{
    const std::string data = testpaths::RealDataDir();
    if (data.empty())
    {
        return false;
    }
    cloud = std::make_shared<GaussianCloud>();
    if (!ImportSplatScene(data + "/medium_playbot/playbot_lod0.ply", *cloud))
    {
        cloud.reset();
    }
    return true;
}

// Declares cloud as the real capture, or skips the test without the shared data.
#define REQUIRE_REAL_CAPTURE(cloud)                                                                          \
    std::shared_ptr<GaussianCloud> cloud;                                                                    \
    if (!splattest::FindRealCapture(cloud))                                                                  \
    {                                                                                                        \
        GTEST_SKIP() << "real training-run data folder is absent";                                           \
    }                                                                                                        \
    ASSERT_TRUE(cloud)

// A pinhole camera looking from eye at target, with the view in both the viewer's OpenGL
// convention and the training convention (y down, z forward).
struct View
{
    glm::mat4 cameraMat; // camera to world, OpenGL axes
    glm::mat4 projMat;
    glm::vec4 viewport;
    glm::vec2 nearFar;
    glm::dmat4 trainingWorldToCamera;
    double fx, fy;
    int width, height;
};

inline View MakeView(const glm::vec3& eye, const glm::vec3& target, int width, int height, double fx,
                     double fy)
{
    View v;
    const glm::mat4 viewMat = glm::lookAt(eye, target, glm::vec3(0, 1, 0));
    v.cameraMat = glm::inverse(viewMat);
    v.nearFar = glm::vec2(0.1f, 1000.0f);
    const float n = v.nearFar.x, f = v.nearFar.y;
    v.projMat = glm::mat4(0.0f);
    v.projMat[0][0] = float(2.0 * fx / width);
    v.projMat[1][1] = float(2.0 * fy / height);
    v.projMat[2][2] = -(f + n) / (f - n);
    v.projMat[2][3] = -1.0f;
    v.projMat[3][2] = -2.0f * f * n / (f - n);
    v.viewport = glm::vec4(0, 0, width, height);
    const glm::dmat4 flip = glm::scale(glm::dmat4(1.0), glm::dvec3(1, -1, -1));
    v.trainingWorldToCamera = flip * glm::inverse(glm::dmat4(v.cameraMat));
    v.fx = fx;
    v.fy = fy;
    v.width = width;
    v.height = height;
    return v;
}

// PSNR in dB of two float images (as FloatTarget::Read gives them) after rounding each to the 8 bits
// a window shows: clamped to [0, 1], times 255, rounded. 200 for equal images.
inline double Psnr8(const std::vector<glm::vec4>& a, const std::vector<glm::vec4>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            const double d = std::round(255.0 * std::clamp(double(a[i][c]), 0.0, 1.0)) -
                             std::round(255.0 * std::clamp(double(b[i][c]), 0.0, 1.0));
            sum += d * d;
        }
    }
    const double mse = sum / (3.0 * double(a.size()));
    return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 200.0;
}

// Float colour (so blending adds no rounding of its own) and a depth buffer, bound while alive, with
// the caller's state of a viewer frame: premultiplied blending, depth test, cleared to black.
class FloatTarget
{
  public:
    FloatTarget(int w, int h, GLenum colorFormat = GL_RGBA32F)
        : width(w), height(h), target(w, h, colorFormat)
    {
        Clear();
    }
    bool Complete() const { return target.Complete(); }
    void Clear()
    {
        glViewport(0, 0, width, height);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glClearColor(0, 0, 0, 1);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
    }
    // RGBA, row 0 at the bottom.
    std::vector<glm::vec4> Read() const
    {
        std::vector<glm::vec4> pixels(size_t(width) * height);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
        return pixels;
    }

    const int width, height;

  private:
    OffscreenTarget target;
};

} // namespace splattest
