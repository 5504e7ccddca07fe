// Level of detail on real GL (llvmpipe): with the threshold at 0 and an ample budget the cut draws
// exactly what the splats draw; the cut keeps to its budget and spends it on what is near; a far view
// matches the full render at a fraction of the splats (also the real capture, skipped without the
// shared data); and a camera flight changes the image a little a frame, where moving the cut half an
// octave at once would jump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>

#include "gl/buffer_object.h"
#include "gl_context.h"
#include "splat/formats/splat_file.h"
#include "splat/splat_renderer.h"
#include "splat_test_scene.h"
#include "test_paths.h"

namespace
{

using splattest::FloatTarget;
using splattest::View;
using Precision = SplatRenderer::RecordPrecision;
using Feed = SplatRenderer::QuadFeed;

class ProbedRenderer : public SplatRenderer
{
  public:
    // The centre of entry i: a splat's or a merged Gaussian's.
    glm::vec3 EntryCentre(uint32_t i) const
    {
        const bool node = i >= splatCount;
        glm::vec4 p;
        glGetNamedBufferSubData((node ? nodePositionBuffer : positionBuffer)->GlName(),
                                GLintptr(sizeof(glm::vec4)) * (node ? i - splatCount : i), sizeof(p), &p);
        return glm::vec3(p);
    }
    std::vector<uint32_t> ReadValues() const
    {
        std::vector<uint32_t> data(visibleCount);
        if (!data.empty())
        {
            glGetNamedBufferSubData(valueBuffer->GlName(), 0, GLsizeiptr(data.size() * 4), data.data());
        }
        return data;
    }
};

std::vector<glm::vec4> Draw(SplatRenderer& renderer, const View& v, FloatTarget& target)
{
    target.Clear();
    renderer.Sort(v.cameraMat, v.projMat, v.viewport, v.nearFar);
    renderer.Render(v.cameraMat, v.projMat, v.viewport, v.nearFar);
    return target.Read();
}

// count flat, opaque splats on a sphere of radius 1 about centre: a surface whose splats fall below a
// pixel from afar. Coloured in a checker of twelve by twelve cells of latitude and longitude, or
// (smooth) in bands that change over a tenth of the sphere, as painted surfaces do.
void AddSphere(scenegen::GaussianSplats& s, size_t count, const glm::vec3& centre, uint64_t seed,
               bool smooth = false)
{
    scenegen::Random random(seed);
    const float sigma = std::sqrt(4.0f * 3.14159265f / float(count)) * 0.8f;
    for (size_t i = 0; i < count; ++i)
    {
        const float z = random.Range(-1.0f, 1.0f), phi = random.Range(0.0f, 6.2831853f);
        const glm::vec3 normal(std::sqrt(1.0f - z * z) * std::cos(phi),
                               std::sqrt(1.0f - z * z) * std::sin(phi), z);
        s.positions.push_back(centre + normal);
        s.logScales.emplace_back(std::log(sigma), std::log(sigma), std::log(sigma * 0.1f));
        s.rotations.push_back(glm::rotation(glm::vec3(0, 0, 1), normal));
        s.opacityLogits.push_back(random.Range(2.5f, 4.0f));
        const bool light =
            (int(std::floor((z + 1.0f) * 6.0f)) + int(std::floor(phi / 6.2831853f * 12.0f))) % 2 == 0;
        const glm::vec3 checker = light ? glm::vec3(0.9f, 0.8f, 0.3f) : glm::vec3(0.1f, 0.3f, 0.7f);
        const glm::vec3 bands =
            glm::vec3(0.5f) + 0.35f * glm::vec3(std::sin(4.0f * phi), std::sin(5.0f * z + phi),
                                                std::cos(3.0f * z - 2.0f * phi));
        s.colors.push_back(smooth ? bands : checker);
    }
}

scenegen::GaussianSplats Sphere(size_t count, uint64_t seed, bool smooth = false)
{
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    AddSphere(s, count, glm::vec3(0.0f), seed, smooth);
    return s;
}

// A few hundred splats of every size, shape and opacity (as the renderer's own tests use), some
// far outside the view and some straddling its edges.
scenegen::GaussianSplats Mixed(size_t count, uint64_t seed, int shDegree)
{
    scenegen::Random random(seed);
    scenegen::GaussianSplats s;
    s.shDegree = shDegree;
    const int rest = 3 * scenegen::RestCoefficientsPerChannel(shDegree);
    for (size_t i = 0; i < count; ++i)
    {
        const float spread = i % 5 == 0 ? 6.0f : 1.5f;
        s.positions.emplace_back(random.Range(-spread, spread), random.Range(-spread, spread),
                                 random.Range(-spread, spread));
        const float base = random.Range(std::log(0.01f), std::log(0.2f));
        s.logScales.emplace_back(base + random.Range(-1.2f, 0.6f), base + random.Range(-1.2f, 0.6f),
                                 base + random.Range(-1.2f, 0.6f));
        s.rotations.emplace_back(random.Range(-1, 1), random.Range(-1, 1), random.Range(-1, 1),
                                 random.Range(-1, 1));
        s.opacityLogits.push_back(random.Range(-6.0f, 4.5f));
        s.colors.emplace_back(random.Unit(), random.Unit(), random.Unit());
        for (int k = 0; k < rest; ++k)
        {
            s.shRest.push_back(random.Range(-0.3f, 0.3f));
        }
    }
    // Equal depths, whose order the sort keeps from the entries' order.
    for (int i = 0; i < 30; ++i)
    {
        s.positions.emplace_back(random.Range(-0.4f, 0.4f), random.Range(-0.4f, 0.4f), 0.5f);
        s.logScales.emplace_back(glm::vec3(std::log(0.1f)));
        s.rotations.emplace_back(1, 0, 0, 0);
        s.opacityLogits.push_back(3.0f);
        s.colors.emplace_back(random.Unit(), random.Unit(), random.Unit());
        s.shRest.resize(s.shRest.size() + size_t(rest), 0.0f);
    }
    return s;
}

} // namespace

TEST(LevelOfDetail, ThresholdZeroAndAnAmpleBudgetDrawExactlyWhatTheSplatsDraw)
{
    REQUIRE_GL_CONTEXT();
    struct Case
    {
        const char* name;
        Feed feed;
        Precision precision;
        glm::vec3 eye;
        double focal;
    };
    const Case cases[] = {
        {"corner vertices, compact, oblique",
         Feed::CornerVertices,
         Precision::Compact,
         {1.2f, 0.8f, 4.2f},
         230.0},
        {"pulled, compact, from inside the scene",
         Feed::PulledByVertexStage,
         Precision::Compact,
         {0.3f, -0.2f, 2.0f},
         120.0},
        {"pulled, full precision, long lens off to the side",
         Feed::PulledByVertexStage,
         Precision::Full,
         {-3.0f, 1.0f, 3.0f},
         600.0},
        {"corner vertices, full precision, from afar",
         Feed::CornerVertices,
         Precision::Full,
         {2.0f, 5.0f, 14.0f},
         300.0},
    };
    auto cloud = splattest::LoadScene(Mixed(3000, 4, 3), "lod_identity");
    ASSERT_TRUE(cloud);
    // A scene this small gets a hierarchy only when it exceeds the budget or is asked to.
    for (const uint32_t budget : {SplatRenderer::DEFAULT_SPLAT_BUDGET, 2000u})
    {
        SplatRenderer small;
        small.SetLevelOfDetail(budget, SplatRenderer::DEFAULT_LOD_THRESHOLD);
        ASSERT_TRUE(small.Init(cloud, false, true, true));
        EXPECT_EQ(small.HasLevelOfDetail(), budget == 2000u) << budget;
    }
    FloatTarget target(256, 192);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProbedRenderer renderer;
        renderer.SetQuadFeed(c.feed);
        renderer.SetRecordPrecision(c.precision);
        renderer.SetLevelOfDetail(1u << 30, 0.0f);
        renderer.SetLevelOfDetailMinimum(0);
        ASSERT_TRUE(renderer.Init(cloud, false, true, true));
        ASSERT_TRUE(renderer.HasLevelOfDetail());
        EXPECT_GT(renderer.GetNodeCount(), 300u);
        const View v = splattest::MakeView(c.eye, glm::vec3(0.0f), 256, 192, c.focal, c.focal);
        const std::vector<glm::vec4> cut = Draw(renderer, v, target);
        const std::vector<uint32_t> cutOrder = renderer.ReadValues();
        renderer.SetLevelOfDetail(0, 0.0f);
        const std::vector<glm::vec4> splats = Draw(renderer, v, target);
        EXPECT_FALSE(renderer.DrawsLevelOfDetail());
        EXPECT_GT(renderer.GetVisibleCount(), 100u);
        EXPECT_EQ(cutOrder, renderer.ReadValues()) << "the same splats in the same order";
        EXPECT_TRUE(cut == splats) << "PSNR " << splattest::Psnr8(cut, splats);
    }
}

TEST(LevelOfDetail, TheCutKeepsToTheBudgetAndGainsWithIt)
{
    REQUIRE_GL_CONTEXT();
    auto cloud = splattest::LoadScene(Sphere(60000, 5), "lod_budget");
    ASSERT_TRUE(cloud);
    ProbedRenderer renderer;
    renderer.SetLevelOfDetail(1000, 1.0f);
    ASSERT_TRUE(renderer.Init(cloud, false, true, true));
    FloatTarget target(256, 192);
    for (const glm::vec3 eye : {glm::vec3(0.3f, 0.5f, 2.2f), glm::vec3(1.0f, -2.0f, 5.0f)})
    {
        const View v = splattest::MakeView(eye, glm::vec3(0.0f), 256, 192, 230.0, 230.0);
        renderer.SetLevelOfDetail(0, 0.0f);
        const std::vector<glm::vec4> full = Draw(renderer, v, target);
        const uint32_t visible = renderer.GetVisibleCount();
        double previous = 0.0;
        for (uint32_t budget : {300u, 2000u, 8000u, 30000u})
        {
            SCOPED_TRACE(::testing::Message() << "budget " << budget << ", " << visible << " splats visible");
            renderer.SetLevelOfDetail(budget, 1.0f);
            const std::vector<glm::vec4> cut = Draw(renderer, v, target);
            const SplatRenderer::CutOutcome outcome = renderer.ReadCutOutcome();
            EXPECT_LE(renderer.GetVisibleCount(), budget);
            EXPECT_LE(outcome.counted, budget);
            EXPECT_GT(renderer.GetVisibleCount(), budget / 3) << "the budget is spent";
            const double psnr = splattest::Psnr8(full, cut);
            EXPECT_GT(psnr, previous) << "a larger budget draws closer to the splats";
            printf("eye (%.1f, %.1f, %.1f), budget %u: %u drawn, threshold %.2f px, %.2f dB\n", eye.x, eye.y,
                   eye.z, budget, renderer.GetVisibleCount(), outcome.thresholdPixels, psnr);
            previous = psnr;
        }
    }
}

TEST(LevelOfDetail, AFarViewMatchesTheFullRenderAtAQuarterOfTheSplats)
{
    REQUIRE_GL_CONTEXT();
    const size_t count = 100000;
    auto cloud = splattest::LoadScene(Sphere(count, 6, true), "lod_far");
    ASSERT_TRUE(cloud);
    SplatRenderer renderer;
    renderer.SetLevelOfDetail(SplatRenderer::DEFAULT_SPLAT_BUDGET, SplatRenderer::DEFAULT_LOD_THRESHOLD);
    ASSERT_TRUE(renderer.Init(cloud, false, true, true));
    FloatTarget target(256, 192);
    // The sphere some 30 pixels across, its splats an eighth of a pixel.
    const View v = splattest::MakeView({4.0f, 2.4f, 13.5f}, glm::vec3(0.0f), 256, 192, 230.0, 230.0);
    renderer.SetLevelOfDetail(0, 0.0f);
    const std::vector<glm::vec4> full = Draw(renderer, v, target);
    const uint32_t visible = renderer.GetVisibleCount();
    renderer.SetLevelOfDetail(SplatRenderer::DEFAULT_SPLAT_BUDGET, SplatRenderer::DEFAULT_LOD_THRESHOLD);
    const std::vector<glm::vec4> cut = Draw(renderer, v, target);
    const uint32_t drawn = renderer.GetVisibleCount();
    const double psnr = splattest::Psnr8(full, cut);
    printf("far view: %u entries drawn for %u visible splats (%.1f%%), %.2f dB against the full render\n",
           drawn, visible, 100.0 * drawn / visible, psnr);
    EXPECT_LE(drawn * 4, visible);
    EXPECT_GE(psnr, 35.0);
}

TEST(LevelOfDetail, NearContentKeepsFullDetailWithinTheBudget)
{
    REQUIRE_GL_CONTEXT();
    // Two equal spheres, one near the camera (its splats two to four pixels across) and one far behind
    // it on the same line of sight (a fifth of a pixel); the budget leaves room for the near one's
    // splats and a fifth of the far one's.
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    AddSphere(s, 20000, glm::vec3(0.0f), 7);
    AddSphere(s, 20000, glm::vec3(0.5f, 0.3f, -20.0f), 8);
    auto cloud = splattest::LoadScene(s, "lod_near");
    ASSERT_TRUE(cloud);
    const uint32_t budget = 24000;
    ProbedRenderer renderer;
    renderer.SetLevelOfDetail(budget, SplatRenderer::DEFAULT_LOD_THRESHOLD);
    ASSERT_TRUE(renderer.Init(cloud, false, true, true));
    FloatTarget target(256, 192);
    const View v =
        splattest::MakeView({0.0f, 0.0f, 3.0f}, glm::vec3(0.0f, 0.0f, -20.0f), 256, 192, 230.0, 230.0);
    Draw(renderer, v, target);
    EXPECT_LE(renderer.GetVisibleCount(), budget);
    size_t nearSplats = 0, farEntries = 0;
    for (uint32_t entry : renderer.ReadValues())
    {
        nearSplats += entry < 20000 ? 1 : 0;
        farEntries += renderer.EntryCentre(entry).z < -10.0f ? 1 : 0;
    }
    printf("near sphere: %zu of its 20000 splats drawn; far sphere: %zu entries for its 20000\n", nearSplats,
           farEntries);
    EXPECT_EQ(nearSplats, 20000u);
    EXPECT_LT(farEntries * 5, 20000u);
}

TEST(LevelOfDetail, ACameraFlightChangesTheImageALittleAFrame)
{
    REQUIRE_GL_CONTEXT();
    auto cloud = splattest::LoadScene(Sphere(20000, 9), "lod_flight");
    ASSERT_TRUE(cloud);
    SplatRenderer renderer;
    const float threshold = 2.0f;
    renderer.SetLevelOfDetail(1u << 30, threshold);
    renderer.SetLevelOfDetailMinimum(0);
    ASSERT_TRUE(renderer.Init(cloud, false, true, true));
    FloatTarget target(128, 96);
    // From 12 units to 6.9 in 24 frames: node sizes grow by four fifths of an octave, a thirtieth of an
    // octave a frame. A node's refinement is a smoothstep over half an octave of size, whose slope is at most
    // 1.5 / (1/2 octave), so no weight moves by more than 0.1 a frame; the weights scale opacities in
    // log transmittance, at most 2.7 times as fast for the most opaque splats over the smoothstep,
    // so a frame's cut changes a pixel by at most about 0.27 of what the whole fade (the cut moved by
    // half an octave at once, as a cut without fades would) changes it.
    const int frames = 24;
    const float stepRatio = std::pow(2.0f, 0.8f / float(frames));
    double worstStep = 0.0, worstSwap = 0.0;
    double worstCutMotion = 0.0, worstFullMotion = 0.0;
    std::vector<glm::vec4> previousCut, previousFull;
    uint32_t firstCount = 0, lastCount = 0;
    auto meanChange = [](const std::vector<glm::vec4>& a, const std::vector<glm::vec4>& b)
    {
        double sum = 0.0;
        for (size_t p = 0; p < a.size(); ++p)
        {
            sum += std::fabs(a[p].r - b[p].r) + std::fabs(a[p].g - b[p].g) + std::fabs(a[p].b - b[p].b);
        }
        return 255.0 * sum / (3.0 * double(a.size()));
    };
    for (int f = 0; f <= frames; ++f)
    {
        const float distance = 12.0f / std::pow(stepRatio, float(f));
        const View v = splattest::MakeView(distance * glm::normalize(glm::vec3(0.3f, 0.4f, 1.0f)),
                                           glm::vec3(0.0f), 128, 96, 112.0, 112.0);
        renderer.SetLevelOfDetail(0, 0.0f);
        const std::vector<glm::vec4> full = Draw(renderer, v, target);
        renderer.SetLevelOfDetail(1u << 30, threshold);
        const std::vector<glm::vec4> cut = Draw(renderer, v, target);
        (f == 0 ? firstCount : lastCount) = renderer.GetVisibleCount();
        // The cut of the frame before, as seen from here: node sizes a step smaller.
        renderer.SetLevelOfDetail(1u << 30, threshold * stepRatio);
        const std::vector<glm::vec4> before = Draw(renderer, v, target);
        renderer.SetLevelOfDetail(1u << 30, threshold * std::sqrt(2.0f));
        const std::vector<glm::vec4> faded = Draw(renderer, v, target);
        for (size_t p = 0; p < cut.size(); ++p)
        {
            for (int c = 0; c < 3; ++c)
            {
                worstStep = std::max(worstStep, 255.0 * std::fabs(double(before[p][c] - cut[p][c])));
                worstSwap = std::max(worstSwap, 255.0 * std::fabs(double(faded[p][c] - cut[p][c])));
            }
        }
        if (f > 0)
        {
            worstCutMotion = std::max(worstCutMotion, meanChange(cut, previousCut));
            worstFullMotion = std::max(worstFullMotion, meanChange(full, previousFull));
        }
        previousCut = cut;
        previousFull = full;
    }
    printf("flight: %u entries drawn at 12 units, %u at 6.9; a frame's cut changes a pixel by at most %.1f "
           "levels, "
           "half an octave at once by %.1f; the mean change a frame %.2f levels (%.2f without the cut)\n",
           firstCount, lastCount, worstStep, worstSwap, worstCutMotion, worstFullMotion);
    EXPECT_GT(2 * lastCount, 3 * firstCount) << "the flight must move the cut";
    EXPECT_GT(worstSwap, 20.0) << "where it shows";
    EXPECT_LE(worstStep, 0.3 * worstSwap);
    // No frame moves the whole image more than the camera's motion does.
    EXPECT_LE(worstCutMotion, 1.2 * worstFullMotion + 0.05);
}

TEST(LevelOfDetail, TheCaptureFromAfarAtAQuarterOfItsSplats)
{
    REQUIRE_GL_CONTEXT();
    REQUIRE_REAL_CAPTURE(cloud);
    const uint32_t quarter = uint32_t(cloud->GetGaussianCount() / 4);
    SplatRenderer renderer;
    renderer.SetLevelOfDetail(quarter, SplatRenderer::DEFAULT_LOD_THRESHOLD);
    ASSERT_TRUE(renderer.Init(cloud, false, true, false));
    FloatTarget target(640, 480);
    // The capture (its y points down) about 300, 200 and 150 pixels across.
    const glm::vec3 centre(0.0f, -0.5f, 0.0f);
    for (const glm::vec3 eye : {glm::vec3(0, -0.5f, 6), glm::vec3(8, -4, 8), glm::vec3(0, -0.5f, 12)})
    {
        const View v = splattest::MakeView(eye, centre, 640, 480, 580.0, 580.0);
        renderer.SetLevelOfDetail(0, 0.0f);
        const std::vector<glm::vec4> full = Draw(renderer, v, target);
        const uint32_t visible = renderer.GetVisibleCount();
        renderer.SetLevelOfDetail(quarter, SplatRenderer::DEFAULT_LOD_THRESHOLD);
        const std::vector<glm::vec4> cut = Draw(renderer, v, target);
        const double psnr = splattest::Psnr8(full, cut);
        printf("capture from (%.0f, %.1f, %.0f): %u entries for %u visible splats, %.2f dB\n", eye.x, eye.y,
               eye.z, renderer.GetVisibleCount(), visible, psnr);
        EXPECT_LE(renderer.GetVisibleCount(), quarter);
        EXPECT_GE(psnr, 35.0);
    }
}
