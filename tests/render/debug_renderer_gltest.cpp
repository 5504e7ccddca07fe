// DebugRenderer against the real debugdraw shaders in the hidden test window.
#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "gl/gl_test_helpers.h"
#include "render/debug_renderer.h"
#include "render/render_gltest_helpers.h"

using namespace rendertest;

namespace
{
// Draws debug lines into the test window and checks them by reading pixels back. Each drawing test
// runs Init, adds its lines, begins a frame, renders and only then constructs Pixels to look at
// the result. Expected positions come from projecting the same world points with the matrices
// given to Render. FinishFrame ends the life of the added lines, so it has to come after Render.
const glm::mat4 kCamera = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 5.0f));
const glm::mat4 kProj = glm::perspective(glm::radians(45.0f), (float)kWidth / kHeight, 0.1f, 1000.0f);
const glm::vec4 kViewport(0.0f, 0.0f, kWidth, kHeight);
// Repeats the near and far planes of kProj; change both together.
const glm::vec2 kNearFar(0.1f, 1000.0f);
} // namespace

TEST(DebugRendererGl, LinesAppearWhereProjectedAndDoNotCarryOverToTheNextFrame)
{
    REQUIRE_GL_CONTEXT();
    DebugRenderer debug;
    ASSERT_TRUE(debug.Init());

    // A vertical red segment left of centre and a green one right of centre.
    debug.AddLine(glm::vec3(-1.0f, -1.0f, 0.0f), glm::vec3(-1.0f, 1.0f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    debug.AddLine(glm::vec3(1.5f, -1.0f, 0.0f), glm::vec3(1.5f, 1.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    // Two end points for each of the two lines.
    ASSERT_EQ(debug.VertexCount(), 4u);
    BeginDesktopFrame();
    debug.Render(kCamera, kProj, kViewport, kNearFar);
    debug.FinishFrame();
    EXPECT_EQ(debug.VertexCount(), 0u);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    Pixels pixels;
    // kCamera places the camera in the world, so its inverse is the view matrix.
    const glm::mat4 worldToClip = kProj * glm::inverse(kCamera);
    for (const auto& line :
         {std::make_pair(-1.0f, Rgba{255, 0, 0, 255}), std::make_pair(1.5f, Rgba{0, 255, 0, 255})})
    {
        glm::vec2 mid = ToPixel(worldToClip, glm::vec3(line.first, 0.0f, 0.0f));
        bool found = false;
        // Rounding can put a thin line one column to either side, so three neighbouring pixels are
        // tried.
        for (int dx = -1; dx <= 1; dx++)
        {
            found = found || Pixels::Near(pixels.At((int)mid.x + dx, (int)mid.y), line.second);
        }
        EXPECT_TRUE(found) << "line at x " << line.first << " expected near pixel " << mid.x;
        // The segment ends where projected: nothing beyond its end point.
        glm::vec2 top = ToPixel(worldToClip, glm::vec3(line.first, 1.0f, 0.0f));
        for (int dx = -1; dx <= 1; dx++)
        {
            // Five pixels past the end leaves room for rounding at the tip.
            EXPECT_FALSE(Pixels::Near(pixels.At((int)top.x + dx, (int)top.y + 5), line.second));
        }
    }
    // Two units at distance 5 span about 0.48 of the window height, so this shows more than the
    // midpoint was drawn.
    EXPECT_GT(pixels.Count(Rgba{255, 0, 0, 255}), 50);

    // The next frame, with nothing added, draws nothing.
    BeginDesktopFrame();
    debug.Render(kCamera, kProj, kViewport, kNearFar);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    Pixels next;
    EXPECT_EQ(next.Count(Rgba{255, 0, 0, 255}), 0);
    EXPECT_EQ(next.Count(Rgba{0, 255, 0, 255}), 0);
}

TEST(DebugRendererGl, TransformAxesAreRedGreenBlue)
{
    REQUIRE_GL_CONTEXT();
    DebugRenderer debug;
    ASSERT_TRUE(debug.Init());
    debug.AddTransform(glm::mat4(1.0f), 1.0f);
    // Three axes with two end points each.
    ASSERT_EQ(debug.VertexCount(), 6u);
    BeginDesktopFrame();
    // Looking at the origin from (1, 1, 5)-ish so that no axis is seen end-on.
    glm::mat4 camera =
        glm::inverse(glm::lookAt(glm::vec3(2.0f, 1.5f, 4.0f), glm::vec3(0.0f), glm::vec3(0, 1, 0)));
    debug.Render(camera, kProj, kViewport, kNearFar);
    debug.FinishFrame();
    Pixels pixels;
    // The thresholds are low because the slanted view shortens the axes; these counts check that
    // each colour is present, not where.
    EXPECT_GT(pixels.Count(Rgba{255, 0, 0, 255}), 20);
    EXPECT_GT(pixels.Count(Rgba{0, 255, 0, 255}), 20);
    EXPECT_GT(pixels.Count(Rgba{0, 0, 255, 255}), 20);
}

TEST(DebugRendererGl, MissingShaderFailsInitWithItsMessage)
{
    REQUIRE_GL_CONTEXT();
    // Init looks for shaders relative to the working directory, so the switch must come before it
    // and last until it returns.
    ScopedWorkingDir cwd(MakeAssetDir("debug_renderer_no_shaders", "*"));
    DebugRenderer debug;
    // Starts as true so that only a false returned by Init can satisfy the check below.
    bool ok = true;
    std::string log = gltest::CaptureLog(Log::WarningLevel, [&]() { ok = debug.Init(); });
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("Failed to load vertex shader shader/debugdraw_vert.glsl"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] Error loading DebugRenderer shader!\n"), std::string::npos) << log;
}
