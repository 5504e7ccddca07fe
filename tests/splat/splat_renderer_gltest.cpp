// SplatRenderer on real GL (llvmpipe): the image against the CPU reference rasteriser, the presort's
// culling, counting and key order, repeated draws, empty scenes and broken Gaussians.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "gl/gl_test_helpers.h"
#include "gl_context.h"
#include "gl/buffer_object.h"
#include "gl/program.h"
#include "reference_rasterizer.h"
#include "splat/splat_renderer.h"
#include "splat_test_scene.h"

namespace
{

using splattest::FloatTarget;
using splattest::View;

// Reaches the buffers the renderer keeps to itself.
class ProbedSplatRenderer : public SplatRenderer
{
  public:
    // Reads just the first visibleCount keys, so Sort has to run first. Entry i belongs to entry i
    // of ReadValues, which holds splat indices.
    std::vector<uint32_t> ReadKeys() const { return ReadPrefix(keyBuffer); }
    std::vector<uint32_t> ReadValues() const { return ReadPrefix(valueBuffer); }
    // True as soon as one of the four buffers exists, so false means that Init made none of them,
    // which the empty scene expects.
    bool HasSortBuffers() const { return keyBuffer || valueBuffer || positionBuffer || visibleCountBuffer; }
    GLuint SplatProgramName() const { return splatProgram->GetProgram(); }
    // Asks GL for the size of each page's storage instead of computing it from the splat count, so
    // the tests compare real allocations with the expected bytes per splat.
    GLint64 RecordBufferBytes() const
    {
        GLint64 total = 0;
        for (const std::shared_ptr<BufferObject>& page : recordBuffers)
        {
            GLint64 size = 0;
            glGetNamedBufferParameteri64v(page->GlName(), GL_BUFFER_SIZE, &size);
            total += size;
        }
        return total;
    }
    // Stays at one when the records come from a single storage buffer, so a count of one does not
    // tell texels from storage; ReadsRecordsAsTexels does.
    size_t RecordPages() const { return recordBuffers.size(); }
    // Stands in for a GL whose dispatch limits are far below the scene's block count.
    void LimitGroupsPerDispatch(const std::array<uint32_t, 3>& limits) { maxGroups = limits; }
    // Before Init: stands in for a GL whose buffer textures are too small for the records (and, far
    // too small, for a few pages of them).
    void LimitRecordTexels(uint64_t texels) { maxRecordTexels = texels; }
    bool ReadsRecordsAsTexels() const { return useRecordTexels; }

  private:
    // Copies the live front part of a sort buffer. Its length comes from the visible count of the
    // last Sort; entries behind that are not part of the result and are left unread.
    std::vector<uint32_t> ReadPrefix(const std::shared_ptr<BufferObject>& buffer) const
    {
        std::vector<uint32_t> data(visibleCount);
        // With nothing visible the buffer may be null, as in an empty scene, so it must not be
        // dereferenced.
        if (!data.empty())
        {
            glGetNamedBufferSubData(buffer->GlName(), 0, GLsizeiptr(data.size() * 4), data.data());
        }
        return data;
    }
};

// A few hundred Gaussians around the origin: varied size, anisotropy, rotation, opacity, colour and
// view-dependent colour, in no particular depth order.
scenegen::GaussianSplats MixedScene(size_t count, uint64_t seed, int shDegree, float sizeScale = 1.0f)
{
    // The seed fixes the whole scene. Adding, removing or moving a draw from the generator changes
    // each value after it, and with it the images and the counts the tests expect.
    scenegen::Random random(seed);
    scenegen::GaussianSplats s;
    s.shDegree = shDegree;
    // Three channels times the coefficients above degree 0: 3 x 15 = 45 per Gaussian at degree 3,
    // and none at degree 0.
    const int rest = 3 * scenegen::RestCoefficientsPerChannel(shDegree);
    for (size_t i = 0; i < count; ++i)
    {
        s.positions.emplace_back(random.Range(-1.5f, 1.5f), random.Range(-1.1f, 1.1f),
                                 random.Range(-1.5f, 1.5f));
        // Sizes are drawn evenly on a log scale, from 0.015 to 0.2 before scaling. Adding
        // log(sizeScale) multiplies them, so sizeScale must be positive. Each axis then varies on
        // its own by a factor between exp(-1.2) = 0.30 and exp(0.6) = 1.82, which makes the
        // anisotropy.
        const float base = random.Range(std::log(0.015f), std::log(0.2f)) + std::log(sizeScale);
        s.logScales.emplace_back(base + random.Range(-1.2f, 0.6f), base + random.Range(-1.2f, 0.6f),
                                 base + random.Range(-1.2f, 0.6f));
        // Quaternions of arbitrary length: the loader or the renderer has to cope with ones that
        // are not normalised.
        s.rotations.emplace_back(random.Range(-1, 1), random.Range(-1, 1), random.Range(-1, 1),
                                 random.Range(-1, 1));
        // Through the sigmoid these logits are opacities from about 0.12 to 0.99.
        s.opacityLogits.push_back(random.Range(-2.0f, 4.5f));
        s.colors.emplace_back(random.Unit(), random.Unit(), random.Unit());
        for (int k = 0; k < rest; ++k)
        {
            // Appended Gaussian by Gaussian, so the array ends with count x rest values, as the
            // scene's degree requires.
            s.shRest.push_back(random.Range(-0.3f, 0.3f));
        }
    }
    return s;
}

// One frame read back from the GPU, with the number of splats that survived the cull for it.
struct Rendered
{
    std::vector<glm::vec4> pixels; // row 0 at the bottom
    uint32_t visible = 0;
};

// Draws one complete frame. Sort comes first because Render draws the order and the count that
// Sort leaves behind, and both must get the same view.
Rendered RenderOnce(SplatRenderer& renderer, const View& v, FloatTarget& target)
{
    // Splats are blended over what the target holds, so a frame drawn without clearing would
    // contain the one before it.
    target.Clear();
    renderer.Sort(v.cameraMat, v.projMat, v.viewport, v.nearFar);
    renderer.Render(v.cameraMat, v.projMat, v.viewport, v.nearFar);
    return {target.Read(), renderer.GetVisibleCount()};
}

// Averages the three channels and then the pixels. The image must have at least one pixel, or the
// division is 0 / 0.
double MeanBrightness(const reference::ImageRGB& image)
{
    double sum = 0;
    for (const glm::dvec3& p : image.pixels)
    {
        sum += (p.x + p.y + p.z) / 3.0;
    }
    return sum / double(image.pixels.size());
}

} // namespace

// Each scene is rasterised once on the CPU and drawn by two fresh renderers, one per record
// precision, so both are held to the same expected image. The table varies the degree, the
// viewpoint, the focal length and the splat size.
TEST(SplatRenderer, ImageMatchesTheReferenceRasteriser)
{
    REQUIRE_GL_CONTEXT();
    struct ImageCase
    {
        const char* name;
        int shDegree;
        // Handed to Init as its full-SH switch. The reference is drawn at the scene's degree
        // either way, so degree 1 has to match with the switch on and off.
        bool fullSH;
        glm::vec3 eye;
        double focal;
        float sizeScale;
        // Record bytes per splat on the GPU, full precision and compact: only the bands the scene
        // has are uploaded.
        int fullRecordBytes, compactRecordBytes;
    };
    // The last two numbers are multiplied by the 300 splats of a scene: degree 3 takes 300 x 240 =
    // 72000 bytes in full precision and 300 x 112 = 33600 compact. Degrees 0 and 1 share 96 bytes
    // in full precision but differ when compact, 24 against 40.
    const ImageCase cases[] = {
        {"degree 3, oblique view", 3, true, {1.2f, 0.8f, 4.2f}, 230.0, 1.0f, 240, 112},
        {"degree 1 without full SH, close and wide", 1, false, {-0.5f, -0.3f, 3.0f}, 160.0, 1.0f, 96, 40},
        {"degree 2, from below and behind, long lens", 2, true, {-1.0f, -2.5f, -4.0f}, 420.0, 1.0f, 192, 72},
        // Footprints of a pixel or less, where the low-pass dilation dominates.
        {"degree 3, small splats", 3, true, {0.3f, 0.4f, 4.5f}, 230.0, 0.15f, 240, 112},
        {"degree 1 with full SH", 1, true, {0.8f, -0.6f, 3.6f}, 200.0, 1.0f, 96, 40},
        {"degree 0 with full SH", 0, true, {-1.4f, 0.5f, 3.8f}, 230.0, 1.0f, 96, 24},
    };
    using Precision = SplatRenderer::RecordPrecision;
    const int width = 256, height = 192;
    FloatTarget target(width, height);
    ASSERT_TRUE(target.Complete());
    // Counts up per case, so the scenes differ from each other but are the same on each run.
    // Inserting a case shifts the scenes of those after it.
    uint64_t seed = 11;
    for (const ImageCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto cloud = splattest::LoadScene(MixedScene(300, seed++, c.shDegree, c.sizeScale), "splat_psnr");
        ASSERT_TRUE(cloud);
        const View v = splattest::MakeView(c.eye, glm::vec3(0.0f), width, height, c.focal, c.focal);
        reference::Camera cam{v.trainingWorldToCamera, v.fx, v.fy, width, height};
        // Rasterised from the loaded cloud, not from the generated scene, so both images start
        // from the same records.
        const reference::ImageRGB expected = reference::Rasterize(cloud->GetGaussians(), cam, c.shDegree);
        // Two black images would match perfectly; this makes sure that the comparison has
        // something to compare.
        EXPECT_GT(MeanBrightness(expected), 0.004) << "the scene should be in view";
        for (Precision precision : {Precision::Full, Precision::Compact})
        {
            const bool full = precision == Precision::Full;
            SCOPED_TRACE(full ? "full precision" : "compact");
            // A new renderer per precision, because the precision is chosen before Init creates
            // the record buffers.
            ProbedSplatRenderer renderer;
            renderer.SetRecordPrecision(precision);
            ASSERT_TRUE(renderer.Init(cloud, false, c.fullSH, true));
            // An exact comparison: padding, or bands the scene does not have, would make the
            // storage larger and fail here.
            EXPECT_EQ(renderer.RecordBufferBytes(),
                      GLint64(300 * (full ? c.fullRecordBytes : c.compactRecordBytes)));
            const Rendered gpu = RenderOnce(renderer, v, target);
            // GL returns the bottom row first; the conversion puts the rows in the order of the
            // reference image.
            const reference::ImageRGB actual = reference::FromBottomUp(gpu.pixels, width, height);
            const double psnr = reference::Psnr(expected, actual);
            // For a peak of 1, 45 dB is a root mean square error of 10^(-45/20), about 0.0056, or
            // one and a half steps of an 8-bit channel.
            EXPECT_GE(psnr, 45.0);
            printf("%s, %s: PSNR %.2f dB, brightness %.3f, %u visible\n", c.name, full ? "full" : "compact",
                   psnr, MeanBrightness(expected), gpu.visible);
            // At least 251 of the 300 splats have to pass the cull, so a good score cannot come
            // from a nearly empty view.
            EXPECT_GT(gpu.visible, 250u);
        }
    }
}

// Fewer bands drawn for comparison: each degree's image is the reference's at that degree, the
// scene's own degree again is the first image to the bit, and a degree the scene lacks is refused.
TEST(SplatRenderer, DrawnShDegreeMatchesTheReferenceAtThatDegree)
{
    REQUIRE_GL_CONTEXT();
    const int width = 256, height = 192;
    FloatTarget target(width, height);
    ASSERT_TRUE(target.Complete());
    auto cloud = splattest::LoadScene(MixedScene(300, 77, 3), "splat_drawn_degree");
    ASSERT_TRUE(cloud);
    const View v = splattest::MakeView({1.0f, 0.9f, 4.0f}, glm::vec3(0.0f), width, height, 230.0, 230.0);
    reference::Camera cam{v.trainingWorldToCamera, v.fx, v.fy, width, height};
    std::vector<reference::ImageRGB> expected;
    // Pushed in ascending order, so that expected[degree] is the reference image at that degree.
    for (int degree = 0; degree <= 3; ++degree)
    {
        expected.push_back(reference::Rasterize(cloud->GetGaussians(), cam, degree));
    }
    using Precision = SplatRenderer::RecordPrecision;
    for (Precision precision : {Precision::Full, Precision::Compact})
    {
        SCOPED_TRACE(precision == Precision::Full ? "full precision" : "compact");
        SplatRenderer renderer;
        renderer.SetRecordPrecision(precision);
        ASSERT_TRUE(renderer.Init(cloud, false, true, true));
        EXPECT_EQ(renderer.GetDrawnShDegree(), 3);
        // Taken before the first call of SetDrawnShDegree: the untouched state that a return to
        // degree 3 must reproduce.
        const Rendered own = RenderOnce(renderer, v, target);
        // The same view each time: only the degree changes what is drawn.
        for (int degree : {0, 2, 1, 3, 0})
        {
            SCOPED_TRACE(degree);
            // The return value is the degree in effect, which equals the one asked for as long as
            // the scene has it.
            ASSERT_EQ(renderer.SetDrawnShDegree(degree), degree);
            const Rendered gpu = RenderOnce(renderer, v, target);
            const reference::ImageRGB actual = reference::FromBottomUp(gpu.pixels, width, height);
            const double psnr = reference::Psnr(expected[degree], actual);
            EXPECT_GE(psnr, 45.0);
            for (int other = 0; other <= 3; ++other)
            {
                if (other != degree)
                {
                    // 6 dB is a factor of two in root mean square error. An image that scores 50
                    // dB against its own degree must stay below 44 dB against the other three,
                    // which shows that the switch really changes the bands drawn and that they are
                    // strong enough to be told apart.
                    EXPECT_LT(reference::Psnr(expected[other], actual), psnr - 6.0)
                        << "against degree " << other;
                }
            }
            if (degree == 3)
            {
                // Compares the floats themselves, without a tolerance.
                EXPECT_EQ(gpu.pixels, own.pixels) << "the scene's own degree draws the first image";
            }
        }
        // Requests outside the range are clamped and the result is returned: 7 becomes 3, and -2
        // becomes 0.
        EXPECT_EQ(renderer.SetDrawnShDegree(7), 3);
        EXPECT_EQ(renderer.SetDrawnShDegree(-2), 0);
    }
    // A scene of degree 1 shows that the upper end of the clamp is the scene's degree and not a
    // fixed 3: asking for 3 gives 1.
    auto low = splattest::LoadScene(MixedScene(20, 78, 1), "splat_drawn_degree_low");
    ASSERT_TRUE(low);
    SplatRenderer renderer;
    ASSERT_TRUE(renderer.Init(low, false, true, true));
    EXPECT_EQ(renderer.SetDrawnShDegree(3), 1);
    EXPECT_EQ(renderer.SetDrawnShDegree(0), 0);
}

// Ties in depth are decided by the order in the file, so a sort that is not stable, or one that
// resolves ties the other way round, shows up as wrong colours where splats overlap.
TEST(SplatRenderer, EqualDepthsCompositeFrontToBackInFileOrder)
{
    REQUIRE_GL_CONTEXT();
    // Opaque, overlapping splats of different colours on planes facing the camera, each plane at
    // one exact depth: among equal depths the earlier splat in the file is in front, as in training
    // (the reference sorts front to back, stably).
    scenegen::Random random(21);
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    // Seen from z = 3 the planes lie at depths 3 and 3.75. The nearer one comes first in the file,
    // so splats 0 to 39 must end up in front of 40 to 79, and within each plane the lower index in
    // front.
    for (float z : {0.0f, -0.75f})
    {
        for (int i = 0; i < 40; ++i)
        {
            s.positions.emplace_back(random.Range(-0.5f, 0.5f), random.Range(-0.4f, 0.4f), z);
            const float size = std::log(random.Range(0.08f, 0.2f));
            s.logScales.emplace_back(size, size + random.Range(-0.5f, 0.0f), size);
            // A quaternion of w = 1 and a random z turns the splat about the viewing axis alone,
            // by up to 90 degrees either way, so it stays flat against the camera.
            s.rotations.emplace_back(1, 0, 0, random.Range(-1, 1));
            s.opacityLogits.push_back(random.Range(1.5f, 4.5f));
            // Random colours make two splats in the wrong order visible; equal colours would hide
            // the swap.
            s.colors.emplace_back(random.Unit(), random.Unit(), random.Unit());
        }
    }
    auto cloud = splattest::LoadScene(s, "splat_ties");
    ASSERT_TRUE(cloud);
    SplatRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false, false, true));
    const int width = 160, height = 120;
    // The camera looks straight along -z. From an oblique eye the splats of a plane would have
    // different depths and there would be no ties left to test.
    const View v = splattest::MakeView({0, 0, 3}, glm::vec3(0.0f), width, height, 150.0, 150.0);
    FloatTarget target(width, height);
    const Rendered gpu = RenderOnce(renderer, v, target);
    // None may be culled, or the comparison would cover fewer ties than intended.
    EXPECT_EQ(gpu.visible, 80u);
    reference::Camera cam{v.trainingWorldToCamera, v.fx, v.fy, width, height};
    const reference::ImageRGB expected = reference::Rasterize(cloud->GetGaussians(), cam, 0);
    const double psnr = reference::Psnr(expected, reference::FromBottomUp(gpu.pixels, width, height));
    EXPECT_GE(psnr, 45.0);
}

// Plays a sequence of frames through one renderer and counts the compute shader invocations of
// each Sort: zero means that it reused the last result. The pictures are compared as well, so a
// reused sort must still draw the same image.
TEST(SplatRenderer, AStillViewIsNotSortedAgain)
{
    REQUIRE_GL_CONTEXT();
    // Without this extension the invocations cannot be counted and the test would prove nothing,
    // so its absence is a failure here.
    ASSERT_TRUE(GLEW_ARB_pipeline_statistics_query);
    auto cloud = splattest::LoadScene(MixedScene(300, 9, 1), "splat_still");
    ASSERT_TRUE(cloud);
    SplatRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false, false, true));
    const View a = splattest::MakeView({0.5f, 0.2f, 4.0f}, glm::vec3(0.0f), 96, 64, 90.0, 90.0);
    // The eye moves by 0.01, enough to need a new sort.
    const View moved = splattest::MakeView({0.5f, 0.2f, 3.99f}, glm::vec3(0.0f), 96, 64, 90.0, 90.0);
    View zoomed = a;
    // The horizontal scale of the projection grows by one percent while the camera matrix stays
    // the same, so a check of the camera matrix alone would miss this change.
    zoomed.projMat[0][0] *= 1.01f;
    // Copied from zoomed and not from a, so that the viewport is the one difference from the frame
    // before it in the table.
    View resized = zoomed;
    resized.viewport = glm::vec4(0, 0, 48, 64);
    // One step of the sequence. The view is held by reference, so the View objects above have to
    // outlive the table.
    struct Frame
    {
        const char* name;
        const View& view;
        bool sorts;
        bool samePicture; // as the frame before
    };
    // The order of the rows matters, because each one is judged against its predecessor. Going
    // back to the first view sorts again although that view was sorted before: the last sorted
    // view is what counts, not a history of views.
    const Frame frames[] = {
        {"first frame", a, true, false},
        {"still camera", a, false, true},
        {"moved camera", moved, true, false},
        {"back to the first view", a, true, false},
        {"other projection", zoomed, true, false},
        {"still again", zoomed, false, true},
        // The footprints are measured in pixels of the view (its dilation), so the cull runs again.
        {"only the viewport changed", resized, true, false},
        {"still at the new size", resized, false, true},
    };
    FloatTarget target(96, 64);
    GLuint query = 0;
    glGenQueries(1, &query);
    // Empty before the first frame, so that frame compares as different, as its row says.
    std::vector<glm::vec4> previous;
    for (const Frame& f : frames)
    {
        SCOPED_TRACE(f.name);
        target.Clear();
        // The query encloses Sort alone. Compute work that Render may dispatch for itself would
        // otherwise be counted as a sort.
        glBeginQuery(GL_COMPUTE_SHADER_INVOCATIONS_ARB, query);
        renderer.Sort(f.view.cameraMat, f.view.projMat, f.view.viewport, f.view.nearFar);
        glEndQuery(GL_COMPUTE_SHADER_INVOCATIONS_ARB);
        renderer.Render(f.view.cameraMat, f.view.projMat, f.view.viewport, f.view.nearFar);
        GLuint64 invocations = 0;
        // Asking for the result waits until the GPU has finished the query.
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &invocations);
        EXPECT_EQ(invocations > 0, f.sorts) << invocations << " compute invocations";
        const std::vector<glm::vec4> pixels = target.Read();
        EXPECT_EQ(pixels == previous, f.samePicture);
        // Holds for the still frames too: a skipped sort must keep the count of the last one
        // instead of resetting it.
        EXPECT_GT(renderer.GetVisibleCount(), 250u);
        previous = pixels;
    }
    glDeleteQueries(1, &query);
}

// Draws one scene through combinations of how the quads reach the vertex stage, how many splats a
// chunk has and where the records are read from. These choices are about speed and GL limits, so
// the images must agree to the bit within each record precision.
TEST(SplatRenderer, EveryQuadFeedAndRecordReadDrawsTheSameImage)
{
    REQUIRE_GL_CONTEXT();
    // More splats than one index pattern draws, so that corner chunks take several sub-draws.
    auto cloud = splattest::LoadScene(MixedScene(40000, 17, 3, 0.4f), "splat_feeds");
    ASSERT_TRUE(cloud);
    struct FeedCase
    {
        const char* name;
        SplatRenderer::QuadFeed feed;
        uint32_t chunk;
        // Buffer textures the records take, with buffer textures that hold the records once, a
        // third or an eighth of them; 0: so small that more than eight would be needed, and the
        // records come from storage.
        size_t recordPages;
        SplatRenderer::RecordPrecision precision = SplatRenderer::RecordPrecision::Compact;
    };
    // The first row of each precision supplies the expected frames, so moving rows changes what
    // the others are compared with. Chunks of 7000 split 40000 splats into five full chunks and a
    // last one of 5000; the size 0 means a single chunk.
    const FeedCase cases[] = {
        {"pulled by the vertex stage", SplatRenderer::QuadFeed::PulledByVertexStage, 0, 1},
        {"pulled, records from storage", SplatRenderer::QuadFeed::PulledByVertexStage, 0, 0},
        {"pulled, records in three pages, the last one shorter", SplatRenderer::QuadFeed::PulledByVertexStage,
         0, 3},
        {"corner vertices, one chunk", SplatRenderer::QuadFeed::CornerVertices, 0, 1},
        {"corner vertices, chunks of 7000 and a shorter last one, records from storage",
         SplatRenderer::QuadFeed::CornerVertices, 7000, 0},
        {"corner vertices, chunks of 7000, records in eight pages", SplatRenderer::QuadFeed::CornerVertices,
         7000, 8},
        {"pulled, full-precision records from storage", SplatRenderer::QuadFeed::PulledByVertexStage, 0, 0,
         SplatRenderer::RecordPrecision::Full},
        {"corner vertices, full-precision records as texels", SplatRenderer::QuadFeed::CornerVertices, 0, 1,
         SplatRenderer::RecordPrecision::Full},
        {"corner vertices, full-precision records in three pages", SplatRenderer::QuadFeed::CornerVertices, 0,
         3, SplatRenderer::RecordPrecision::Full},
    };
    const View a = splattest::MakeView({0.9f, 0.4f, 4.2f}, glm::vec3(0.0f), 256, 192, 220.0, 220.0);
    const View b = splattest::MakeView({-1.3f, -0.2f, 3.6f}, glm::vec3(0.0f), 256, 192, 180.0, 180.0);
    FloatTarget target(256, 192);
    // Per precision: the first case's frames, which every later case of that precision draws.
    std::map<SplatRenderer::RecordPrecision, std::vector<std::vector<glm::vec4>>> expectedOf;
    for (const FeedCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProbedSplatRenderer renderer;
        // The feed, the precision and the texel limit are set before Init, which builds its
        // buffers and programs from them.
        renderer.SetQuadFeed(c.feed, c.chunk);
        renderer.SetRecordPrecision(c.precision);
        // A record texel is a vec4 of floats, or a pair of compact words.
        const size_t texelsPerSplat = SplatRenderer::RecordBytes(c.precision, 3) /
                                      (c.precision == SplatRenderer::RecordPrecision::Full ? 16 : 8);
        // One page needs no limit, since the records then fit into one buffer texture.
        if (c.recordPages != 1)
        {
            // For no texture pages 40000 / 9 = 4444 splats fit into each, so ten would be needed,
            // more than the eight allowed. Otherwise the division rounds up: three pages hold
            // 13334, 13334 and 13332 splats, eight hold 5000 each.
            const size_t splatsPerTexture =
                c.recordPages == 0 ? 40000 / 9 : (40000 + c.recordPages - 1) / c.recordPages;
            renderer.LimitRecordTexels(splatsPerTexture * texelsPerSplat);
        }
        ASSERT_TRUE(renderer.Init(cloud, false, true, true));
        EXPECT_EQ(renderer.GetQuadFeed(), c.feed);
        EXPECT_EQ(renderer.ReadsRecordsAsTexels(), c.recordPages > 0);
        // Records read from storage still occupy one buffer, hence at least 1 where the table says
        // 0.
        EXPECT_EQ(renderer.RecordPages(), std::max<size_t>(c.recordPages, 1));
        // Splitting into pages must not add or lose bytes: the sum is the same for one, three or
        // eight pages.
        EXPECT_EQ(renderer.RecordBufferBytes(), GLint64(40000 * SplatRenderer::RecordBytes(c.precision, 3)));
        // A view, the same view drawn again without a sort (chunks are projected anew), another view.
        std::vector<std::vector<glm::vec4>> frames;
        frames.push_back(RenderOnce(renderer, a, target).pixels);
        EXPECT_GT(renderer.GetVisibleCount(), 30000u);
        target.Clear();
        renderer.Render(a.cameraMat, a.projMat, a.viewport, a.nearFar);
        frames.push_back(target.Read());
        frames.push_back(RenderOnce(renderer, b, target).pixels);
        EXPECT_TRUE(frames[0] == frames[1]) << "the same view drawn again";
        // Guards the comparison itself: if the image did not depend on the view, the equalities
        // would say little.
        EXPECT_FALSE(frames[0] == frames[2]);
        std::vector<std::vector<glm::vec4>>& expected = expectedOf[c.precision];
        // The entry has just been created empty for the first case of this precision. That case
        // has nothing to be compared with, so it stores its frames and moves on.
        if (expected.empty())
        {
            expected = frames;
            continue;
        }
        for (size_t f = 0; f < frames.size(); ++f)
        {
            EXPECT_TRUE(frames[f] == expected[f]) << "frame " << f << " differs from the first case's";
        }
    }
    // Mesa's software rasterizer takes the corner vertices unless told otherwise.
    SplatRenderer automatic;
    ASSERT_TRUE(automatic.Init(cloud, false, false, true));
    // The automatic choice is checked just where the GL names llvmpipe as its renderer; on other
    // drivers the test makes no claim about it.
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer.find("llvmpipe") != std::string::npos)
    {
        EXPECT_EQ(automatic.GetQuadFeed(), SplatRenderer::QuadFeed::CornerVertices);
    }
}

// The viewer's load: blocks uploaded in any order while a first part of the scene is drawn. Before
// SetDrawnCount nothing is drawn; a part draws what a scene of just those splats draws (rounded down
// to the cull's blocks of 256); all of them draw what Init draws, with the records in pages that
// blocks straddle.
TEST(SplatRenderer, SplatsUploadedInBlocksDrawWhatInitDraws)
{
    REQUIRE_GL_CONTEXT();
    auto cloud = splattest::LoadScene(MixedScene(3000, 23, 3), "splat_blocks");
    ASSERT_TRUE(cloud);
    const std::vector<GaussianRecord>& all = cloud->GetGaussians();
    const View v = splattest::MakeView({0.7f, 0.5f, 4.0f}, glm::vec3(0.0f), 192, 160, 200.0, 200.0);
    FloatTarget target(192, 160);
    // The expected result for a partly loaded scene: a cloud of the first count records, drawn by
    // a renderer of its own through the ordinary Init. count must not exceed the size of the
    // scene.
    auto imageOf = [&](size_t count)
    {
        auto part = std::make_shared<GaussianCloud>();
        part->SetGaussians(std::vector<GaussianRecord>(all.begin(), all.begin() + std::ptrdiff_t(count)), 3);
        SplatRenderer renderer;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return one.
        EXPECT_TRUE(renderer.Init(part, false, true, true));
        return RenderOnce(renderer, v, target);
    };

    ProbedSplatRenderer streamed;
    // Pages of 1000 splats' records, which the blocks of 700 straddle.
    streamed.LimitRecordTexels(1000 * SplatRenderer::RecordBytes(streamed.GetRecordPrecision(), 3) / 8);
    // Reserves room for the full 3000 splats. The limit above is 14000 texels, as a compact record
    // of 112 bytes takes 14 texels of 8 bytes, so three pages result. The division by 8 fits
    // compact records; full-precision texels have 16 bytes.
    ASSERT_TRUE(streamed.InitForUpload(all.size(), 3, false, false, true, true));
    EXPECT_EQ(streamed.RecordPages(), 3u);
    EXPECT_EQ(RenderOnce(streamed, v, target).visible, 0u);
    // Gives blocks starting at 0, 700, 1400, 2100 and 2800. The one at 700 runs to 1400 and so
    // crosses the page boundary at 1000; the last has 200 splats.
    const size_t block = 700;
    std::vector<size_t> firsts;
    for (size_t first = 0; first < all.size(); first += block)
    {
        firsts.push_back(first);
    }
    // Last block first, so the short one arrives before the others and the start of the scene
    // comes last.
    std::reverse(firsts.begin(), firsts.end());
    // Reused for each block: the next conversion overwrites it, so Upload must be done with its
    // contents when it returns.
    SplatRenderer::UploadBlock converted;
    for (size_t first : firsts)
    {
        const size_t n = std::min(block, all.size() - first);
        // Conversion takes the degree and the precision from the renderer, because the block must
        // have the layout of the buffers that InitForUpload made.
        SplatRenderer::ConvertForUpload(all.data() + first, n, streamed.GetShDegree(),
                                        streamed.GetRecordPrecision(), false, converted);
        streamed.Upload(first, converted);
    }
    struct Part
    {
        // What is asked for and what is really drawn. 1000 rounds down to 3 x 256 = 768, and 2048
        // is 8 x 256 already. 3000 is no multiple of 256 but is the whole scene, so nothing is
        // rounded off, and 5000 is cut to 3000.
        size_t asked, drawn;
    };
    for (const Part& part : {Part{1000, 768}, Part{2048, 2048}, Part{3000, 3000}, Part{5000, 3000}})
    {
        SCOPED_TRACE(part.asked);
        // The camera does not change between the parts, so a new count alone has to make the next
        // Sort run, or the cull of the previous part would be drawn again.
        streamed.SetDrawnCount(part.asked);
        EXPECT_EQ(streamed.GetDrawnCount(), part.drawn);
        const Rendered got = RenderOnce(streamed, v, target);
        const Rendered expected = imageOf(part.drawn);
        EXPECT_EQ(got.visible, expected.visible);
        // More than half of the part must be visible, so that equal images are not simply empty
        // ones.
        EXPECT_GT(got.visible, part.drawn / 2);
        EXPECT_TRUE(got.pixels == expected.pixels);
    }
}

// A scene with a level of detail gathers the tree's leaves from the blocks as they are uploaded, in
// any order, each at its splats' place: they are the leaves of the whole scene converted at once.
TEST(SplatRenderer, LeavesGatheredFromBlocksInAnyOrderAreTheWholeScenes)
{
    REQUIRE_GL_CONTEXT();
    auto cloud = splattest::LoadScene(MixedScene(3000, 29, 0), "splat_block_leaves");
    ASSERT_TRUE(cloud);
    const std::vector<GaussianRecord>& all = cloud->GetGaussians();
    // The expected leaves: the whole scene converted in one call, with the flag set that makes the
    // conversion fill them.
    SplatRenderer::UploadBlock whole;
    SplatRenderer::ConvertForUpload(all.data(), all.size(), 0, SplatRenderer::RecordPrecision::Compact, true,
                                    whole);
    const size_t block = 700;
    std::vector<size_t> inOrder;
    for (size_t first = 0; first < all.size(); first += block)
    {
        inOrder.push_back(first);
    }
    const std::vector<size_t> reversed(inOrder.rbegin(), inOrder.rend());
    // Must contain each multiple of 700 below 3000 exactly once. The short block at 2800 lies in
    // the middle of the order here, not at an end.
    const std::vector<size_t> middleFirst = {1400, 0, 2800, 700, 2100};
    for (const std::vector<size_t>& order : {inOrder, reversed, middleFirst})
    {
        SCOPED_TRACE(order.front());
        SplatRenderer renderer;
        // Set before InitForUpload, which decides from it whether leaves are gathered;
        // BuildsLevelOfDetail confirms that they are, or TakeLeaves would have nothing to compare.
        renderer.SetLevelOfDetail(1000, 1.5f);
        ASSERT_TRUE(renderer.InitForUpload(all.size(), 0, false, false, true, true));
        ASSERT_TRUE(renderer.BuildsLevelOfDetail());
        SplatRenderer::UploadBlock converted;
        for (size_t first : order)
        {
            const size_t n = std::min(block, all.size() - first);
            SplatRenderer::ConvertForUpload(all.data() + first, n, 0, renderer.GetRecordPrecision(), true,
                                            converted);
            renderer.Upload(first, converted);
        }
        // Called once, after the last block, when each splat's leaf has been delivered.
        const std::vector<SplatHierarchy::Leaf> leaves = renderer.TakeLeaves();
        // Stops here on a mismatch, since the loop indexes leaves by the size of the scene.
        ASSERT_EQ(leaves.size(), all.size());
        size_t differing = 0;
        for (size_t i = 0; i < all.size(); ++i)
        {
            const SplatHierarchy::Leaf& got = leaves[i];
            const SplatHierarchy::Leaf& expected = whole.leaves[i];
            // The whole chain of comparisons adds 0 or 1, so a leaf that differs in several fields
            // counts once. The comparison is exact, and a single total keeps a failure readable
            // where thousands of leaves could differ.
            differing += got.centre != expected.centre || got.reach != expected.reach ||
                         got.deviation != expected.deviation || got.shows != expected.shows;
        }
        EXPECT_EQ(differing, 0u);
    }
}

// Render may be called repeatedly on one Sort, so it must not use up or change the sorted order,
// the visible count or the GL state that the next draw relies on.
TEST(SplatRenderer, RenderTwiceAfterOneSortDrawsTheSamePicture)
{
    REQUIRE_GL_CONTEXT();
    auto cloud = splattest::LoadScene(MixedScene(200, 5, 3), "splat_twice");
    ASSERT_TRUE(cloud);
    SplatRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false, true, true));
    const View v = splattest::MakeView({0.5f, 0.2f, 4.0f}, glm::vec3(0.0f), 128, 96, 115.0, 115.0);
    FloatTarget target(128, 96);
    const Rendered first = RenderOnce(renderer, v, target);
    target.Clear();
    renderer.Render(v.cameraMat, v.projMat, v.viewport, v.nearFar);
    const std::vector<glm::vec4> second = target.Read();
    EXPECT_TRUE(first.pixels == second);
    // The draw leaves the caller's depth writes and blending as they were.
    GLboolean depthWrites = GL_FALSE;
    // The test sets none of these three states itself; it checks that they are still on after two
    // draws.
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_EQ(depthWrites, GL_TRUE);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
}

namespace
{

// One plain Gaussian: small, opaque, grey, unrotated.
void AddSplat(scenegen::GaussianSplats& s, const glm::vec3& position, float opacityLogit = 4.0f,
              const glm::vec3& logScale = glm::vec3(std::log(0.05f)),
              const glm::quat& rotation = glm::quat(1, 0, 0, 0))
{
    // Adds one entry to each per-splat array but none to shRest. A scene above degree 0 has to
    // append its own coefficients, or the arrays no longer match.
    s.positions.push_back(position);
    s.logScales.push_back(logScale);
    s.rotations.push_back(rotation);
    s.opacityLogits.push_back(opacityLogit);
    s.colors.emplace_back(0.5f, 0.5f, 0.5f);
}

// The camera at the origin looking down -z, 90 degree field of view: the view's edge lies where
// |x| or |y| equals the depth.
struct SquareView
{
    glm::mat4 cameraMat = glm::mat4(1.0f);
    // With 90 degrees and a square aspect the scale is tan(45) = 1, so x / depth is the clip
    // coordinate: a splat at x = 5 and depth 5 lies at 1, on the edge.
    glm::mat4 projMat = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 1000.0f);
    glm::vec4 viewport = glm::vec4(0, 0, 64, 64);
    glm::vec2 nearFar = glm::vec2(0.1f, 1000.0f);
};

} // namespace

// The table says for each splat whether the cull must keep it. After Sort the index and key lists
// are read back and checked three ways: the right splats are present, none appears twice, and the
// keys rise from the farthest to the nearest.
TEST(SplatRenderer, PresortKeepsWhatCanBeSeenAndKeysFarToNear)
{
    REQUIRE_GL_CONTEXT();
    struct PresortCase
    {
        const char* name;
        glm::vec3 position;
        float opacityLogit;
        bool kept;
        // The deviation of a round splat in world units. AddSplat receives its logarithm.
        float sigma = 0.05f;
    };
    // The row number is the splat's index in the scene. Pairs differ in one property: at x = 5.5
    // and depth 5 the centre is 0.5 outside, which a deviation of 0.5 bridges and one of 0.05 does
    // not. At x = 9 the bright splat reaches in, while a logit of -4.5, an opacity of about 0.011,
    // shortens the footprint that still shows. The depths are deliberately unsorted.
    const PresortCase cases[] = {
        {"centre", {0, 0, -5}, 4, true},
        {"nearer", {0.5f, 0.5f, -2}, 4, true},
        {"farther", {-1, 1, -11}, 4, true},
        {"exactly on the right edge", {5, 0, -5}, 4, true},
        {"exactly on the bottom edge", {0, -7, -7}, 4, true},
        {"straddling the edge, centre just outside", {5.5f, 0, -5}, 4, true, 0.5f},
        {"centre just outside, footprint short of the edge", {5.5f, 0, -5}, 4, false},
        {"large, centre far outside, footprint reaching in", {9, 0, -5}, 4, true, 1.5f},
        {"large but faint, the same footprint short of the edge", {9, 0, -5}, -4.5f, false, 1.5f},
        {"far outside to the left", {-12, 0, -5}, 4, false},
        {"far outside above", {0, 30, -5}, 4, false},
        {"behind the camera", {0, 0, 5}, 4, false},
        {"behind and off to the side", {3, 2, 1}, 4, false},
        {"at the eye", {0, 0, 0}, 4, false},
        {"nearer than the near plane", {0, 0, -0.05f}, 4, false},
        {"beyond the far plane", {0, 0, -2000}, 4, false},
        {"too faint to show", {0, 0, -4}, -10, false},
    };
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    for (const PresortCase& c : cases)
    {
        AddSplat(s, c.position, c.opacityLogit, glm::vec3(std::log(c.sigma)));
    }
    auto cloud = splattest::LoadScene(s, "splat_presort");
    ASSERT_TRUE(cloud);
    ProbedSplatRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false, true, true));
    const SquareView v;
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame == 0 ? "first frame" : "second frame: the count starts again from zero");
        renderer.Sort(v.cameraMat, v.projMat, v.viewport, v.nearFar);
        const std::vector<uint32_t> values = renderer.ReadValues();
        const std::vector<uint32_t> keys = renderer.ReadKeys();
        std::vector<bool> kept(std::size(cases), false);
        for (uint32_t index : values)
        {
            // Checked before the index is used on the table and on kept; a stray value would read
            // outside both.
            ASSERT_LT(index, std::size(cases));
            EXPECT_FALSE(kept[index]) << "splat listed twice: " << cases[index].name;
            kept[index] = true;
        }
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            EXPECT_EQ(kept[i], cases[i].kept) << cases[i].name;
        }
        // Sorted ascending by key, so the draw goes from the farthest to the nearest.
        for (size_t i = 1; i < values.size(); ++i)
        {
            // The camera sits at the origin and looks along -z, so the depth is simply -z.
            const float before = -cases[values[i - 1]].position.z, after = -cases[values[i]].position.z;
            // Equal keys are allowed here because several of the kept splats share the depth 5;
            // the strict check below applies to distinct depths.
            EXPECT_LE(keys[i - 1], keys[i]);
            EXPECT_GE(before, after) << cases[values[i - 1]].name << " is drawn before "
                                     << cases[values[i]].name;
            if (before > after)
            {
                EXPECT_LT(keys[i - 1], keys[i]) << "distinct depths need distinct keys";
            }
        }
    }
}

// Compares the cull with a renderer that has none at the sides. A cull that looks at the centre,
// or that underestimates a wide footprint, would drop the splat in some frame of the sweep.
TEST(SplatRenderer, ALargeSplatBesideTheViewDrawsAsTheReferenceThroughASweep)
{
    REQUIRE_GL_CONTEXT();
    // One splat of deviation 0.6 at 2.5 units; the camera turns away from it in small steps, so its
    // centre leaves the view while its footprint still covers part of it. The reference has no
    // lateral cull: every frame must match it, and none may lose the splat while it shows.
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    AddSplat(s, {0, 0, -2.5f}, 4.0f, glm::vec3(std::log(0.6f)));
    s.colors.back() = glm::vec3(0.9f, 0.6f, 0.2f);
    auto cloud = splattest::LoadScene(s, "splat_sweep");
    ASSERT_TRUE(cloud);
    SplatRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false, false, true));
    const int width = 128, height = 96;
    // Gives a vertical field of view of 45 degrees, about 115.9 pixels of focal length. The half
    // width of 64 pixels then spans atan(64 / 115.9), about 28.9 degrees, and beyond that turn the
    // centre is outside the view.
    const double focal = 0.5 * height / std::tan(glm::radians(22.5));
    FloatTarget target(width, height);
    // Counts the frames that were really compared. The centre is inside for the 12 steps from 0 to
    // 27.5 degrees, so the 14 demanded at the end include at least two with the centre outside.
    int shown = 0;
    // 2.5 is exact in binary, so the sum reaches 80 without drift and the loop runs 33 times.
    for (float degrees = 0.0f; degrees <= 80.0f; degrees += 2.5f)
    {
        SCOPED_TRACE(::testing::Message() << "turned " << degrees << " degrees away");
        const float a = glm::radians(degrees);
        const View v =
            splattest::MakeView(glm::vec3(0.0f), {std::sin(a), 0, -std::cos(a)}, width, height, focal, focal);
        const Rendered gpu = RenderOnce(renderer, v, target);
        reference::Camera cam{v.trainingWorldToCamera, v.fx, v.fy, width, height};
        const reference::ImageRGB expected = reference::Rasterize(cloud->GetGaussians(), cam, 0);
        const reference::ImageRGB actual = reference::FromBottomUp(gpu.pixels, width, height);
        const double want = MeanBrightness(expected), got = MeanBrightness(actual);
        // Where the reference is almost black there is nothing left to lose, so the frame is not
        // compared.
        if (want > 1e-3)
        {
            ++shown;
            // Needed beside the PSNR: when a faint strip at the edge is all that shows, losing it
            // barely changes an error averaged over the whole image, but it takes the brightness
            // to zero.
            EXPECT_GT(got, 0.8 * want) << "the splat drops out while it shows";
            EXPECT_GE(reference::Psnr(expected, actual), 40.0);
        }
    }
    // In view at the start, beside it for many steps (well past where the centre leaves the view).
    EXPECT_GE(shown, 14);
}

// Splats whose depths are very close must still be drawn in the right order, which needs a key
// fine enough at both ends of the depth range.
TEST(SplatRenderer, DepthKeysSeparateNearlyEqualDepths)
{
    REQUIRE_GL_CONTEXT();
    // Depths a few float steps apart, far from the near plane, must not share a key.
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    // Floats near 500 are about 0.00003 apart, so 0.0001 is roughly three steps; 20.000002 is the
    // next float after 20. Distances that small would merge in a key of too few bits.
    const float depths[] = {500.0f, 500.0001f, 500.0002f, 20.0f, 20.000002f, 0.2f, 0.2000001f};
    for (float d : depths)
    {
        AddSplat(s, {0, 0, -d});
    }
    auto cloud = splattest::LoadScene(s, "splat_keys");
    ASSERT_TRUE(cloud);
    ProbedSplatRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false, false, true));
    const SquareView v;
    renderer.Sort(v.cameraMat, v.projMat, v.viewport, v.nearFar);
    const std::vector<uint32_t> keys = renderer.ReadKeys();
    // All seven depths lie between the planes at 0.1 and 1000, so none may be culled.
    ASSERT_EQ(keys.size(), std::size(depths));
    for (size_t i = 1; i < keys.size(); ++i)
    {
        // The keys are already sorted, so this strict comparison fails exactly when two of them
        // are equal.
        EXPECT_LT(keys[i - 1], keys[i]);
    }
    // The keys spread over the whole 32-bit range between the far and the near plane: 500 lies one
    // octave before the far plane and 0.2 one octave after the near plane, of about thirteen.
    EXPECT_LT(keys.front(), 0x20000000u);
    // log2(1000 / 0.1) is about 13.3 octaves, so one octave is some 7.5 percent of the range. On a
    // logarithmic scale 0.2 then lies near 92 percent, above this bound of 87.5 percent, and 500
    // near 8 percent, below the other bound of 12.5.
    EXPECT_GT(keys.back(), 0xE0000000u);
}

TEST(SplatRenderer, ScenesBeyondTheDispatchLimitAreCulledAsAGrid)
{
    REQUIRE_GL_CONTEXT();
    // 2000 splats are 8 blocks of the cull (and 6 to 8 groups of the projection): at 3 groups per row
    // they take a 3 x 3 grid with one group to spare, as a scene of 20M splats would on a limit of
    // 65535; at 2 x 2 per layer, layers too.
    auto cloud = splattest::LoadScene(MixedScene(2000, 17, 1, 0.5f), "splat_grid");
    ASSERT_TRUE(cloud);
    const View v = splattest::MakeView({0.4f, 0.3f, 4.0f}, glm::vec3(0.0f), 96, 64, 80.0, 80.0);
    FloatTarget target(96, 64);
    // The first entry leaves room for a single row and serves as the baseline. With 3 per row, 8
    // blocks need three rows, 9 groups in total; with 2 x 2 per layer they fill two layers
    // exactly.
    const std::array<uint32_t, 3> limitsTable[] = {{65535, 65535, 65535}, {3, 65535, 65535}, {2, 2, 65535}};
    std::vector<uint32_t> values[3];
    std::vector<glm::vec4> pixels[3];
    for (int i = 0; i < 3; ++i)
    {
        ProbedSplatRenderer renderer;
        ASSERT_TRUE(renderer.Init(cloud, false, false, true));
        // Set after Init and before the first Sort, unlike the texel limit, which Init itself
        // needs.
        renderer.LimitGroupsPerDispatch(limitsTable[i]);
        pixels[i] = RenderOnce(renderer, v, target).pixels;
        values[i] = renderer.ReadValues();
    }
    // Makes sure that most of the 2000 splats are in play, so a skipped or repeated block would be
    // noticed.
    EXPECT_GT(values[0].size(), 1500u);
    for (int i = 1; i < 3; ++i)
    {
        // Compares the sorted index lists entry by entry, which also finds a splat that is missing
        // or out of order but hidden in the image.
        EXPECT_TRUE(values[0] == values[i]) << "limits " << i;
        EXPECT_TRUE(pixels[0] == pixels[i]) << "limits " << i;
    }
}

// An empty scene is valid input: Init succeeds, and Sort and Render may be called as usual without
// the sort buffers existing.
TEST(SplatRenderer, EmptySceneDrawsNothingAndMakesNoBuffers)
{
    REQUIRE_GL_CONTEXT();
    scenegen::GaussianSplats s;
    auto cloud = splattest::LoadScene(s, "splat_empty");
    ASSERT_TRUE(cloud);
    ASSERT_TRUE(cloud->GetGaussians().empty());
    ProbedSplatRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false, true, false));
    EXPECT_FALSE(renderer.HasSortBuffers());
    const View v = splattest::MakeView({0, 0, 3}, glm::vec3(0.0f), 32, 32, 30, 30);
    FloatTarget target(32, 32);
    const Rendered r = RenderOnce(renderer, v, target);
    EXPECT_EQ(r.visible, 0u);
    for (const glm::vec4& p : r.pixels)
    {
        // Exactly the colour that Clear leaves, so not even a zero contribution with a wrong alpha
        // may have been written.
        ASSERT_EQ(p, glm::vec4(0, 0, 0, 1));
    }
    // Binding or dispatching something that does not exist would leave an error behind even though
    // the picture is right.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// One damaged Gaussian must not harm the rest of the picture. Each kind of damage gets its own
// splat among three sound ones; the test checks the load warnings, the list of visible splats and
// finally the pixels.
TEST(SplatRenderer, BrokenGaussiansAreLeftOutAndNothingBecomesNaN)
{
    REQUIRE_GL_CONTEXT();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float small = std::log(0.02f);
    struct BadCase
    {
        const char* name;
        glm::vec3 position;
        float opacityLogit;
        glm::vec3 logScale;
        glm::quat rotation;
        bool drawn;
    };
    // exp(-100) is all but zero yet still drawn as a dot, exp(100) exceeds the largest float and
    // becomes infinite, and exp(20), about 4.9e8, is finite but over the renderer's limit. The bad
    // splats otherwise stand in full view, apart from those with a broken position, so the cull by
    // view cannot be what removes them.
    const BadCase cases[] = {
        {"plain", {0.3f, 0.2f, -4}, 4, glm::vec3(small), {1, 0, 0, 0}, true},
        {"zero quaternion means no rotation", {-0.3f, 0.2f, -4}, 4, glm::vec3(small), {0, 0, 0, 0}, true},
        {"zero scale still shows as a dot", {0.3f, -0.2f, -4}, 4, glm::vec3(-100.0f), {1, 0, 0, 0}, true},
        {"NaN position", {nan, 0, -4}, 4, glm::vec3(small), {1, 0, 0, 0}, false},
        {"infinite position", {0, -inf, -4}, 4, glm::vec3(small), {1, 0, 0, 0}, false},
        {"NaN opacity", {0, 0, -4}, nan, glm::vec3(small), {1, 0, 0, 0}, false},
        {"scale overflowing to infinity", {0, 0, -4}, 4, {100, small, small}, {1, 0, 0, 0}, false},
        {"huge scale", {0, 0, -4}, 4, glm::vec3(20.0f), {1, 0, 0, 0}, false},
        {"NaN scale", {0, 0, -4}, 4, {small, nan, small}, {1, 0, 0, 0}, false},
        {"NaN rotation", {0, 0, -4}, 4, glm::vec3(small), {nan, 0, 0, 0}, false},
        {"infinite rotation", {0, 0, -4}, 4, glm::vec3(small), {inf, 1, 0, 0}, false},
    };
    scenegen::GaussianSplats s;
    s.shDegree = 3;
    for (const BadCase& c : cases)
    {
        AddSplat(s, c.position, c.opacityLogit, c.logScale, c.rotation);
    }
    // 45 coefficients per splat, three channels of 15 at degree 3, which AddSplat does not supply.
    s.shRest.assign(std::size(cases) * 45, 0.1f);
    // A colour coefficient that is not a number spoils its splat too.
    scenegen::GaussianSplats withBadColour = s;
    AddSplat(withBadColour, {0, 0, -4});
    withBadColour.colors.back() = glm::vec3(nan, 0.5f, 0.5f);
    withBadColour.shRest.resize(withBadColour.shRest.size() + 45, 0.0f);
    AddSplat(withBadColour, {0, 0, -4});
    withBadColour.shRest.resize(withBadColour.shRest.size() + 45, 0.0f);
    // The very last coefficient of the last splat, so a check that stops after the first bands or
    // channels would miss it.
    withBadColour.shRest[withBadColour.shRest.size() - 1] = inf;

    auto cloud = splattest::LoadScene(withBadColour, "splat_bad");
    ASSERT_TRUE(cloud);
    ProbedSplatRenderer renderer;
    bool initialized = false;
    // Loading the scene stays outside the capture, so the log holds what Init says. The expected
    // counts follow from the table: two bad positions, three bad scales, and five others made up
    // of one opacity, two rotations, one colour and one coefficient. That is 10 of 13, leaving
    // three to draw.
    const std::string log = gltest::CaptureLog(Log::WarningLevel, [&]()
                                               { initialized = renderer.Init(cloud, false, true, true); });
    ASSERT_TRUE(initialized);
    // What is left out is said once at load, counted by reason.
    EXPECT_EQ(
        log,
        "[WARNING] 2 of 13 splats have no finite position, they are not drawn\n"
        "[WARNING] 3 of 13 splats have a scale that is not finite or beyond the renderer's limit, they are "
        "not drawn\n"
        "[WARNING] 5 of 13 splats have a colour, opacity or rotation that is not a finite number, they "
        "are not drawn\n");
    const SquareView sq;
    const int size = 64;
    FloatTarget target(size, size);
    target.Clear();
    renderer.Sort(sq.cameraMat, sq.projMat, sq.viewport, sq.nearFar);
    renderer.Render(sq.cameraMat, sq.projMat, sq.viewport, sq.nearFar);
    const std::vector<glm::vec4> pixels = target.Read();

    // Sized for all 13 splats, so the two behind the table can be looked up as well.
    std::vector<bool> kept(cloud->GetGaussians().size(), false);
    for (uint32_t index : renderer.ReadValues())
    {
        kept[index] = true;
    }
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(kept[i], cases[i].drawn) << cases[i].name;
    }
    EXPECT_FALSE(kept[std::size(cases)]) << "NaN colour";
    EXPECT_FALSE(kept[std::size(cases) + 1]) << "infinite colour coefficient";

    size_t lit = 0;
    for (const glm::vec4& p : pixels)
    {
        // A NaN that reached the blending would spread to each later splat on the same pixel, so
        // the first one found ends the test.
        ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b));
        lit += (p.r + p.g + p.b) > 0.01f ? 1 : 0;
    }
    EXPECT_GT(lit, 0u);
    // The three sound splats are dots at depth 4, so fewer than 409 of the 4096 pixels may be lit.
    // A broken scale that slipped through would fill far more.
    EXPECT_LT(lit, pixels.size() / 10) << "one splat must not cover the view";
}

// The log line and UsesSubgroupSort must agree on which sorter is used, and an empty scene has to
// report it too although it has nothing to sort.
TEST(SplatRenderer, InitNamesTheSortingBackEnd)
{
    REQUIRE_GL_CONTEXT();
    struct PathCase
    {
        const char* name;
        size_t splats;
        bool forceRgcSort;
    };
    const PathCase cases[] = {
        {"scene, rgc sorter forced", 3, true},
        {"scene, sorter left to the GL", 3, false},
        {"empty scene, rgc sorter forced", 0, true},
        {"empty scene, sorter left to the GL", 0, false},
    };
    for (const PathCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        scenegen::GaussianSplats s;
        s.shDegree = 0;
        for (size_t i = 0; i < c.splats; ++i)
        {
            AddSplat(s, {float(i), 0, -4});
        }
        auto cloud = splattest::LoadScene(s, "splat_path");
        ASSERT_TRUE(cloud);
        SplatRenderer renderer;
        bool ok = false;
        // Captured at info level, where the sorter is named; loading the cloud happens before, so
        // its messages are not included.
        const std::string log = gltest::CaptureLog(
            Log::InfoLevel, [&]() { ok = renderer.Init(cloud, false, true, c.forceRgcSort); });
        ASSERT_TRUE(ok);
        // The expectation follows the GL at hand: the subgroup sorter needs the extension and is
        // set aside when the other one is forced, so forced cases expect the same on each machine.
        const bool subgroups = GLEW_KHR_shader_subgroup && !c.forceRgcSort;
        EXPECT_EQ(renderer.UsesSubgroupSort(), subgroups);
        const std::string expected =
            subgroups ? "[INFO] using multi_radixsort.glsl\n" : "[INFO] using rgc::radix_sort\n";
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        // Searches on from one character behind the first hit, so a second announcement of either
        // sorter fails. Were the first one missing, npos + 1 wraps to 0 and the whole log is
        // searched.
        EXPECT_EQ(log.find("[INFO] using ", log.find(expected) + 1), std::string::npos)
            << "logged once: " << log;
    }
}

// Differs from the empty scene in that buffers and programs exist and the cull brings the count to
// zero. The draw still goes through its normal path and has to leave the GL state in order.
TEST(SplatRenderer, EverySplatCulledDrawsNothingThroughTheSplatProgram)
{
    REQUIRE_GL_CONTEXT();
    scenegen::GaussianSplats s;
    s.shDegree = 0;
    AddSplat(s, {0, 0, 4}); // behind the camera
    AddSplat(s, {1, 0, 6});
    auto cloud = splattest::LoadScene(s, "splat_all_culled");
    ASSERT_TRUE(cloud);
    ProbedSplatRenderer renderer;
    ASSERT_TRUE(renderer.Init(cloud, false, true, true));
    const SquareView v;
    FloatTarget target(64, 64);
    target.Clear();
    // Clears the current program, so that finding the splat program bound afterwards proves that
    // Render bound it.
    glUseProgram(0);
    renderer.Sort(v.cameraMat, v.projMat, v.viewport, v.nearFar);
    EXPECT_EQ(renderer.GetVisibleCount(), 0u);
    renderer.Render(v.cameraMat, v.projMat, v.viewport, v.nearFar);
    // The starting values differ from the expected ones, so a query that wrote nothing would fail
    // the checks.
    GLint program = 0, vertexArray = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    EXPECT_EQ(GLuint(program), renderer.SplatProgramName())
        << "the draw of zero splats still uses its program";
    EXPECT_EQ(vertexArray, 0) << "the splat vertex array is unbound after the draw";
    for (const glm::vec4& p : target.Read())
    {
        ASSERT_EQ(p, glm::vec4(0, 0, 0, 1));
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
