// Replays the compact formats' fuzz seeds through the reader that detection picks: the seeds
// named "refused_*" (counts the data cannot hold, lenient header numbers, CRLF headers) must be
// refused with an Error and leave the cloud as it was, the others must load. Under the sanitizer
// build this also checks that no refusal reads outside its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "splat/formats/splat_file.h"
#include "splat/gaussian_cloud.h"
#include "test_paths.h"

namespace
{

TEST(FormatsCorpus, RefusalSeedsAreRefusedAndTheOthersLoad)
{
    const int savedLevel = Log::GetLevel();
    Log::SetLevel(Log::ErrorLevel);
    const std::filesystem::path corpus =
        std::filesystem::path(testpaths::SourceDir()) / "tests/fuzz/formats_corpus";
    int refusals = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
    {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string file = bytes.str();
        const std::string name = entry.path().filename().string();
        const bool refused = name.rfind("refused_", 0) == 0;
        refusals += refused;

        GaussianCloud cloud;
        cloud.SetGaussians(std::vector<GaussianRecord>(3));
        testing::internal::CaptureStdout();
        const bool ok =
            ImportSplatScene(reinterpret_cast<const uint8_t*>(file.data()), file.size(), name, cloud);
        const std::string logged = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, !refused) << name << "\n" << logged;
        EXPECT_EQ(logged.find("[ERROR]") != std::string::npos, refused) << name << "\n" << logged;
        if (refused)
        {
            EXPECT_EQ(cloud.GetGaussianCount(), 3u) << name;
        }
    }
    Log::SetLevel(savedLevel);
    EXPECT_GE(refusals, 6);
}

} // namespace
