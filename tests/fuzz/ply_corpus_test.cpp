// Replays the fuzz seed corpus through the reader and both importers, cut at every length: a
// file cut inside its header is refused, one cut inside its body keeps exactly the complete
// records. Under the sanitizer build this also checks that no cut reads outside its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/log.h"
#include "splat/gaussian_cloud.h"
#include "splat/formats/ply.h"
#include "splat/point_cloud.h"
#include "test_paths.h"

namespace
{

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(PlyCorpus, EveryCutOfEverySeedIsHandled)
{
    const int savedLevel = Log::GetLevel();
    Log::SetLevel(Log::ErrorLevel + 1);
    const std::filesystem::path corpus = std::filesystem::path(testpaths::SourceDir()) / "tests/fuzz/corpus";
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
    {
        const std::string file = ReadFile(entry.path());
        const std::string name = entry.path().filename().string();
        const size_t bodyStart = file.find("end_header\n") + 11;
        ASSERT_NE(bodyStart, std::string::npos + 11) << name;
        Ply whole;
        std::istringstream wholeIn(file);
        ASSERT_TRUE(whole.Parse(wholeIn)) << name;
        const uint64_t recordSize = whole.GetVertexSize();
        // Both importers refuse a file without positions.
        Ply::Property unused;
        const bool positioned = whole.GetProperty("x", unused) && whole.GetProperty("y", unused) &&
                                whole.GetProperty("z", unused);
        ++seeds;

        for (size_t length = 0; length <= file.size(); ++length)
        {
            const std::string cut = file.substr(0, length);
            std::istringstream in(cut);
            Ply ply;
            const bool parsed = ply.Parse(in);
            const uint64_t complete = length < bodyStart ? 0 : (length - bodyStart) / recordSize;
            const uint64_t expected = std::min<uint64_t>(complete, whole.GetVertexCount());
            EXPECT_EQ(parsed, expected > 0) << name << " cut at " << length;
            if (parsed)
            {
                EXPECT_EQ(ply.GetVertexCount(), expected) << name << " cut at " << length;
            }

            std::istringstream gaussianIn(cut);
            GaussianCloud gaussians;
            const bool imported = parsed && positioned;
            EXPECT_EQ(gaussians.ImportPly(gaussianIn, name), imported) << name << " cut at " << length;
            EXPECT_EQ(gaussians.GetGaussians().size(), imported ? expected : 0u);
            std::istringstream pointIn(cut);
            PointCloud points;
            EXPECT_EQ(points.ImportPly(pointIn, name), imported) << name << " cut at " << length;
            EXPECT_EQ(points.GetPoints().size(), imported ? expected : 0u);
        }
    }
    Log::SetLevel(savedLevel);
    EXPECT_GE(seeds, 5);
}

} // namespace
