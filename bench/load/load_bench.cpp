// load_bench: how a large scene loads. For a generated 1M-Gaussian scene with full SH and a
// 1M-point "input.ply" (written once into the build tree) it prints
//   import time (with one block-wise pass converting every record) / time of a plain read of the
//   same file into memory (warm cache), target <= 2.0
//   peak resident memory of the import / file size, target <= 2.2 for the Gaussian scene
// Each import and each plain read runs in a fresh child process, so that both start from the
// same empty heap and the import's peak memory is its own.
//   load_bench [count]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "bench/bench_helpers.h"
#include "bench/load/record_pass.h"
#include "splat/gaussian_cloud.h"
#include "splat/point_cloud.h"
#include "tools/scenegen/random_scene.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

using bench::Clock;
using bench::Seconds;
using bench::StatusBytes;

double PlainReadSeconds(const std::string& path)
{
    const auto start = Clock::now();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(std::filesystem::file_size(path));
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return Seconds(start);
}

// Child: reads or imports once and prints "<seconds> <peak bytes above the start>".
int RunImport(const std::string& kind, const std::string& path)
{
    const long long baseline = StatusBytes("VmRSS:");
    const auto start = Clock::now();
    bool ok = true;
    if (kind == "read")
    {
        PlainReadSeconds(path);
    }
    else if (kind == "gaussians")
    {
        // The import and one pass over every record in blocks, as the renderer's upload reads them.
        GaussianCloud cloud;
        ok = cloud.ImportPly(path);
        if (ok)
        {
            ConvertEveryRecord(cloud);
        }
    }
    else
    {
        PointCloud cloud;
        ok = cloud.ImportPly(path);
    }
    const double seconds = Seconds(start);
    std::printf("%.6f %lld\n", seconds, StatusBytes("VmHWM:") - baseline);
    return ok ? 0 : 1;
}

bool ImportInChild(const std::string& kind, const std::string& path, double& seconds, long long& peakBytes)
{
    std::string text;
    return bench::RunSelf({"load_bench", "--import", kind, path}, text) &&
           std::sscanf(text.c_str(), "%lf %lld", &seconds, &peakBytes) == 2;
}

void Measure(const char* label, const std::string& kind, const std::string& path)
{
    const double fileSize = double(std::filesystem::file_size(path));
    double bestRead = 1e9, bestImport = 1e9;
    long long bestPeak = -1;
    for (int run = 0; run < 5; ++run)
    {
        double seconds = 0;
        long long peak = 0;
        if (!ImportInChild("read", path, seconds, peak))
        {
            std::printf("%s: read failed\n", label);
            return;
        }
        bestRead = std::min(bestRead, seconds);
        if (!ImportInChild(kind, path, seconds, peak))
        {
            std::printf("%s: import failed\n", label);
            return;
        }
        bestImport = std::min(bestImport, seconds);
        bestPeak = bestPeak < 0 ? peak : std::min(bestPeak, peak);
    }
    std::printf(
        "%s (%.1f MB): plain read %.1f ms, import %.1f ms, import/read %.2f, peak memory/file size %.2f\n",
        label, fileSize / 1e6, bestRead * 1e3, bestImport * 1e3, bestImport / bestRead,
        double(bestPeak) / fileSize);
}

} // namespace

int main(int argc, char** argv)
{
    Log::SetLevel(Log::ErrorLevel);
    if (argc == 4 && std::string(argv[1]) == "--import")
    {
        return RunImport(argv[2], argv[3]);
    }
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const std::string dir = TRIVELMONT_BENCH_DATA_DIR;
    const std::string scene = dir + "/bench_gaussians_" + std::to_string(count) + ".ply";
    const std::string points = dir + "/bench_points_" + std::to_string(count) + ".ply";
    if (!std::filesystem::exists(scene))
    {
        std::printf("writing %s\n", scene.c_str());
        scenegen::WriteGaussianPly(scene, scenegen::RandomGaussianSplats(count, 1));
    }
    if (!std::filesystem::exists(points))
    {
        std::printf("writing %s\n", points.c_str());
        scenegen::WriteSfmPly(points, scenegen::RandomSfmPoints(count, 2));
    }
    Measure("Gaussian scene", "gaussians", scene);
    Measure("point cloud", "points", points);
    return 0;
}
