// Scenes from other trainers drawn as their trainers drew them, against the reference rasteriser
// given the same rule: 2D Gaussian splatting's surfels with a thin third axis, Mip-Splatting's 3D
// filter with its antialiasing, and scenes flagged as trained with antialiasing (a PLY comment,
// the .spz flag), whose dilation adds no weight.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gl_context.h"
#include "splat/formats/splat_file.h"
#include "splat/formats/spz.h"
#include "splat/reference_rasterizer.h"
#include "splat/splat_renderer.h"
#include "splat/splat_test_scene.h"

namespace
{

// Small splats (a few pixels and less, where the dilation is most of a footprint) in front of
// larger ones, in the PLY's terms.
std::vector<GaussianRecord> Records(uint64_t seed)
{
    scenegen::Random random(seed);
    // The first 300 are small and the last 100 large. Filters is asked for the same 400, one for
    // each record.
    std::vector<GaussianRecord> records(400);
    for (size_t i = 0; i < records.size(); ++i)
    {
        GaussianRecord& r = records[i];
        // Clears the fields not set below, the higher colour coefficients among them, so colour
        // comes from f_dc alone.
        r = GaussianRecord{};
        const float base = i < 300 ? std::log(0.004f) : std::log(0.08f);
        for (int k = 0; k < 3; ++k)
        {
            r.position[k] = random.Range(-1.0f, 1.0f);
            // Scales are logarithms, so adding up to 0.8 either way multiplies the size by about
            // 0.45 to 2.2: the small splats run from about 0.0018 to 0.0089.
            r.scale[k] = base + random.Range(-0.8f, 0.8f);
            r.f_dc[k] = random.Range(-1.5f, 1.5f);
        }
        // A logit: 0 to 4 is an opacity of 0.5 to about 0.98. It stays below 1, which keeps the
        // logit taken again in the Mip-Splatting case finite.
        r.opacity = random.Range(0.0f, 4.0f);
        for (float& q : r.rot)
        {
            // The rotation is left unnormalised, so its length differs from record to record.
            q = random.Range(-1.0f, 1.0f);
        }
    }
    return records;
}

// In the same order as the values in Field; the two are matched by position, so a change to one
// needs the same change to the other.
const char* const recordColumns[] = {"x",       "y",       "z",       "f_dc_0", "f_dc_1", "f_dc_2", "opacity",
                                     "scale_0", "scale_1", "scale_2", "rot_0",  "rot_1",  "rot_2",  "rot_3"};

// The value of the record under recordColumns[column]. The index is not checked and has to be from
// 0 to 13.
float Field(const GaussianRecord& r, int column)
{
    const float values[] = {r.position[0], r.position[1], r.position[2], r.f_dc[0],  r.f_dc[1],
                            r.f_dc[2],     r.opacity,     r.scale[0],    r.scale[1], r.scale[2],
                            r.rot[0],      r.rot[1],      r.rot[2],      r.rot[3]};
    return values[column];
}

// The records as a float PLY without the named columns, with extra columns and comments.
std::string Ply(const std::vector<GaussianRecord>& records, const std::vector<std::string>& without,
                const std::vector<scenegen::PlyColumn>& extra, const std::vector<std::string>& comments)
{
    std::vector<scenegen::PlyColumn> columns;
    for (int c = 0; c < 14; ++c)
    {
        // Names are compared exactly, so a misspelt one in without leaves its column in the file.
        if (std::find(without.begin(), without.end(), recordColumns[c]) != without.end())
        {
            continue;
        }
        scenegen::PlyColumn column{recordColumns[c], "float", {}};
        for (const GaussianRecord& r : records)
        {
            column.values.push_back(Field(r, c));
        }
        columns.push_back(column);
    }
    // Extra columns follow the record's own, and each needs one value per record.
    columns.insert(columns.end(), extra.begin(), extra.end());
    return scenegen::BuildPly(columns, -1, comments);
}

// In double, because the caller also takes 1 - a, which loses digits as a nears 1.
double Sigmoid(double x)
{
    return 1.0 / (1.0 + std::exp(-x));
}

// One file and the rule it should be drawn by: bytes makes what the importer reads, drawn makes
// what the reference rasteriser is given.
struct Case
{
    const char* what;
    const char* file;
    // The file's bytes from the records, and the records the trainer's rule draws from them.
    std::function<std::string(const std::vector<GaussianRecord>&)> bytes;
    // Takes its records by value, so a rule may change them while the caller keeps the originals
    // for the comparison without the rule.
    std::function<std::vector<GaussianRecord>(std::vector<GaussianRecord>)> drawn;
    // Used twice: as the flag the imported cloud must report and as the one given to the
    // reference.
    bool antialiased;
};

// The fixed seed makes the widths repeatable. At 0.002 to 0.02 they are about as large as the
// small splats, so the filter changes those visibly.
std::vector<float> Filters(size_t count)
{
    scenegen::Random random(5);
    std::vector<float> filters(count);
    for (float& f : filters)
    {
        f = random.Range(0.002f, 0.02f);
    }
    return filters;
}

TEST(TrainerPly, EachIsDrawnByItsTrainersRule)
{
    REQUIRE_GL_CONTEXT();
    // One vector for both lambdas of the Mip-Splatting case: the file's column and the expected
    // records have to use the same width for the same splat.
    const std::vector<float> filters = Filters(400);
    const Case cases[] = {
        {"2D Gaussian splatting surfels", "surfels.ply",
         [](const auto& r) { return Ply(r, {"scale_2"}, {}, {}); },
         [](std::vector<GaussianRecord> r)
         {
             // A thousandth of the smaller axis.
             for (GaussianRecord& g : r)
                 g.scale[2] = std::min(g.scale[0], g.scale[1]) - std::log(1000.0f);
             // Axes of 0.004 and 0.006 give a third of 0.000004. The random third scale is
             // overwritten because the file leaves that column out.
             return r;
         },
         false},
        {"Mip-Splatting's 3D filter", "mip.ply",
         [&](const auto& r) {
             return Ply(r, {}, {{"filter_3D", "float", std::vector<double>(filters.begin(), filters.end())}},
                        {});
         },
         [&](std::vector<GaussianRecord> r)
         {
             // Sigma + f^2 I, and the opacity times sqrt(det Sigma / det(Sigma + f^2 I)).
             for (size_t i = 0; i < r.size(); ++i)
             {
                 // The product over the three axes of old variance by new, which is the ratio of
                 // the determinants; rotation does not change it.
                 double ratio = 1.0;
                 for (float& s : r[i].scale)
                 {
                     // With a scale of 0.004 and a filter of 0.003 this is 0.000016 + 0.000009 =
                     // 0.000025, a new scale of 0.005 and a ratio of 0.64. Three such axes give
                     // 0.262, whose root of 0.512 takes an opacity of 0.5 to 0.256.
                     const double variance = std::exp(2.0 * s) + double(filters[i]) * filters[i];
                     // Has to come before s is overwritten, as it needs the unfiltered variance.
                     ratio *= std::exp(2.0 * s) / variance;
                     // Half the logarithm of the variance is the logarithm of the standard
                     // deviation, the form the record stores.
                     s = float(0.5 * std::log(variance));
                 }
                 const double a = Sigmoid(r[i].opacity) * std::sqrt(ratio);
                 r[i].opacity = float(std::log(a / (1.0 - a)));
             }
             return r;
         },
         true},
        {"antialiased, as Brush's comment says", "brush.ply",
         [](const auto& r) { return Ply(r, {}, {}, {"SplatRenderMode: mip"}); },
         [](std::vector<GaussianRecord> r) { return r; }, true},
        {"antialiased, as another comment says", "aa.ply",
         [](const auto& r) { return Ply(r, {}, {}, {"antialiased 1"}); },
         [](std::vector<GaussianRecord> r) { return r; }, true},
        {"not antialiased, as the comment says", "plain.ply",
         [](const auto& r) { return Ply(r, {}, {}, {"antialiased 0"}); },
         [](std::vector<GaussianRecord> r) { return r; }, false},
    };
    const int width = 200, height = 150;
    splattest::FloatTarget target(width, height);
    ASSERT_TRUE(target.Complete());
    const splattest::View v =
        splattest::MakeView({0.4f, -0.3f, 3.2f}, glm::vec3(0.0f), width, height, 180, 180);
    // Built from the view the renderer uses, so both images share one camera and differ only by
    // how the splats are drawn.
    const reference::Camera cam{v.trainingWorldToCamera, v.fx, v.fy, width, height};
    const std::string dir = testpaths::ScratchDir("trainer_ply");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The same seed for every case, so the images differ by the rule and not by the scene.
        const std::vector<GaussianRecord> records = Records(11);
        const std::string path = dir + "/" + c.file;
        ASSERT_TRUE(scenegen::WriteFile(path, c.bytes(records)));
        auto cloud = std::make_shared<GaussianCloud>();
        ASSERT_TRUE(ImportSplatScene(path, *cloud));
        EXPECT_EQ(cloud->IsAntialiased(), c.antialiased);
        SplatRenderer renderer;
        ASSERT_TRUE(renderer.Init(cloud, false, false, true));
        target.Clear();
        // Blending depends on the order of the splats, so they are sorted for this view before it
        // is rendered.
        renderer.Sort(v.cameraMat, v.projMat, v.viewport, v.nearFar);
        renderer.Render(v.cameraMat, v.projMat, v.viewport, v.nearFar);
        const reference::ImageRGB actual = reference::FromBottomUp(target.Read(), width, height);
        const std::vector<GaussianRecord> drawn = c.drawn(records);
        // Drawn from the records the test worked out, not from the imported cloud, so a mistake in
        // the import lowers the score as well as one in the drawing.
        const reference::ImageRGB expected = reference::Rasterize(drawn, cam, 0, std::nullopt, c.antialiased);
        const double psnr = reference::Psnr(expected, actual);
        EXPECT_GE(psnr, 45.0);
        // The rule shows: drawn without it the same records give another image.
        const reference::ImageRGB without = reference::Rasterize(records, cam, 0, std::nullopt, false);
        const double apart = reference::Psnr(expected, without);
        // The case that is not antialiased is left out: its rule changes nothing, so both
        // reference images are drawn from the same input and cannot differ.
        if (c.antialiased || std::string(c.file) == "surfels.ply")
        {
            EXPECT_LT(apart, 35.0);
        }
        printf("%s: %.1f dB against its rule, %.1f dB between the rule and none\n", c.what, psnr, apart);
    }
}

// The .spz flag of antialiased training is read, written and drawn as such.
TEST(TrainerPly, TheAntialiasedFlagOfSpzDrawsAntialiased)
{
    REQUIRE_GL_CONTEXT();
    const std::vector<GaussianRecord> records = Records(12);
    const std::string dir = testpaths::ScratchDir("trainer_spz");
    const int width = 200, height = 150;
    splattest::FloatTarget target(width, height);
    const splattest::View v =
        splattest::MakeView({-0.2f, 0.5f, 3.0f}, glm::vec3(0.0f), width, height, 200, 200);
    const reference::Camera cam{v.trainingWorldToCamera, v.fx, v.fy, width, height};
    // Both rounds write the same path, and each imports the file it has just written.
    for (bool antialiased : {true, false})
    {
        SCOPED_TRACE(antialiased ? "antialiased" : "plain");
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(spz::Write(records, 4, bytes, antialiased));
        const std::string path = dir + "/scene.spz";
        ASSERT_TRUE(scenegen::WriteFile(path, std::string(bytes.begin(), bytes.end())));
        auto cloud = std::make_shared<GaussianCloud>();
        ASSERT_TRUE(ImportSplatScene(path, *cloud));
        EXPECT_EQ(cloud->IsAntialiased(), antialiased);
        SplatRenderer renderer;
        ASSERT_TRUE(renderer.Init(cloud, false, false, true));
        target.Clear();
        renderer.Sort(v.cameraMat, v.projMat, v.viewport, v.nearFar);
        renderer.Render(v.cameraMat, v.projMat, v.viewport, v.nearFar);
        // Drawn from the imported records, not the originals: .spz stores rounded values, and this
        // comparison is about the drawing, not that loss.
        const reference::ImageRGB expected =
            reference::Rasterize(cloud->GetGaussians(), cam, 0, std::nullopt, antialiased);
        EXPECT_GE(reference::Psnr(expected, reference::FromBottomUp(target.Read(), width, height)), 45.0);
    }
}

} // namespace
