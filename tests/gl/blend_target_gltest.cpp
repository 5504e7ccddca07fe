// BlendTarget on real GL (llvmpipe): stacks of translucent splats blended through it into an 8-bit
// output come out as a float target gives them, against the CPU reference rasteriser, where blending
// straight into 8 bits bands and clips; and the copy writes what each kind of output needs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "gl/blend_target.h"
#include "gl/frame_state.h"
#include "gl/offscreen_target.h"
#include "gl_context.h"
#include "splat/reference_rasterizer.h"
#include "splat/splat_renderer.h"
#include "splat/splat_test_scene.h"

namespace
{

// Large round splats along the z axis towards the camera (which looks down -z from z = 4), layer 0 the
// farthest.
struct Layer
{
    float color;
    float opacity;
};

scenegen::GaussianSplats Stack(const std::vector<Layer>& layers, float spacing, float scale)
{
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    for (size_t i = 0; i < layers.size(); ++i)
    {
        // A slight drift sideways, so the layers' falloffs do not line up into one.
        const float t = float(i) / float(layers.size());
        s.positions.emplace_back(0.3f * (t - 0.5f), 0.2f * std::sin(6.0f * t), float(i) * spacing);
        s.logScales.emplace_back(glm::vec3(std::log(scale)));
        s.rotations.emplace_back(1.0f, 0.0f, 0.0f, 0.0f);
        s.opacityLogits.push_back(std::log(layers[i].opacity / (1.0f - layers[i].opacity)));
        s.colors.emplace_back(layers[i].color, 0.9f * layers[i].color, 0.7f * layers[i].color);
    }
    return s;
}

// What an 8-bit output shows of an exact image.
reference::ImageRGB Rounded(reference::ImageRGB image)
{
    for (glm::dvec3& p : image.pixels)
    {
        p = glm::round(glm::clamp(p, 0.0, 1.0) * 255.0) / 255.0;
    }
    return image;
}

std::vector<glm::vec4> ReadFloat(int width, int height)
{
    std::vector<glm::vec4> pixels(size_t(width) * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
}

} // namespace

TEST(BlendTarget, TranslucentStacksReachAnEightBitOutputAsAFloatTargetGivesThem)
{
    REQUIRE_GL_CONTEXT();
    std::vector<Layer> manyLayers;
    for (int i = 0; i < 400; ++i)
    {
        manyLayers.push_back({0.25f + 0.7f * float(i % 7) / 6.0f, 0.02f});
    }
    // Bright layers summing above 1, then dark translucent ones in front: blending in 8 bits clips the
    // bright part before the dark layers scale it down.
    std::vector<Layer> brightUnderDark(6, {1.6f, 0.5f});
    brightUnderDark.insert(brightUnderDark.end(), 2, {0.05f, 0.6f});
    struct StackCase
    {
        const char* name;
        std::vector<Layer> layers;
        float spacing, scale;
        double minGainDb; // over blending straight into 8 bits
        double minPsnr;
    };
    // The 400 rounded blends of a half-float target add up to about 0.5% (42 dB on llvmpipe, where a
    // 32-bit float target reaches 63 dB); a handful of layers stay within about 1 dB of it.
    const StackCase cases[] = {
        {"400 layers at opacity 0.02", manyLayers, 0.004f, 0.5f, 10.0, 40.0},
        {"bright layers under dark ones", brightUnderDark, 0.05f, 0.4f, 20.0, 60.0},
    };
    const int width = 96, height = 72;
    const splattest::View v = splattest::MakeView({0, 0, 4}, glm::vec3(0.0f), width, height, 80.0, 80.0);
    for (const StackCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto cloud = splattest::LoadScene(Stack(c.layers, c.spacing, c.scale), "blend_stack");
        ASSERT_TRUE(cloud);
        SplatRenderer renderer;
        ASSERT_TRUE(renderer.Init(cloud, false, true, true));
        const reference::Camera cam{v.trainingWorldToCamera, v.fx, v.fy, width, height};
        const reference::ImageRGB expected = reference::Rasterize(cloud->GetGaussians(), cam, 0);

        auto drawInto = [&](GLenum format)
        {
            splattest::FloatTarget target(width, height, format);
            renderer.Sort(v.cameraMat, v.projMat, v.viewport, v.nearFar);
            renderer.Render(v.cameraMat, v.projMat, v.viewport, v.nearFar);
            return reference::FromBottomUp(target.Read(), width, height);
        };
        const double floatPsnr = reference::Psnr(expected, Rounded(drawInto(GL_RGBA32F)));
        const double eightBitPsnr = reference::Psnr(expected, drawInto(GL_RGBA8));

        BlendTarget blend;
        ASSERT_TRUE(blend.Init());
        OffscreenTarget output(width, height, GL_RGBA8);
        ASSERT_TRUE(blend.Begin(width, height));
        BeginViewerFrame(width, height);
        renderer.Sort(v.cameraMat, v.projMat, v.viewport, v.nearFar);
        renderer.Render(v.cameraMat, v.projMat, v.viewport, v.nearFar);
        blend.Finish(glm::ivec2(0), BlendTarget::Output::DisplayValues);
        const double blendPsnr =
            reference::Psnr(expected, reference::FromBottomUp(ReadFloat(width, height), width, height));

        printf("%s: float target %.2f dB, 8-bit blending %.2f dB, through the blend target %.2f dB\n", c.name,
               floatPsnr, eightBitPsnr, blendPsnr);
        EXPECT_GE(blendPsnr, c.minPsnr);
        EXPECT_GE(blendPsnr, eightBitPsnr + c.minGainDb);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

namespace
{

double LinearFromDisplay(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// An output image with a texture of its own, so that its stored values can be read as they are (an
// sRGB-encoded image through a plain 8-bit view of the same storage, which reads its bytes undecoded).
struct OutputImage
{
    GLuint texture = 0, fbo = 0;
    GLenum format;
    OutputImage(int width, int height, GLenum formatIn) : format(formatIn)
    {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, format, width, height);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    ~OutputImage()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
    }
    std::vector<glm::vec4> Stored(int width, int height) const
    {
        GLuint view = 0;
        if (format == GL_SRGB8_ALPHA8)
        {
            glGenTextures(1, &view);
            glTextureView(view, GL_TEXTURE_2D, texture, GL_RGBA8, 0, 1, 0, 1);
        }
        std::vector<glm::vec4> pixels(size_t(width) * height);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, view ? view : texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &view);
        return pixels;
    }
};

} // namespace

TEST(BlendTarget, CopyWritesWhatEachOutputNeedsAtItsOrigin)
{
    REQUIRE_GL_CONTEXT();
    using Output = BlendTarget::Output;
    struct OutputCase
    {
        const char* name;
        GLenum format;
        bool srgbWrites; // GL_FRAMEBUFFER_SRGB, on in VR
        double tolerance;
    };
    const OutputCase cases[] = {
        {"8-bit window", GL_RGBA8, false, 0.5 / 255.0 + 1e-6},
        {"sRGB-encoded eye image", GL_SRGB8_ALPHA8, true, 0.5 / 255.0 + 1e-6},
        {"half-float eye image", GL_RGBA16F, true, 1e-3},
        {"linear 8-bit eye image", GL_RGBA8, true, 0.5 / 255.0 + 1e-6},
    };
    const double values[] = {-0.25, 0.0, 0.02, 0.2, 0.5, 0.8, 1.0, 1.6};
    const int tile = 4, count = int(std::size(values)), width = tile * count, height = tile + 2;
    const float marker = 0.25f;
    BlendTarget blend;
    ASSERT_TRUE(blend.Init());
    for (const OutputCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        OutputImage image(width, height, c.format);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glDisable(GL_FRAMEBUFFER_SRGB);
        glViewport(0, 0, width, height);
        glClearColor(marker, marker, marker, marker);
        glClear(GL_COLOR_BUFFER_BIT);
        const Output output = BlendTarget::OutputOfBoundImage();
        EXPECT_EQ(output, c.format == GL_SRGB8_ALPHA8 ? Output::DisplayValues : Output::LinearLight);
        const Output used = c.srgbWrites ? output : Output::DisplayValues;
        if (c.srgbWrites)
        {
            glEnable(GL_FRAMEBUFFER_SRGB);
        }
        for (int i = 0; i < count; ++i)
        {
            ASSERT_TRUE(blend.Begin(tile, tile));
            glClearColor(float(values[i]), float(values[i]), float(values[i]), 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            blend.Finish(glm::ivec2(i * tile, 1), used);
        }
        GLint drawFramebuffer = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
        EXPECT_EQ(GLuint(drawFramebuffer), image.fbo) << "the output stays bound";
        EXPECT_EQ(bool(glIsEnabled(GL_FRAMEBUFFER_SRGB)), c.srgbWrites);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        glDisable(GL_FRAMEBUFFER_SRGB);

        // An sRGB-encoded image stores the display value itself: its bytes are compared.
        const std::vector<glm::vec4> stored = image.Stored(width, height);
        for (int i = 0; i < count; ++i)
        {
            const double display = std::min(1.0, std::max(0.0, values[i]));
            const double expected = used == Output::LinearLight ? LinearFromDisplay(display) : display;
            for (int y = 0; y < height; ++y)
            {
                // The copy lands at row 1 of the output and leaves the rows around it alone.
                const bool inside = y >= 1 && y < 1 + tile;
                for (int x = i * tile; x < (i + 1) * tile; ++x)
                {
                    const glm::vec4& p = stored[size_t(y) * width + x];
                    const double want = inside ? expected : marker;
                    ASSERT_NEAR(p.r, want, c.tolerance) << "value " << values[i] << " at " << x << ", " << y;
                    ASSERT_NEAR(p.b, want, c.tolerance) << "value " << values[i] << " at " << x << ", " << y;
                }
            }
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST(BlendTarget, ANewSizeMakesTheTargetAnewAndAnEmptyOneIsRefused)
{
    REQUIRE_GL_CONTEXT();
    BlendTarget blend;
    ASSERT_TRUE(blend.Init());
    OutputImage image(8, 8, GL_RGBA8);
    const struct
    {
        int width, height;
        float value;
    } frames[] = {{8, 8, 0.2f}, {3, 5, 0.7f}};
    for (const auto& f : frames)
    {
        ASSERT_TRUE(blend.Begin(f.width, f.height));
        EXPECT_EQ(blend.Size(), glm::ivec2(f.width, f.height));
        glViewport(0, 0, f.width, f.height);
        glClearColor(f.value, f.value, f.value, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        blend.Finish(glm::ivec2(0, 0), BlendTarget::Output::DisplayValues);
    }
    const std::vector<glm::vec4> stored = image.Stored(8, 8);
    for (int y = 0; y < 8; ++y)
    {
        for (int x = 0; x < 8; ++x)
        {
            const float want = x < 3 && y < 5 ? 0.7f : 0.2f;
            ASSERT_NEAR(stored[size_t(y) * 8 + x].g, want, 0.5f / 255.0f + 1e-6f) << x << ", " << y;
        }
    }
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_FALSE(blend.Begin(0, 768));
    GLint stillBound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &stillBound);
    EXPECT_EQ(stillBound, bound) << "a refused size binds nothing";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
