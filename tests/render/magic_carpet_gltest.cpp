// The floor carpet drawn by MagicCarpet in the hidden test window, with fixture carpet textures.
#include <string>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "gl/gl_test_helpers.h"
#include "gl/png_writer.h"
#include "render/render_gltest_helpers.h"
#include "vr/magic_carpet.h"

using namespace rendertest;

namespace
{
// Draws the carpet from straight above and compares pixels at projected floor points with small
// textures of known colours. Each test prepares an asset directory and makes it the working
// directory before Init, because the texture and shaders are loaded by relative path. The drawing
// tests then begin a frame, render and read the pixels; the last test instead checks the log of an
// Init that fails.
const glm::mat4 kProj = glm::perspective(glm::radians(45.0f), (float)kWidth / kHeight, 0.1f, 1000.0f);
const glm::vec4 kViewport(0.0f, 0.0f, kWidth, kHeight);
const glm::vec2 kNearFar(0.1f, 1000.0f);
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlack{0, 0, 0, 255};

// Looking straight down at the floor from 10 units above the origin, -z up on the screen.
const glm::mat4 kViewFromAbove = glm::lookAt(glm::vec3(0, 10, 0), glm::vec3(0), glm::vec3(0, 0, -1));
// Render takes the camera's placement, while the tests project points with the view matrix itself.
// Its up vector is -z because y would be parallel to the line of sight.
const glm::mat4 kCameraAbove = glm::inverse(kViewFromAbove);

// A carpet texture of one texel row: red then green, so each repeat of the texture is a red and a
// green band along the carpet's x.
std::string CarpetAssets(const std::string& name, const std::string& leaveOutShader = "",
                         bool withTexture = true)
{
    std::string dir = MakeAssetDir(name, leaveOutShader);
    if (withTexture)
    {
        // Six bytes make two texels of three bytes each. EXPECT is used because ASSERT macros
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(pngwriter::Write(dir + "/texture/carpet.png", 2, 1, 2, 8, {{255, 0, 0, 0, 255, 0}}));
    }
    return dir;
}
} // namespace

TEST(MagicCarpetGl, CarpetCoversTheStageFloorWithTheTextureRepeatedThreeTimes)
{
    REQUIRE_GL_CONTEXT();
    ScopedWorkingDir cwd(CarpetAssets("carpet_draw"));
    MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
    ASSERT_TRUE(carpet.Init(false));
    BeginDesktopFrame();
    carpet.Render(kCameraAbove, kProj, kViewport, kNearFar);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    Pixels pixels;

    const glm::mat4 worldToClip = kProj * kViewFromAbove;
    // Band centres along x: texel centres at u = 0.25 + k / 2, x = -3 + 2 u.
    for (int band = 0; band < 6; band++)
    {
        // Three repeats over 6 units make each texel 1 unit wide: band 0 is at x = -2.5 with u =
        // 0.25, red, and band 1 at x = -1.5 with u = 0.75, green.
        float x = -2.5f + band;
        for (float z : {-2.5f, 0.0f, 2.5f})
        {
            Rgba got = pixels.At(ToPixel(worldToClip, glm::vec3(x, 0.0f, z)));
            // The tolerance leaves room for a pixel centre that misses the exact texel centre.
            EXPECT_TRUE(Pixels::Near(got, band % 2 == 0 ? kRed : kGreen, 12))
                << "x " << x << " z " << z << ": " << got;
        }
    }
    // The square ends at +-3.
    for (const glm::vec3& outside :
         {glm::vec3(3.2f, 0, 0), glm::vec3(-3.2f, 0, 0), glm::vec3(0, 0, 3.2f), glm::vec3(0, 0, -3.2f)})
    {
        // At height 10 the view reaches about 4.1 units up and down the screen, so the points at z
        // = +-3.2 are still visible and must show the background.
        EXPECT_TRUE(Pixels::Near(pixels.At(ToPixel(worldToClip, outside)), kBlack))
            << outside.x << " " << outside.z;
    }
}

TEST(MagicCarpetGl, CarpetFollowsTheCarpetMatrix)
{
    REQUIRE_GL_CONTEXT();
    ScopedWorkingDir cwd(CarpetAssets("carpet_moved"));
    // Stage half-size and shifted 4 units along scene x.
    glm::mat4 placement =
        glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 0.0f, 0.0f)), glm::vec3(0.5f));
    // The scale applies before the shift, so x becomes 4 + 0.5 x: the carpet covers x from 2.5 to
    // 5.5 and z from -1.5 to 1.5.
    MagicCarpet carpet(placement, 2.5f);
    ASSERT_TRUE(carpet.Init(false));
    BeginDesktopFrame();
    carpet.Render(kCameraAbove, kProj, kViewport, kNearFar);
    Pixels pixels;
    const glm::mat4 worldToClip = kProj * kViewFromAbove;
    // 2.75 is where the red band centre x = -2.5 lands; 5.25 below is the green one from x = 2.5.
    EXPECT_TRUE(Pixels::Near(pixels.At(ToPixel(worldToClip, glm::vec3(4.0f - 1.25f, 0, 0))), kRed, 12));
    EXPECT_TRUE(Pixels::Near(pixels.At(ToPixel(worldToClip, glm::vec3(4.0f + 1.25f, 0, 0))), kGreen, 12));
    // The origin would be covered if the placement were ignored.
    EXPECT_TRUE(Pixels::Near(pixels.At(ToPixel(worldToClip, glm::vec3(0.0f, 0, 0))), kBlack));
    EXPECT_TRUE(Pixels::Near(pixels.At(ToPixel(worldToClip, glm::vec3(2.3f, 0, 0))), kBlack));
    EXPECT_TRUE(Pixels::Near(pixels.At(ToPixel(worldToClip, glm::vec3(4.0f, 0, 1.7f))), kBlack));
}

TEST(MagicCarpetGl, SrgbFramebufferShowsTheStoredColour)
{
    REQUIRE_GL_CONTEXT();
    GLint encoding = 0;
    // The query reads the bound framebuffer, and GL_BACK_LEFT names an attachment only of the
    // default one.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT,
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    std::string dir = MakeAssetDir("carpet_srgb");
    // Middle values reveal a missing or doubled conversion, which 0 and 255 would hide: 128
    // decoded but not encoded again shows as about 55, and encoded without decoding as about 188.
    ASSERT_TRUE(pngwriter::Write(dir + "/texture/carpet.png", 1, 1, 2, 8, {{128, 64, 200}}));
    ScopedWorkingDir cwd(dir);
    // The plain pass comes first, so it is still checked when the sRGB pass is skipped.
    for (bool srgb : {false, true})
    {
        if (srgb && encoding != GL_SRGB)
        {
            GTEST_SKIP() << "the test window's framebuffer is not sRGB-capable";
        }
        MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
        ASSERT_TRUE(carpet.Init(srgb));
        BeginDesktopFrame();
        if (srgb)
        {
            // Enabled only around Render, then disabled so that later drawing does not inherit the
            // conversion.
            glEnable(GL_FRAMEBUFFER_SRGB);
        }
        carpet.Render(kCameraAbove, kProj, kViewport, kNearFar);
        glDisable(GL_FRAMEBUFFER_SRGB);
        // The window centre looks at the origin, which lies on the carpet, and a single texel
        // gives it one colour throughout.
        Rgba centre = Pixels().At(kWidth / 2, kHeight / 2);
        EXPECT_TRUE(Pixels::Near(centre, Rgba{128, 64, 200, 255}, 3)) << "sRGB " << srgb << ": " << centre;
    }
}

TEST(MagicCarpetGl, MissingAssetsFailInitWithTheirMessages)
{
    REQUIRE_GL_CONTEXT();
    struct Case
    {
        const char* leaveOutShader;
        bool withTexture;
        std::vector<std::string> messages;
    };
    // Each case names two messages, one for the asset that failed to load and one for the carpet's
    // own setup.
    const Case cases[] = {
        {"",
         false,
         {"[ERROR] Failed to load texture \"texture/carpet.png\"", "[ERROR] Error loading carpet.png\n"}},
        {"carpet_frag.glsl",
         true,
         {"[ERROR] Failed to load fragment shader \"shader/carpet_frag.glsl\"",
          "[ERROR] Error loading carpet shaders!\n"}},
    };
    for (const Case& c : cases)
    {
        ScopedWorkingDir cwd(CarpetAssets("carpet_missing", c.leaveOutShader, c.withTexture));
        MagicCarpet carpet(glm::mat4(1.0f), 2.5f);
        bool ok = true;
        std::string log = gltest::CaptureLog(Log::WarningLevel, [&]() { ok = carpet.Init(false); });
        EXPECT_FALSE(ok);
        for (const std::string& m : c.messages)
        {
            // Each message is searched for from the start of the log, so their order is not
            // checked.
            EXPECT_NE(log.find(m), std::string::npos) << m << " in " << log;
        }
    }
}
