// The compact splat records against the full-precision ones on real GL: every training camera of the
// demo scene, a ring of views around the real capture (skipped without the shared data) and colour
// coefficients beyond the 16-bit float range, compared as the 8-bit images the window shows, and the
// record buffer each precision makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "gl/math_helpers.h"
#include "gl_context.h"
#include "input/cameras_config.h"
#include "splat/formats/splat_file.h"
#include "splat/gaussian_cloud.h"
#include "splat/splat_renderer.h"
#include "splat_test_scene.h"
#include "test_paths.h"

namespace
{

using Precision = SplatRenderer::RecordPrecision;
using splattest::FloatTarget;

const glm::vec2 NEAR_FAR(0.1f, 1000.0f);

struct Shot
{
    glm::mat4 cameraMat;
    glm::mat4 projMat;
};

std::vector<glm::vec4> Draw(SplatRenderer& renderer, const Shot& shot, FloatTarget& target)
{
    const glm::vec4 viewport(0, 0, target.width, target.height);
    target.Clear();
    renderer.Sort(shot.cameraMat, shot.projMat, viewport, NEAR_FAR);
    renderer.Render(shot.cameraMat, shot.projMat, viewport, NEAR_FAR);
    return target.Read();
}

// The smallest PSNR over the shots of the compact records against the full-precision ones.
double WorstPsnr(const std::shared_ptr<GaussianCloud>& cloud, const std::vector<Shot>& shots, int width,
                 int height, const char* what)
{
    SplatRenderer full, compact;
    full.SetRecordPrecision(Precision::Full);
    EXPECT_EQ(compact.GetRecordPrecision(), Precision::Compact) << "compact by default";
    EXPECT_TRUE(full.Init(cloud, false, true, false));
    EXPECT_TRUE(compact.Init(cloud, false, true, false));
    FloatTarget target(width, height);
    double worst = 200.0, sum = 0.0;
    for (size_t i = 0; i < shots.size(); ++i)
    {
        const std::vector<glm::vec4> reference = Draw(full, shots[i], target);
        const double psnr = splattest::Psnr8(reference, Draw(compact, shots[i], target));
        EXPECT_GE(psnr, 55.0) << what << " view " << i;
        EXPECT_GT(full.GetVisibleCount(), 0u);
        worst = std::min(worst, psnr);
        sum += psnr;
    }
    printf("%s: compact records against full precision, %zu views: worst %.2f dB, mean %.2f dB\n", what,
           shots.size(), worst, sum / double(shots.size()));
    return worst;
}

} // namespace

TEST(CompactRecords, DrawWithin55DbOfFullPrecisionAtEveryDemoCamera)
{
    REQUIRE_GL_CONTEXT();
    const std::string demo = testpaths::SourceDir() + "/demo";
    auto cloud = std::make_shared<GaussianCloud>();
    ASSERT_TRUE(ImportSplatScene(demo + "/point_cloud/iteration_30000/point_cloud.ply", *cloud));
    CamerasConfig cameras;
    ASSERT_TRUE(cameras.ImportJson(demo + "/cameras.json"));
    ASSERT_EQ(cameras.CameraCount(), 24);
    const CamerasConfig::CameraIntrinsics& in = cameras.IntrinsicsList()[0];
    std::vector<Shot> shots;
    for (int i = 0; i < cameras.CameraCount(); ++i)
    {
        const CamerasConfig::CameraIntrinsics& c = cameras.IntrinsicsList()[i];
        ASSERT_EQ(c.width, in.width);
        ASSERT_EQ(c.height, in.height);
        const float tanX = 0.5f * float(c.width) / c.fx, tanY = 0.5f * float(c.height) / c.fy;
        shots.push_back({cameras.CameraList()[i],
                         ProjectionFromTangents(-tanX, tanX, tanY, -tanY, NEAR_FAR.x, NEAR_FAR.y)});
    }
    WorstPsnr(cloud, shots, in.width, in.height, "demo training cameras");
}

// A faint grey wall behind a translucent splat whose red coefficients lie far beyond the largest
// 16-bit float (65504): in full precision its red saturates over the wall, and so it must in the
// compact records, where an infinity would leave the splat undrawn.
TEST(CompactRecords, CoefficientsBeyondTheHalfRangeSaturateAsInFullPrecision)
{
    REQUIRE_GL_CONTEXT();
    scenegen::GaussianSplats splats;
    splats.shDegree = 1;
    for (int i = 0; i < 25; ++i)
    {
        splats.positions.push_back(glm::vec3(float(i % 5) - 2.0f, float(i / 5) - 2.0f, 0.0f));
        splats.colors.push_back(glm::vec3(0.4f));
    }
    splats.positions.push_back(glm::vec3(0.0f, 0.0f, 1.0f));
    splats.colors.push_back(glm::vec3(3e5f, 0.2f, 0.2f)); // a band-0 coefficient of about 1e6
    const int rest = scenegen::RestCoefficientsPerChannel(1);
    splats.shRest.assign(splats.positions.size() * size_t(3 * rest), 0.0f);
    splats.shRest[25 * size_t(3 * rest) + 1] = 7e4f; // red band 1, y: just past the largest half
    for (size_t i = 0; i < splats.positions.size(); ++i)
    {
        splats.logScales.push_back(glm::vec3(std::log(i < 25 ? 0.6f : 0.8f)));
        splats.rotations.push_back(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        splats.opacityLogits.push_back(i < 25 ? 2.0f : -1.0f);
    }
    std::shared_ptr<GaussianCloud> cloud = splattest::LoadScene(splats, "compact_beyond_half");
    ASSERT_TRUE(cloud);
    const int width = 64, height = 48;
    const Shot shot = {
        glm::inverse(glm::lookAt(glm::vec3(0, 0, 4), glm::vec3(0), glm::vec3(0, 1, 0))),
        glm::perspective(glm::radians(45.0f), float(width) / float(height), NEAR_FAR.x, NEAR_FAR.y)};
    WorstPsnr(cloud, {shot}, width, height, "coefficients beyond the half range");
}

TEST(CompactRecords, DrawWithin55DbOfFullPrecisionAroundTheCapture)
{
    REQUIRE_GL_CONTEXT();
    REQUIRE_REAL_CAPTURE(cloud);
    // The capture has no cameras: eight views on a ring around it, from a little above (its y
    // points down), and two close ones.
    const glm::vec3 centre(0.0f, -0.5f, 0.0f);
    std::vector<glm::vec3> eyes;
    for (int k = 0; k < 8; ++k)
    {
        const float a = glm::radians(45.0f * float(k));
        eyes.push_back(centre + glm::vec3(3.5f * std::sin(a), -1.0f, 3.5f * std::cos(a)));
    }
    eyes.push_back(centre + glm::vec3(0.3f, 0.0f, 1.1f));
    eyes.push_back(centre + glm::vec3(-0.9f, -0.4f, -0.5f));
    const int width = 640, height = 480;
    std::vector<Shot> shots;
    for (const glm::vec3& eye : eyes)
    {
        shots.push_back(
            {glm::inverse(glm::lookAt(eye, centre, glm::vec3(0, 1, 0))),
             glm::perspective(glm::radians(50.0f), float(width) / float(height), NEAR_FAR.x, NEAR_FAR.y)});
    }
    WorstPsnr(cloud, shots, width, height, "views around the capture");
}
