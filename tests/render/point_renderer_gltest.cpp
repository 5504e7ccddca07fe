// PointRenderer in the hidden test window: presort, GPU sort and sprite draw with the real shaders and a
// point cloud read from a small PLY file; fixture sprite textures make the colours exact.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "gl/gl_test_helpers.h"
#include "gl/math_helpers.h"
#include "gl/png_writer.h"
#include "input/cameras_config.h"
#include "render/point_renderer.h"
#include "render/render_gltest_helpers.h"
#include "splat/point_cloud.h"
#include "test_paths.h"

using namespace rendertest;

namespace
{
struct Point
{
    glm::vec3 pos;
    Rgba color;
};

std::shared_ptr<PointCloud> MakeCloud(const std::string& dir, const std::vector<Point>& points)
{
    std::string path = dir + "/input.ply";
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << points.size()
        << "\nproperty float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    for (const Point& p : points)
    {
        out.write(reinterpret_cast<const char*>(&p.pos), sizeof(float) * 3);
        const unsigned char rgb[3] = {(unsigned char)p.color.r, (unsigned char)p.color.g,
                                      (unsigned char)p.color.b};
        out.write(reinterpret_cast<const char*>(rgb), 3);
    }
    out.close();
    auto cloud = std::make_shared<PointCloud>();
    EXPECT_TRUE(cloud->ImportPly(path));
    return cloud;
}

// An asset folder whose sprite is an 8 x 8 square of one colour (straight alpha, as PNG files hold it).
std::string SpriteAssets(const std::string& name, const Rgba& sprite, const std::string& leaveOutShader = "")
{
    std::string dir = MakeAssetDir(name, leaveOutShader);
    EXPECT_TRUE(pngwriter::Write(dir + "/texture/sphere.png", 8, 8, 6, 8, SolidRows(8, 8, sprite)));
    return dir;
}

const glm::mat4 kCamera(1.0f); // at the origin looking down -z
const glm::mat4 kProj = glm::perspective(glm::radians(45.0f), (float)kWidth / kHeight, 0.1f, 1000.0f);
const glm::vec4 kViewport(0.0f, 0.0f, kWidth, kHeight);
const glm::vec2 kNearFar(0.1f, 1000.0f);
const Rgba kOpaqueWhite{255, 255, 255, 255};
} // namespace

TEST(PointRendererGl, SpritesAppearAtProjectedPositionsInTheirColours)
{
    REQUIRE_GL_CONTEXT();
    std::string dir = SpriteAssets("point_renderer_positions", kOpaqueWhite);
    std::vector<Point> points = {
        {{-0.5f, 0.2f, -2.0f}, {255, 0, 0, 255}},
        {{0.4f, -0.3f, -3.0f}, {0, 255, 0, 255}},
        {{0.0f, 0.5f, -1.5f}, {0, 0, 255, 255}},
        {{0.0f, 0.0f, 2.0f}, {255, 255, 0, 255}},    // behind the camera
        {{40.0f, 0.0f, -2.0f}, {255, 0, 255, 255}},  // far outside the view
        {{0.0f, 0.0f, -2000.0f}, {0, 255, 255, 255}} // beyond the far plane
    };
    auto cloud = MakeCloud(dir, points);
    ScopedWorkingDir cwd(dir);
    PointRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false));

    BeginDesktopFrame();
    renderer.Render(kCamera, kProj, kViewport, kNearFar);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_EQ(renderer.VisibleCount(), 3u);
    Pixels pixels;
    for (size_t i = 0; i < 3; i++)
    {
        glm::vec2 at = ToPixel(kProj * glm::inverse(kCamera), points[i].pos);
        EXPECT_TRUE(Pixels::Near(pixels.At(at), points[i].color))
            << "point " << i << " got " << pixels.At(at);
    }
    for (size_t i = 3; i < points.size(); i++)
    {
        EXPECT_EQ(pixels.Count(points[i].color), 0) << "culled point " << i;
    }
}

TEST(PointRendererGl, SpritesAreSquareAndSizedByDistance)
{
    REQUIRE_GL_CONTEXT();
    std::string dir = SpriteAssets("point_renderer_size", kOpaqueWhite);
    auto cloud =
        MakeCloud(dir, {{{0.0f, 0.0f, -0.2f}, {255, 0, 0, 255}}, {{0.3f, 0.0f, -0.8f}, {0, 255, 0, 255}}});
    ScopedWorkingDir cwd(dir);
    PointRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false));
    BeginDesktopFrame();
    renderer.Render(kCamera, kProj, kViewport, kNearFar);
    Pixels pixels;

    // A sprite 0.02 scene units wide at distance d covers 0.02 * P11 / d of the window's height of 2.
    struct Case
    {
        glm::vec3 pos;
        Rgba color;
        float distance;
    };
    for (const Case& c : {Case{{0.0f, 0.0f, -0.2f}, {255, 0, 0, 255}, 0.2f},
                          Case{{0.3f, 0.0f, -0.8f}, {0, 255, 0, 255}, 0.8f}})
    {
        glm::vec2 centre = ToPixel(kProj, c.pos);
        int width = 0, height = 0;
        for (int x = 0; x < kWidth; x++)
        {
            width += Pixels::Near(pixels.At(x, (int)centre.y), c.color) ? 1 : 0;
        }
        for (int y = 0; y < kHeight; y++)
        {
            height += Pixels::Near(pixels.At((int)centre.x, y), c.color) ? 1 : 0;
        }
        float expected = 0.02f * kProj[1][1] / c.distance * 0.5f * kHeight;
        EXPECT_NEAR(height, expected, 2.0f) << "distance " << c.distance;
        EXPECT_NEAR(width, expected, 2.0f) << "square in pixels at distance " << c.distance;
    }
}

TEST(PointRendererGl, TranslucentSpritesBlendBackToFrontWhateverTheCloudOrder)
{
    REQUIRE_GL_CONTEXT();
    // Half-transparent white sprites: the nearer point's colour must end up over the farther one's.
    std::string dir = SpriteAssets("point_renderer_order", Rgba{255, 255, 255, 128});
    const Rgba nearColor{0, 255, 0, 255}, farColor{255, 0, 0, 255};
    struct Case
    {
        const char* name;
        std::vector<Point> points;
    };
    const Case cases[] = {
        {"near first in the cloud", {{{0.0f, 0.0f, -1.0f}, nearColor}, {{0.0f, 0.0f, -3.0f}, farColor}}},
        {"far first in the cloud", {{{0.0f, 0.0f, -3.0f}, farColor}, {{0.0f, 0.0f, -1.0f}, nearColor}}},
    };
    for (const Case& c : cases)
    {
        auto cloud = MakeCloud(dir, c.points);
        ScopedWorkingDir cwd(dir);
        PointRenderer renderer;
        ASSERT_TRUE(renderer.Init(cloud, false));
        BeginDesktopFrame();
        renderer.Render(kCamera, kProj, kViewport, kNearFar);
        Pixels pixels;
        // Premultiplied sprite (128, 128, 128, 128): far red gives (128, 0, 0), then near green over it
        // gives (64, 128, 0).
        Rgba centre = pixels.At(kWidth / 2, kHeight / 2);
        EXPECT_TRUE(Pixels::Near(centre, Rgba{64, 128, 0, 255}, 4)) << c.name << ": " << centre;
    }
}

TEST(PointRendererGl, ManyPointsInRandomOrderCompositeFarthestFirst)
{
    REQUIRE_GL_CONTEXT();
    // 300 points on the line of sight (two presort workgroups, two sorter partitions), each nearer one
    // a little greener; composited back to front the nearest colours dominate.
    std::string dir = SpriteAssets("point_renderer_many", Rgba{255, 255, 255, 64});
    const int n = 300;
    std::vector<Point> points;
    uint32_t seed = 12345;
    std::vector<int> order(n);
    for (int i = 0; i < n; i++)
    {
        order[i] = i;
    }
    for (int i = n - 1; i > 0; i--)
    {
        seed = seed * 1664525u + 1013904223u;
        std::swap(order[i], order[seed % (i + 1)]);
    }
    for (int k : order)
    {
        // k = 0 is the farthest (distance 4), k = n - 1 the nearest (distance 1).
        float distance = 4.0f - 3.0f * k / (n - 1);
        int green = k * 255 / (n - 1);
        points.push_back({{0.0f, 0.0f, -distance}, {255 - green, green, 0, 255}});
    }
    auto cloud = MakeCloud(dir, points);
    ScopedWorkingDir cwd(dir);
    PointRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false));
    BeginDesktopFrame();
    renderer.Render(kCamera, kProj, kViewport, kNearFar);
    EXPECT_EQ(renderer.VisibleCount(), (uint32_t)n);

    // The same blend on the CPU, farthest first, in 8-bit steps like the framebuffer.
    glm::vec3 expected(0.0f);
    for (int k = 0; k < n; k++)
    {
        int green = k * 255 / (n - 1);
        glm::vec3 src = glm::vec3(255 - green, green, 0) / 255.0f * (64.0f / 255.0f);
        expected = glm::round((src + expected * (1.0f - 64.0f / 255.0f)) * 255.0f) / 255.0f;
    }
    Rgba centre = Pixels().At(kWidth / 2, kHeight / 2);
    Rgba want{(int)(expected.r * 255 + 0.5f), (int)(expected.g * 255 + 0.5f), 0, 255};
    EXPECT_TRUE(Pixels::Near(centre, want, 6)) << "got " << centre << " want " << want;
}

TEST(PointRendererGl, PresortKeepsEveryPointAcrossWorkgroupBoundaries)
{
    REQUIRE_GL_CONTEXT();
    std::string dir = SpriteAssets("point_renderer_counts", kOpaqueWhite);
    // 0: GL's own limits; 2: the presort's and the sorter's workgroups spread over a grid of rows and
    // layers (5000 points: 2 x 2 x 5), as a cloud of more than 65535 workgroups needs.
    for (uint32_t limit : {0u, 2u})
    {
        for (int n : {0, 1, 255, 256, 257, 513, 5000})
        {
            SCOPED_TRACE(testing::Message() << "workgroup limit " << limit);
            std::vector<Point> points;
            for (int i = 0; i < n; i++)
            {
                points.push_back({{0.001f * (i % 100), 0.0f, -1.0f - 0.01f * i}, {255, 255, 255, 255}});
            }
            auto cloud = MakeCloud(dir, points);
            ScopedWorkingDir cwd(dir);
            PointRenderer renderer;
            ASSERT_TRUE(renderer.Init(cloud, false));
            if (limit != 0)
            {
                renderer.LimitWorkgroupCount(limit);
            }
            BeginDesktopFrame();
            renderer.Render(kCamera, kProj, kViewport, kNearFar);
            EXPECT_EQ(renderer.VisibleCount(), (uint32_t)n) << n << " points";
            // The count is reset every frame, not added up.
            renderer.Render(kCamera, kProj, kViewport, kNearFar);
            EXPECT_EQ(renderer.VisibleCount(), (uint32_t)n) << n << " points, second frame";
            // Turned away: nothing survives, nothing is drawn.
            BeginDesktopFrame();
            glm::mat4 away = glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(0.0f, 1.0f, 0.0f));
            renderer.Render(away, kProj, kViewport, kNearFar);
            EXPECT_EQ(renderer.VisibleCount(), 0u);
            EXPECT_EQ(Pixels().Count(kOpaqueWhite), 0) << n << " points";
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << n << " points";
        }
    }
}

TEST(PointRendererGl, SrgbFramebufferShowsTheStoredColour)
{
    REQUIRE_GL_CONTEXT();
    GLint encoding = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT,
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    // Point colour 128 with a white sprite, and a white point with a sprite of grey 128: in VR the point
    // colour is linearised and the sprite uploaded as sRGB, so the sRGB framebuffer shows 128 again.
    struct Case
    {
        bool srgb;
        int pointGrey;
        int spriteGrey;
    };
    const Case cases[] = {{false, 128, 255}, {false, 255, 128}, {true, 128, 255}, {true, 255, 128}};
    for (const Case& c : cases)
    {
        if (c.srgb && encoding != GL_SRGB)
        {
            GTEST_SKIP() << "the test window's framebuffer is not sRGB-capable";
        }
        std::string dir =
            SpriteAssets("point_renderer_srgb", Rgba{c.spriteGrey, c.spriteGrey, c.spriteGrey, 255});
        auto cloud = MakeCloud(dir, {{{0.0f, 0.0f, -1.0f}, {c.pointGrey, c.pointGrey, c.pointGrey, 255}}});
        ScopedWorkingDir cwd(dir);
        PointRenderer renderer;
        ASSERT_TRUE(renderer.Init(cloud, c.srgb));
        BeginDesktopFrame();
        if (c.srgb)
        {
            glEnable(GL_FRAMEBUFFER_SRGB);
        }
        renderer.Render(kCamera, kProj, kViewport, kNearFar);
        glDisable(GL_FRAMEBUFFER_SRGB);
        Rgba centre = Pixels().At(kWidth / 2, kHeight / 2);
        EXPECT_TRUE(Pixels::Near(centre, Rgba{128, 128, 128, 255}, 3))
            << "sRGB " << c.srgb << " point " << c.pointGrey << " sprite " << c.spriteGrey << ": " << centre;
    }
}

TEST(PointRendererGl, MissingAssetsFailInitWithTheirMessages)
{
    REQUIRE_GL_CONTEXT();
    struct Case
    {
        const char* leaveOutShader;
        bool withSprite;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"",
         false,
         {"[ERROR] Failed to load texture \"texture/sphere.png\"", "[ERROR] Error loading sphere.png\n"}},
        {"point_geom.glsl",
         true,
         {"[ERROR] Failed to load geometry shader shader/point_geom.glsl",
          "[ERROR] Error loading point shaders!\n"}},
        {"presort_compute.glsl",
         true,
         {"[ERROR] Failed to load compute shader \"shader/presort_compute.glsl\"",
          "[ERROR] Error loading point pre-sort compute shader!\n"}},
        // A piece the presort includes, and a stage of the sorter.
        {"presort_common.glsl",
         true,
         {"[ERROR] Failed to load compute shader \"shader/presort_compute.glsl\": "
          "\"shader/presort_compute.glsl\" "
          "line 23 includes \"presort_common.glsl\", which cannot be read (shader/presort_common.glsl: No "
          "such file or directory)\n",
          "[ERROR] Error loading point pre-sort compute shader!\n"}},
        {"radix_sort_scan.glsl",
         true,
         {"[ERROR] Error creating the point sorter: Couldn't load shader shader/radix_sort_scan.glsl.\n"}},
    };
    for (const Case& c : cases)
    {
        std::string dir = c.withSprite
                              ? SpriteAssets("point_renderer_missing", kOpaqueWhite, c.leaveOutShader)
                              : MakeAssetDir("point_renderer_missing", c.leaveOutShader);
        auto cloud = MakeCloud(dir, {{{0.0f, 0.0f, -1.0f}, kOpaqueWhite}});
        ScopedWorkingDir cwd(dir);
        PointRenderer renderer;
        bool ok = true;
        std::string log = gltest::CaptureLog(Log::WarningLevel, [&]() { ok = renderer.Init(cloud, false); });
        EXPECT_FALSE(ok) << c.leaveOutShader;
        for (const std::string& m : c.messages)
        {
            EXPECT_NE(log.find(m), std::string::npos) << m << " in " << log;
        }
    }
}

TEST(PointRendererGl, RealSfmCloudSeenFromItsFirstTrainingCamera)
{
    REQUIRE_GL_CONTEXT();
    const std::string data = testpaths::RealDataDir();
    if (data.empty())
    {
        GTEST_SKIP() << "no shared test data folder: the real point cloud is not available";
    }
    auto cloud = std::make_shared<PointCloud>();
    ASSERT_TRUE(cloud->ImportPly(data + "/vangogh_cameras_sfm/input.ply"));
    CamerasConfig cameras;
    ASSERT_TRUE(cameras.ImportJson(data + "/vangogh_cameras_sfm/cameras.json"));
    ASSERT_GT(cameras.CameraCount(), 0);

    PointRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false));
    BeginDesktopFrame();
    renderer.Render(cameras.CameraList()[0], kProj, kViewport, kNearFar);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // The training camera looks at the scene: most points are in view and they cover part of the window.
    EXPECT_GT(renderer.VisibleCount(), cloud->GetPoints().size() / 2);
    EXPECT_LE(renderer.VisibleCount(), cloud->GetPoints().size());
    int background = Pixels().Count(Rgba{0, 0, 0, 255}, 0);
    EXPECT_LT(background, kWidth * kHeight * 95 / 100);
    EXPECT_GT(background, kWidth * kHeight / 100);
}
