// The viewer's App in VR against the real OpenXR loader and the simulated runtime, with real headsets'
// fields of view: each eye's captured image shows what that eye sees, also what lies outside the other
// eye's view, and matches the CPU reference rasteriser at that eye's pose on the foreground.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>
#include <glm/gtx/component_wise.hpp>

#include "app/app.h"
#include "app/log.h"
#include "gl/image.h"
#include "gl/math_helpers.h"
#include "gl_context.h"
#include "splat/gaussian_cloud.h"
#include "splat/splat_renderer.h"
#include "splat/reference_rasterizer.h" // tests/splat
#include "tools/scenegen/random_scene.h"
#include "tools/scenegen/scene_writer.h"
#include "vr/vr_config.h"
#include "xr/xr_test_runtime.h"

namespace
{

const glm::vec3 HEAD(0.0f, 1.6f, 0.0f); // the simulated head's default stage position
const float IPD = 0.063f;               // and its default eye distance
const int CAPTURE_FRAME = 8;

// A field of view in degrees: left, right, up, down.
struct Fov
{
    float left, right, up, down;
    glm::dvec4 Tangents() const { return glm::tan(glm::radians(glm::dvec4(left, right, up, down))); }
};

// Splats of one colour on a square facing the head, centred at the direction given by its horizontal
// tangent (positive to the right) at depth z ahead; sigma is each splat's size. Each splat lies a
// little farther than the one before, so that no two tie in depth and the drawing order is the same
// whatever rounds differently.
void AddPatch(scenegen::GaussianSplats& s, double tanRight, float z, int side, float step, float sigma,
              const glm::vec3& color)
{
    const glm::vec3 centre(float(tanRight) * z, HEAD.y, -z);
    const glm::vec3 across = glm::normalize(glm::vec3(centre.z, 0.0f, -centre.x));
    const glm::vec3 away = glm::normalize(glm::vec3(centre.x, 0.0f, centre.z));
    for (int i = 0; i < side; ++i)
    {
        for (int j = 0; j < side; ++j)
        {
            const float a = (float(i) - 0.5f * float(side - 1)) * step;
            const float b = (float(j) - 0.5f * float(side - 1)) * step;
            const float farther = 0.01f * float(i * side + j);
            s.positions.push_back(centre + a * across + glm::vec3(0.0f, b, 0.0f) + farther * away);
            s.logScales.emplace_back(std::log(sigma), std::log(sigma), std::log(sigma * 0.3f));
            s.rotations.emplace_back(1.0f, 0.0f, 0.0f, 0.0f);
            s.opacityLogits.push_back(2.0f);
            s.colors.push_back(color * (0.8f + 0.2f * float((i + j) % 2)));
        }
    }
}

double TanRight(double degrees)
{
    return std::tan(glm::radians(degrees));
}

// Stage coordinates to scene coordinates, as the placement puts the stage into the scene (rigid and
// uniformly scaled).
void PlaceSplats(scenegen::GaussianSplats& s, const glm::mat4& placement)
{
    const float scale = glm::length(glm::vec3(placement[0]));
    const glm::quat turn = glm::quat_cast(glm::mat3(placement) / scale);
    for (size_t i = 0; i < s.positions.size(); ++i)
    {
        s.positions[i] = glm::vec3(placement * glm::vec4(s.positions[i], 1.0f));
        s.logScales[i] += glm::vec3(std::log(scale));
        s.rotations[i] = turn * s.rotations[i];
    }
}

// The eye's view in the reference's terms: the eye beside the head, in the scene as the placement puts
// the stage, and where its view axis projects.
reference::Camera EyeCamera(int eye, const Fov& fov, const glm::mat4& placement, int width, int height,
                            glm::dvec2& principalPoint)
{
    const glm::dvec4 t = fov.Tangents();
    const glm::dvec3 position = glm::dvec3(HEAD) + glm::dvec3((eye == 0 ? -0.5 : 0.5) * IPD, 0.0, 0.0);
    const glm::dmat4 flip = glm::scale(glm::dmat4(1.0), glm::dvec3(1, -1, -1));
    const glm::dmat4 eyeInScene = glm::dmat4(placement) * glm::translate(glm::dmat4(1.0), position);
    reference::Camera cam;
    cam.worldToCamera = flip * glm::inverse(eyeInScene);
    cam.fx = width / (t.y - t.x);
    cam.fy = height / (t.z - t.w);
    cam.width = width;
    cam.height = height;
    principalPoint = glm::dvec2(-t.x * cam.fx - 0.5, t.z * cam.fy - 0.5);
    return cam;
}

// The file the simulated runtime writes for an eye's image of CAPTURE_FRAME into the folder captures.
std::string CapturePath(const std::string& captures, int eye)
{
    return captures + "/frame_" + std::to_string(CAPTURE_FRAME) + "_eye_" + std::to_string(eye) + ".png";
}

// A captured eye image (stored display values) as the reference's image, top row first.
bool ReadCapture(const std::string& path, reference::ImageRGB& out)
{
    Image image;
    if (!image.Load(path) || image.pixelFormat != Image::RGBA)
    {
        return false;
    }
    out.width = int(image.width);
    out.height = int(image.height);
    out.pixels.resize(size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
    {
        // Loaded bottom row first; the capture is opaque, so premultiplying changed nothing.
        const uint8_t* row = image.data.data() + size_t(out.height - 1 - y) * out.width * 4;
        for (int x = 0; x < out.width; ++x)
        {
            out.At(x, y) = glm::dvec3(row[4 * x], row[4 * x + 1], row[4 * x + 2]) / 255.0;
        }
    }
    return true;
}

// PSNR over the pixels where either image shows something.
double ForegroundPsnr(const reference::ImageRGB& a, const reference::ImageRGB& b, size_t& foreground)
{
    reference::ImageRGB fa, fb;
    fa.width = fb.width = 1;
    for (size_t i = 0; i < a.pixels.size(); ++i)
    {
        const double shown = std::max(glm::compMax(a.pixels[i]), glm::compMax(b.pixels[i]));
        if (shown > 0.5 / 255.0)
        {
            fa.pixels.push_back(a.pixels[i]);
            fb.pixels.push_back(b.pixels[i]);
        }
    }
    foreground = fa.pixels.size();
    fa.height = fb.height = int(foreground);
    return reference::Psnr(fa, fb);
}

// Runs the App in VR on the scene against the simulated runtime with the script (which must capture
// CAPTURE_FRAME) until both eyes of that frame are written; captures is their folder.
// lod (when given): the level of detail as drawn when the capture was written, and frames the frames run.
bool RunUntilCaptured(const std::string& name, const std::string& script, const std::string& ply,
                      std::string& captures, const std::vector<std::string>& options = {},
                      App::LevelOfDetailState* lod = nullptr, int* frames = nullptr)
{
    const std::string xrDir = xrtest::UseSimScript(name, script);
    captures = xrDir + "/captures";
    std::filesystem::create_directories(captures);
    setenv("TRIVELMONT_XR_SIM_CAPTURE_DIR", captures.c_str(), 1);
    setenv("TRIVELMONT_XR_SIM_LOG", (xrDir + "/runtime.log").c_str(), 1);
    const std::string capture1 = CapturePath(captures, 1);
    bool ran = true;
    {
        PlatformContext context;
        App app(context);
        std::vector<const char*> argv = {"trivelmont", "-v"};
        for (const std::string& option : options)
        {
            argv.push_back(option.c_str());
        }
        argv.push_back(ply.c_str());
        ran = app.ParseArguments(int(argv.size()), argv.data()) == App::ArgsOutcome::Success && app.Init() &&
              app.WaitForScene();
        int frame = 0;
        for (; ran && frame < 60 && !std::filesystem::exists(capture1); ++frame)
        {
            ran = app.Process(1.0f / 90.0f) && app.Render(1.0f / 90.0f, glm::ivec2(64, 64));
        }
        if (lod)
        {
            *lod = app.GetLevelOfDetailState();
        }
        if (frames)
        {
            *frames = frame;
        }
    }
    glDisable(GL_FRAMEBUFFER_SRGB);
    return ran && std::filesystem::exists(capture1);
}

size_t CountPixels(const reference::ImageRGB& image, bool (*test)(const glm::dvec3&))
{
    return size_t(std::count_if(image.pixels.begin(), image.pixels.end(), test));
}

bool Reddish(const glm::dvec3& c)
{
    return c.r > 0.08 && c.r > 3.0 * std::max(c.g, c.b);
}

bool Bluish(const glm::dvec3& c)
{
    return c.b > 0.08 && c.b > 3.0 * std::max(c.r, c.g);
}

} // namespace

TEST(AppVr, EachEyeShowsItsWholeViewMatchingTheReference)
{
    REQUIRE_GL_CONTEXT();
    ASSERT_FALSE(xrtest::SimRuntimeManifest().empty()) << "the simulated OpenXR runtime was not built";

    // A green patch ahead that both eyes see; a red one that only the right eye (eye 1) sees and, for
    // the canted views, a blue one that only the left eye sees. Directions in degrees to the right.
    struct Case
    {
        const char* name;
        Fov fov0, fov1;
        int width, height;
        double redDeg, blueDeg; // 0: no such patch
        float redSigma;
        glm::mat4 placement; // the stage's pose in the scene
    };
    const glm::mat4 same(1.0f);
    const glm::mat4 placed = glm::translate(same, glm::vec3(1.0f, -0.4f, 2.0f)) *
                             glm::rotate(same, glm::radians(35.0f), glm::vec3(0, 1, 0)) *
                             glm::scale(same, glm::vec3(1.5f));
    // In the headset-like views the red splat's centre lies outside both views; its edge reaches into
    // the right eye's.
    const Case cases[] = {
        {"canted", {-70, 30, 45, -45}, {-30, 70, 45, -45}, 256, 160, 58.0, -58.0, 0.06f, same},
        {"headset-like", {-52, 44, 48, -50}, {-44, 52, 48, -50}, 192, 192, 56.0, 0.0, 0.2f, same},
        {"headset-like, world turned and scaled",
         {-52, 44, 48, -50},
         {-44, 52, 48, -50},
         192,
         192,
         56.0,
         0.0,
         0.2f,
         placed},
    };
    int caseNumber = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = "app_vr_" + std::to_string(caseNumber++);
        const std::string dir = testpaths::ScratchDir(name);
        scenegen::GaussianSplats splats;
        splats.shDegree = 0;
        AddPatch(splats, 0.0, 3.0f, 5, 0.2f, 0.08f, glm::vec3(0.2f, 0.7f, 0.3f));
        AddPatch(splats, TanRight(c.redDeg), 1.5f, c.blueDeg != 0.0 ? 3 : 1, 0.12f, c.redSigma,
                 glm::vec3(0.9f, 0.1f, 0.1f));
        if (c.blueDeg != 0.0)
        {
            AddPatch(splats, TanRight(c.blueDeg), 1.5f, 3, 0.12f, 0.06f, glm::vec3(0.1f, 0.2f, 0.9f));
        }
        PlaceSplats(splats, c.placement);
        VrConfig placement;
        placement.SetFloorMat(c.placement);
        ASSERT_TRUE(placement.ExportJson(dir + "/scene_vr.json"));
        const std::string ply = dir + "/scene.ply";
        ASSERT_TRUE(scenegen::WriteGaussianPly(ply, splats));

        char script[1024];
        snprintf(script, sizeof(script),
                 R"({"views": [{"width": %d, "height": %d, "fov_deg": [%g, %g, %g, %g]},
                               {"width": %d, "height": %d, "fov_deg": [%g, %g, %g, %g]}],
                     "swapchain_formats": ["GL_SRGB8_ALPHA8"], "capture_frames": [%d], "after_end": "idle",
                     "input": [{"frame": 0, "left": {"active": false}, "right": {"active": false}}]})",
                 c.width, c.height, c.fov0.left, c.fov0.right, c.fov0.up, c.fov0.down, c.width, c.height,
                 c.fov1.left, c.fov1.right, c.fov1.up, c.fov1.down, CAPTURE_FRAME);
        std::string captures;
        ASSERT_TRUE(RunUntilCaptured(name, script, ply, captures));

        auto cloud = std::make_shared<GaussianCloud>();
        ASSERT_TRUE(cloud->ImportPly(ply));
        reference::ImageRGB seen[2], expected[2];
        for (int eye = 0; eye < 2; ++eye)
        {
            SCOPED_TRACE(eye);
            const std::string path = CapturePath(captures, eye);
            ASSERT_TRUE(ReadCapture(path, seen[eye])) << path;
            glm::dvec2 principalPoint;
            const reference::Camera cam =
                EyeCamera(eye, eye == 0 ? c.fov0 : c.fov1, c.placement, c.width, c.height, principalPoint);
            expected[eye] = reference::Rasterize(cloud->GetGaussians(), cam, 0, principalPoint);
            size_t foreground = 0;
            const double psnr = ForegroundPsnr(expected[eye], seen[eye], foreground);
            printf("%s, eye %d: foreground PSNR %.2f dB over %zu pixels\n", c.name, eye, psnr, foreground);
            // 8-bit rounding alone gives about 59 dB; a misplaced or missorted splat costs several dB.
            EXPECT_GE(psnr, 52.0);
        }
        // The patch only one eye sees is in that eye's image (and the reference agrees it is not in the
        // other's).
        EXPECT_EQ(CountPixels(expected[0], Reddish), 0u);
        EXPECT_GT(CountPixels(expected[1], Reddish), 40u);
        EXPECT_GT(CountPixels(seen[1], Reddish), 40u);
        if (c.blueDeg != 0.0)
        {
            EXPECT_EQ(CountPixels(expected[1], Bluish), 0u);
            EXPECT_GT(CountPixels(seen[0], Bluish), 40u);
        }
    }
}

// A capture as trainers write it (y down, cameras circling the object, level), no placement: a standing
// head looking ahead in the headset sees what training camera 0 saw, from where it stood.
TEST(AppVr, StandingHeadStartsWhereCameraZeroStood)
{
    REQUIRE_GL_CONTEXT();
    ASSERT_FALSE(xrtest::SimRuntimeManifest().empty()) << "the simulated OpenXR runtime was not built";
    const std::string name = "app_vr_ring";
    const std::string dir = testpaths::ScratchDir(name);
    const int size = 128;

    // The floor is y = 0, up is -y: a green column in the middle, a coloured patch on each side of it.
    scenegen::GaussianSplats splats;
    splats.shDegree = 0;
    auto addPatch =
        [&splats](const glm::vec3& centre, const glm::vec3& across, int nx, int ny, const glm::vec3& color)
    {
        for (int i = 0; i < nx; ++i)
        {
            for (int j = 0; j < ny; ++j)
            {
                const float a = (float(i) - 0.5f * float(nx - 1)) * 0.15f;
                const float b = (float(j) - 0.5f * float(ny - 1)) * 0.15f;
                splats.positions.push_back(centre + a * across + glm::vec3(0.0f, b, 0.0f) +
                                           0.002f * float(i * ny + j) * glm::vec3(0.3f, 0.1f, 0.7f));
                splats.logScales.emplace_back(std::log(0.07f));
                splats.rotations.emplace_back(1.0f, 0.0f, 0.0f, 0.0f);
                splats.opacityLogits.push_back(2.5f);
                splats.colors.push_back(color * (0.75f + 0.25f * float((i + j) % 2)));
            }
        }
    };
    addPatch(glm::vec3(0.0f, -1.3f, 0.0f), glm::vec3(1, 0, 0), 7, 14, glm::vec3(0.2f, 0.8f, 0.3f));
    const glm::vec3 sideColors[4] = {
        {0.9f, 0.2f, 0.1f}, {0.2f, 0.3f, 0.9f}, {0.9f, 0.8f, 0.1f}, {0.8f, 0.2f, 0.8f}};
    for (int k = 0; k < 4; ++k)
    {
        const float angle = glm::radians(90.0f * float(k) + 20.0f);
        const glm::vec3 at(2.2f * std::sin(angle), -1.6f, 2.2f * std::cos(angle));
        addPatch(at, glm::vec3(std::cos(angle), 0.0f, -std::sin(angle)), 6, 5, sideColors[k]);
    }
    const std::string ply = dir + "/scene.ply";
    ASSERT_TRUE(scenegen::WriteGaussianPly(ply, splats));

    // Eight level cameras on a ring of radius 5 at 1.5 above the floor, looking at the middle.
    std::vector<scenegen::TrainingCamera> ring;
    for (int i = 0; i < 8; ++i)
    {
        const float angle = glm::radians(45.0f * float(i) + 10.0f);
        const glm::vec3 eye(5.0f * std::sin(angle), -1.5f, 5.0f * std::cos(angle));
        ring.push_back(scenegen::LookAtCamera(i, eye, glm::vec3(0.0f, -1.5f, 0.0f), glm::vec3(0, -1, 0), 800,
                                              800, glm::radians(90.0f)));
    }
    ASSERT_TRUE(scenegen::WriteCamerasJson(dir + "/cameras.json", ring));

    // The head 1.5 above the stage floor looking along -z, no eye separation, square 90 degree views;
    // the controllers off, whose marks the reference does not draw.
    char script[1024];
    snprintf(script, sizeof(script),
             R"({"view_size": [%d, %d], "ipd": 0.0,
                 "views": [{"fov_deg": [-45, 45, 45, -45]}, {"fov_deg": [-45, 45, 45, -45]}],
                 "swapchain_formats": ["GL_SRGB8_ALPHA8"], "capture_frames": [%d], "after_end": "idle",
                 "input": [{"frame": 0, "head": {"position": [0, 1.5, 0], "orientation": [0, 0, 0, 1]},
                            "left": {"active": false}, "right": {"active": false}}]})",
             size, size, CAPTURE_FRAME);
    std::string captures;
    ASSERT_TRUE(RunUntilCaptured(name, script, ply, captures));

    // The reference at camera 0's pose, as the trainer rendered its image.
    const scenegen::TrainingCamera& c0 = ring[0];
    glm::dmat4 cameraToWorld(1.0);
    for (int col = 0; col < 3; ++col)
    {
        cameraToWorld[col] = glm::dvec4(glm::dvec3(c0.rotation[col]), 0.0);
    }
    cameraToWorld[3] = glm::dvec4(glm::dvec3(c0.position), 1.0);
    reference::Camera cam;
    cam.worldToCamera = glm::inverse(cameraToWorld);
    cam.fx = cam.fy = 0.5 * size;
    cam.width = cam.height = size;
    auto cloud = std::make_shared<GaussianCloud>();
    ASSERT_TRUE(cloud->ImportPly(ply));
    const reference::ImageRGB expected = reference::Rasterize(cloud->GetGaussians(), cam, 0);
    for (int eye = 0; eye < 2; ++eye)
    {
        SCOPED_TRACE(eye);
        reference::ImageRGB seen;
        const std::string path = CapturePath(captures, eye);
        ASSERT_TRUE(ReadCapture(path, seen)) << path;
        size_t foreground = 0;
        const double psnr = ForegroundPsnr(expected, seen, foreground);
        printf("eye %d at camera 0: PSNR %.2f dB over the whole image, %.2f dB over %zu foreground pixels\n",
               eye, reference::Psnr(expected, seen), psnr, foreground);
        EXPECT_GT(foreground, size_t(size * size / 20)) << "the column and the patches around it";
        EXPECT_GE(psnr, 50.0);
    }
}

// The background option in the headset: behind the splats of both eyes, in each image's encoding (an
// sRGB image stores the colour as given, a float one its linear light).
TEST(AppVr, BackgroundFillsBothEyesInTheirImagesEncoding)
{
    REQUIRE_GL_CONTEXT();
    ASSERT_FALSE(xrtest::SimRuntimeManifest().empty()) << "the simulated OpenXR runtime was not built";
    const glm::u8vec3 background(48, 128, 192);
    struct Case
    {
        const char* format;
        bool linear;
    } cases[] = {{"GL_SRGB8_ALPHA8", false}, {"GL_RGBA16F", true}};
    // A red patch straight ahead, the background around it.
    scenegen::GaussianSplats splats;
    splats.shDegree = 0;
    AddPatch(splats, 0.0, 3.0f, 3, 0.2f, 0.08f, glm::vec3(0.9f, 0.1f, 0.1f));
    const std::string ply = testpaths::ScratchDir("app_vr_background") + "/scene.ply";
    ASSERT_TRUE(scenegen::WriteGaussianPly(ply, splats));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        const std::string name = std::string("app_vr_background_") + c.format;
        char script[512];
        snprintf(
            script, sizeof(script),
            R"({"view_size": [64, 64], "views": [{"fov_deg": [-45, 45, 45, -45]}, {"fov_deg": [-45, 45, 45, -45]}],
                     "swapchain_formats": ["%s"], "capture_frames": [%d], "after_end": "idle"})",
            c.format, CAPTURE_FRAME);
        std::string captures;
        ASSERT_TRUE(RunUntilCaptured(name, script, ply, captures, {"--background", "#3080c0"}));
        for (int eye = 0; eye < 2; ++eye)
        {
            SCOPED_TRACE(eye);
            reference::ImageRGB seen;
            const std::string path = CapturePath(captures, eye);
            ASSERT_TRUE(ReadCapture(path, seen)) << path;
            EXPECT_GT(CountPixels(seen, Reddish), 20u) << "the patch ahead";
            for (int k = 0; k < 3; ++k)
            {
                const float given = float(background[k]) / 255.0f;
                const float stored = c.linear ? LinearFromSrgb(glm::vec4(given)).x : given;
                EXPECT_NEAR(seen.At(2, 2)[k] * 255.0, stored * 255.0, 1.5) << "channel " << k;
            }
        }
    }
}

// A scene ten kilometres across, shared alone: the framed floor stands the user kilometres back, where
// the box fits the view, and the far plane reaches that far; nothing is clipped away.
TEST(AppVr, SceneOfTenKilometresStandsFramedInFrontOfTheUser)
{
    REQUIRE_GL_CONTEXT();
    ASSERT_FALSE(xrtest::SimRuntimeManifest().empty()) << "the simulated OpenXR runtime was not built";
    const float scale = 1e4f / 3.0f;
    // A floor of 3 x 3 and a block on it, in the trainers' axes (y down, the floor at y = 0), scaled.
    scenegen::GaussianSplats splats;
    splats.shDegree = 0;
    auto add = [&](const glm::vec3& p, const glm::vec3& color)
    {
        splats.positions.push_back(scale * p);
        splats.logScales.emplace_back(std::log(scale * 0.1f));
        splats.rotations.emplace_back(1.0f, 0.0f, 0.0f, 0.0f);
        splats.opacityLogits.push_back(3.0f);
        splats.colors.push_back(color);
    };
    for (int i = 0; i <= 15; ++i)
    {
        for (int k = 0; k <= 15; ++k)
        {
            add(glm::vec3(-1.5f + 0.2f * float(i), 0.0f, -1.5f + 0.2f * float(k)),
                glm::vec3(0.1f, 0.7f, 0.2f));
            add(glm::vec3(-0.5f + float(i) / 15.0f, -1.4f * float(k) / 15.0f, 0.0f),
                glm::vec3(0.8f, 0.1f, 0.1f));
        }
    }
    const std::string ply = testpaths::ScratchDir("app_vr_ten_kilometres") + "/scene.ply";
    ASSERT_TRUE(scenegen::WriteGaussianPly(ply, splats));
    char script[512];
    snprintf(
        script, sizeof(script),
        R"({"view_size": [64, 64], "views": [{"fov_deg": [-52, 44, 48, -50]}, {"fov_deg": [-44, 52, 48, -50]}],
                 "swapchain_formats": ["GL_SRGB8_ALPHA8"], "capture_frames": [%d], "after_end": "idle",
                 "input": [{"frame": 0, "head": {"position": [0, 1.5, 0], "orientation": [0, 0, 0, 1]}}]})",
        CAPTURE_FRAME);
    std::string captures;
    ASSERT_TRUE(RunUntilCaptured("app_vr_ten_kilometres", script, ply, captures));
    for (int eye = 0; eye < 2; ++eye)
    {
        SCOPED_TRACE(eye);
        reference::ImageRGB seen;
        ASSERT_TRUE(ReadCapture(CapturePath(captures, eye), seen));
        EXPECT_GT(CountPixels(seen, Reddish), 40u) << "the block";
        EXPECT_GT(CountPixels(seen, [](const glm::dvec3& c)
                              { return c.g > 0.08 && c.g > 2.0 * std::max(c.r, c.b); }),
                  40u)
            << "the floor";
    }
}

// A scene big enough for a level of detail under a budget that forces a cut: one cut a frame for both
// eyes, within the budget, and each eye's image close to the one drawn with every splat.
TEST(AppVr, OneCutWithinTheBudgetServesBothEyes)
{
    REQUIRE_GL_CONTEXT();
    ASSERT_FALSE(xrtest::SimRuntimeManifest().empty()) << "the simulated OpenXR runtime was not built";
    // A ball of 70,000 flat, opaque splats on its surface, 4 ahead at head height, in smooth bands of
    // colour (as painted surfaces are): far below a pixel each, so that the cut merges them.
    scenegen::GaussianSplats splats;
    splats.shDegree = 0;
    scenegen::Random random(17);
    const size_t count = 70000;
    const float sigma = std::sqrt(4.0f * 3.14159265f / float(count)) * 0.8f;
    for (size_t i = 0; i < count; ++i)
    {
        const float z = random.Range(-1.0f, 1.0f), phi = random.Range(0.0f, 6.2831853f);
        const glm::vec3 normal(std::sqrt(1.0f - z * z) * std::cos(phi), std::sqrt(1.0f - z * z) * std::sin(phi),
                               z);
        splats.positions.push_back(glm::vec3(0.0f, HEAD.y, -4.0f) + normal);
        splats.logScales.emplace_back(std::log(sigma), std::log(sigma), std::log(sigma * 0.1f));
        splats.rotations.push_back(glm::rotation(glm::vec3(0, 0, 1), normal));
        splats.opacityLogits.push_back(random.Range(2.5f, 4.0f));
        splats.colors.push_back(glm::vec3(0.5f) + 0.35f * glm::vec3(std::sin(4.0f * phi), std::sin(5.0f * z + phi),
                                                                    std::cos(3.0f * z - 2.0f * phi)));
    }
    ASSERT_GE(splats.positions.size(), size_t(SplatRenderer::DEFAULT_LOD_MINIMUM_SPLATS));
    const std::string ply = testpaths::ScratchDir("app_vr_lod") + "/scene.ply";
    ASSERT_TRUE(scenegen::WriteGaussianPly(ply, splats));
    char script[512];
    snprintf(script, sizeof(script),
             R"({"view_size": [160, 160], "views": [{"fov_deg": [-52, 44, 48, -50]}, {"fov_deg": [-44, 52, 48, -50]}],
                 "swapchain_formats": ["GL_SRGB8_ALPHA8"], "capture_frames": [%d], "after_end": "idle"})",
             CAPTURE_FRAME);
    // About 35,000 splats face the eyes; the budget lets fewer than half of them be drawn.
    const uint32_t budget = 16000;
    std::string fullCaptures, cutCaptures;
    App::LevelOfDetailState full, cut;
    int frames = 0;
    ASSERT_TRUE(RunUntilCaptured("app_vr_lod_full", script, ply, fullCaptures, {"--splat-budget", "0"}, &full));
    ASSERT_TRUE(RunUntilCaptured("app_vr_lod_cut", script, ply, cutCaptures,
                                 {"--splat-budget", std::to_string(budget)}, &cut, &frames));
    EXPECT_FALSE(full.drawsCut);
    ASSERT_TRUE(cut.drawsCut) << "the scene got a hierarchy";
    EXPECT_GT(cut.entries, 0u);
    EXPECT_LE(cut.entries, budget);
    // The head rests, so the one cut of the first frame serves every frame after; a cut an eye would
    // be chosen anew for each.
    EXPECT_EQ(cut.cuts, 1u) << "one cut for both eyes over " << frames << " frames";
    for (int eye = 0; eye < 2; ++eye)
    {
        SCOPED_TRACE(eye);
        reference::ImageRGB everySplat, throughCut;
        ASSERT_TRUE(ReadCapture(CapturePath(fullCaptures, eye), everySplat));
        ASSERT_TRUE(ReadCapture(CapturePath(cutCaptures, eye), throughCut));
        size_t foreground = 0;
        const double psnr = ForegroundPsnr(everySplat, throughCut, foreground);
        printf("eye %d through a cut of %u entries: PSNR %.2f dB against every splat over %zu pixels\n", eye,
               cut.entries, psnr, foreground);
        EXPECT_GT(foreground, 2000u) << "the ball";
        // Measured 27.1 dB for each eye (30.9 with a budget of 30,000); a cut that misses an eye's view
        // or a part of the ball costs far more.
        EXPECT_GE(psnr, 25.0);
    }
}
