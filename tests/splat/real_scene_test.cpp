// Scene files from real training runs, in the shared test-data folder; skipped when it is absent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "input/cameras_config.h"
#include "splat/gaussian_cloud.h"
#include "splat/point_cloud.h"
#include "test_paths.h"

namespace
{

// Gives an empty string when the data folder is absent, which is what REQUIRE_REAL_DATA tests for.
std::string RealFile(const std::string& relative)
{
    const std::string dir = testpaths::RealDataDir();
    return dir.empty() ? "" : dir + "/" + relative;
}

// GTEST_SKIP returns from the enclosing function, so this has to stand directly in the test body;
// in a helper the test would carry on.
#define REQUIRE_REAL_DATA(path)                                                                              \
    if ((path).empty())                                                                                      \
    {                                                                                                        \
        GTEST_SKIP() << "real training-run data folder is absent";                                           \
    }

// The first float values of the first record, straight from the file's bytes.
std::vector<float> FirstRecordFloats(const std::string& path, size_t count)
{
    std::ifstream in(path, std::ios::binary);
    // The header and the wanted floats must both fit in these 8192 bytes; 62 floats take 248 of
    // them.
    std::string head(8192, '\0');
    in.read(&head[0], std::streamsize(head.size()));
    // "end_header\n" is 11 characters long, so this is the offset of the first record's first
    // byte.
    const size_t body = head.find("end_header\n") + 11;
    std::vector<float> values(count);
    // The body starts wherever the header text ends, perhaps not on a float boundary, so the bytes
    // are copied instead of read through a float pointer.
    std::memcpy(values.data(), head.data() + body, count * sizeof(float));
    return values;
}

// Raises the level to debug just for the import and restores it before returning, since these
// tests have no fixture to do so.
std::string ImportLogged(GaussianCloud& cloud, const std::string& path, bool& result)
{
    const int savedLevel = Log::GetLevel();
    Log::SetLevel(Log::DebugLevel);
    testing::internal::CaptureStdout();
    result = cloud.ImportPly(path);
    Log::SetLevel(savedLevel);
    return testing::internal::GetCapturedStdout();
}

TEST(RealScene, ShortTrainingOutputTrustsTheHeaderCount)
{
    const std::string path = RealFile("small_pc_short/pc_short.ply");
    REQUIRE_REAL_DATA(path);
    GaussianCloud cloud;
    bool result = false;
    EXPECT_EQ(ImportLogged(cloud, path, result), "[DEBUG] PLY file \"" + path + "\" has SH degree 3\n")
        << "trailing bytes are not an error";
    ASSERT_TRUE(result);
    const auto& gaussians = cloud.GetGaussians();
    ASSERT_EQ(gaussians.size(), 100u);

    // x y z nx ny nz f_dc_0..2 f_rest_0..44 opacity scale_0..2 rot_0..3, all float.
    const std::vector<float> raw = FirstRecordFloats(path, 62);
    const GaussianRecord& first = gaussians[0];
    EXPECT_EQ(std::vector<float>(first.position, first.position + 3),
              std::vector<float>(raw.begin(), raw.begin() + 3));
    // Nine floats come before f_rest (position, normal, f_dc), so its 45 values are floats 9 to
    // 53. Opacity is then 54, the scales 55 to 57 and the rotation 58 to 61.
    EXPECT_EQ(std::vector<float>(first.f_rest, first.f_rest + 45),
              std::vector<float>(raw.begin() + 9, raw.begin() + 54));
    EXPECT_EQ(first.opacity, raw[54]);
    EXPECT_EQ(std::vector<float>(first.rot, first.rot + 4), std::vector<float>(raw.begin() + 58, raw.end()));

    int unnormalised = 0;
    for (const GaussianRecord& g : gaussians)
    {
        const float length =
            std::sqrt(g.rot[0] * g.rot[0] + g.rot[1] * g.rot[1] + g.rot[2] * g.rot[2] + g.rot[3] * g.rot[3]);
        // The comparison adds 1 for a quaternion whose length is off by more than 0.001. If the
        // import normalised them, the count would stay 0 and the check below would fail.
        unnormalised += std::fabs(length - 1.0f) > 1e-3f;
        EXPECT_TRUE(std::isfinite(length));
    }
    EXPECT_GT(unnormalised, 0) << "the cloud keeps quaternions as stored";
}

TEST(RealScene, DegreeTwoSceneMapsItsRestCoefficientsByChannel)
{
    const std::string path = RealFile("medium_playbot/playbot_lod0.ply");
    REQUIRE_REAL_DATA(path);
    GaussianCloud cloud;
    bool result = false;
    // A complete degree-2 scene: no warning about the missing band.
    EXPECT_EQ(ImportLogged(cloud, path, result), "[DEBUG] PLY file \"" + path + "\" has SH degree 2\n");
    ASSERT_TRUE(result);
    const auto& gaussians = cloud.GetGaussians();
    ASSERT_EQ(gaussians.size(), 500000u);

    // f_rest_0..23 start at float 9: 8 per channel, file index 8 c + j goes to slot 15 c + j.
    const std::vector<float> raw = FirstRecordFloats(path, 33);
    for (int c = 0; c < 3; ++c)
    {
        for (int j = 0; j < 15; ++j)
        {
            // Channel 1's first coefficient, for example, is raw[17] and lands in f_rest[15].
            // Degree 2 has 8 coefficients a channel beyond f_dc, so slots 8 to 14 of each channel
            // must be zero.
            EXPECT_EQ(gaussians[0].f_rest[15 * c + j], j < 8 ? raw[size_t(9 + 8 * c + j)] : 0.0f)
                << c << " " << j;
        }
    }
    size_t nonFinite = 0;
    for (const GaussianRecord& g : gaussians)
    {
        // 59 floats: position 3, f_dc 3, f_rest 45, opacity 1, scale 3 and rot 4.
        float values[59];
        std::memcpy(values, &g, sizeof(values));
        for (float v : values)
            nonFinite += !std::isfinite(v);
    }
    // Checked once on the total, because an expectation per value would mean 29.5 million of them.
    EXPECT_EQ(nonFinite, 0u);
}

TEST(RealScene, TrainingCamerasAndStructureFromMotionPoints)
{
    const std::string cameras = RealFile("vangogh_cameras_sfm/cameras.json");
    const std::string points = RealFile("vangogh_cameras_sfm/input.ply");
    // One check covers both paths: they are empty together, depending only on the folder.
    REQUIRE_REAL_DATA(cameras);

    CamerasConfig config;
    ASSERT_TRUE(config.ImportJson(cameras));
    ASSERT_EQ(config.CameraCount(), 20);
    EXPECT_EQ(config.IntrinsicsList()[0].imgName, "vangogh0.000.png");
    EXPECT_EQ(config.IntrinsicsList()[0].width, 1919);
    EXPECT_EQ(config.IntrinsicsList()[0].height, 1079);
    EXPECT_NEAR(config.IntrinsicsList()[0].fy, 2665.628f, 1e-2f);
    // glm matrices are indexed by column first, so [3][0] is the x of the translation column.
    EXPECT_NEAR(config.CameraList()[0][3][0], -1.9555576f, 1e-6f);
    for (const glm::mat4& camera : config.CameraList())
    {
        const glm::mat3 r(camera);
        // A matrix with unit-length, mutually perpendicular columns gives the identity here, so
        // any scale or shear left in a camera shows up as a difference.
        const glm::mat3 shouldBeIdentity = glm::transpose(r) * r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(shouldBeIdentity[i][j], i == j ? 1.0f : 0.0f, 1e-4f);
    }
    glm::vec3 normal, position;
    config.FitFloorPlane(normal, position);
    // Only the normal's length is checked; the fitted position is not compared with anything.
    EXPECT_NEAR(glm::length(normal), 1.0f, 1e-5f);

    PointCloud cloud;
    ASSERT_TRUE(cloud.ImportPly(points));
    ASSERT_EQ(cloud.GetPoints().size(), 12569u);
    int coloured = 0;
    for (const PointRecord& p : cloud.GetPoints())
    {
        EXPECT_TRUE(std::isfinite(p.position[0]) && std::isfinite(p.position[1]) &&
                    std::isfinite(p.position[2]));
        // The channels are summed before the comparison, so this adds 1 for each point that is not
        // pure black.
        coloured += p.color[0] + p.color[1] + p.color[2] > 0;
    }
    // Real scans may contain black points, so up to 568 of the 12569 are allowed; colours that
    // failed to load would leave the count near 0.
    EXPECT_GT(coloured, 12000);
}

} // namespace
