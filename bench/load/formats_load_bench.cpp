// formats_load_bench: how the real capture loads from each scene format the viewer reads, next to
// its PLY. For every format it prints the file size, the load time (the import and one block-wise
// pass converting every record, as the renderer's upload reads them) and the load's peak resident
// memory, each also as a ratio to the PLY's. Every load runs in a fresh child process, best of 5.
// The files are made once into the build tree: by the converter (.spz, .splat, compressed PLY), by
// gzip (.ply.gz), and where the format oracle is installed (formats.oracle_install) by
// splat-transform (SOG bundled and unbundled, without SH bands: with them it takes most of an hour
// on a CPU; a capture.sog with them put there beforehand is measured too) and the three.js
// viewer's tool (.ksplat at levels 0 to 2).
//   formats_load_bench [CAPTURE.ply]   (default: the shared capture, medium_playbot)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/file_access.h"
#include "app/log.h"
#include "bench/bench_helpers.h"
#include "bench/load/record_pass.h"
#include "splat/formats/splat_file.h"
#include "splat/gaussian_cloud.h"

namespace
{

using bench::Clock;
using bench::Seconds;
using bench::StatusBytes;

// Child: imports once and prints "<seconds> <peak bytes above the start> <splats>".
int RunImport(const std::string& path)
{
    const long long baseline = StatusBytes("VmRSS:");
    const auto start = Clock::now();
    GaussianCloud cloud;
    const bool ok = ImportSplatScene(path, cloud);
    if (ok)
    {
        ConvertEveryRecord(cloud);
    }
    std::printf("%.6f %lld %zu\n", Seconds(start), StatusBytes("VmHWM:") - baseline,
                cloud.GetGaussianCount());
    return ok ? 0 : 1;
}

struct Measured
{
    double seconds = 1e9;
    long long peak = -1;
    size_t splats = 0;
};

bool Measure(const std::string& path, Measured& best)
{
    for (int run = 0; run < 5; ++run)
    {
        std::string text;
        double seconds = 0;
        long long peak = 0;
        size_t splats = 0;
        if (!bench::RunSelf({"formats_load_bench", "--import", path}, text) ||
            std::sscanf(text.c_str(), "%lf %lld %zu", &seconds, &peak, &splats) != 3)
        {
            return false;
        }
        best.seconds = std::min(best.seconds, seconds);
        best.peak = best.peak < 0 ? peak : std::min(best.peak, peak);
        best.splats = splats;
    }
    return true;
}

bool Run(const std::string& command)
{
    return std::system(("( " + command + " ) > /dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& path)
{
    return "'" + path + "'";
}

struct Entry
{
    std::string format;
    std::string path;
};

// Makes the files that are missing; returns the formats that are there.
std::vector<Entry> MakeFiles(const std::string& capture, const std::string& dir)
{
    std::filesystem::create_directories(dir);
    const std::string convert = TRIVELMONT_CONVERT;
    const std::string oracle =
        std::string(TRIVELMONT_BINARY_DIR) + "/oracle/node_modules/.bin/splat-transform";
    const std::string ksplat = std::string(TRIVELMONT_BINARY_DIR) + "/oracle/make_ksplat.mjs";
    const bool haveOracle = access(oracle.c_str(), X_OK) == 0;
    std::vector<Entry> entries = {{"PLY", capture}};
    auto make = [&](const std::string& format, const std::string& name, const std::string& command)
    {
        const std::string path = dir + "/" + name;
        if (!std::filesystem::exists(path))
        {
            std::printf("writing %s\n", path.c_str());
            std::fflush(stdout);
            if (!Run(command))
            {
                std::printf("  could not write %s\n", path.c_str());
                return;
            }
        }
        entries.push_back({format, path});
    };
    make(".ply.gz (gzip -6)", "capture.ply.gz",
         "gzip -6 -c " + Quote(capture) + " > " + Quote(dir + "/capture.ply.gz"));
    make("compressed PLY", "capture.compressed.ply",
         Quote(convert) + " " + Quote(capture) + " " + Quote(dir + "/capture.compressed.ply"));
    make(".spz (version 4)", "capture.spz",
         Quote(convert) + " " + Quote(capture) + " " + Quote(dir + "/capture.spz"));
    make(".splat", "capture.splat",
         Quote(convert) + " " + Quote(capture) + " " + Quote(dir + "/capture.splat"));
    if (!haveOracle)
    {
        std::printf("splat-transform is not installed (formats.oracle_install): no SOG or .ksplat files\n");
        return entries;
    }
    for (int level = 0; level <= 2; ++level)
    {
        const std::string name = "capture_level" + std::to_string(level) + ".ksplat";
        make(".ksplat level " + std::to_string(level), name,
             "node " + Quote(ksplat) + " " + Quote(capture) + " " + Quote(dir + "/" + name) + " " +
                 std::to_string(level) + " 2");
    }
    make(".sog, SH 0", "capture_sh0.sog",
         Quote(oracle) + " -q -w -g cpu " + Quote(capture) + " -H 0 " + Quote(dir + "/capture_sh0.sog"));
    make("SOG folder, SH 0", "capture_sh0_folder",
         Quote(oracle) + " -q -w -g cpu " + Quote(capture) + " -H 0 " +
             Quote(dir + "/capture_sh0_folder/meta.json"));
    if (std::filesystem::exists(dir + "/capture.sog"))
    {
        entries.push_back({".sog, SH 2 (made beforehand)", dir + "/capture.sog"});
    }
    return entries;
}

} // namespace

int main(int argc, char** argv)
{
    Log::SetLevel(Log::ErrorLevel);
    if (argc == 3 && std::string(argv[1]) == "--import")
    {
        return RunImport(argv[2]);
    }
    const char* data = std::getenv("TRIVELMONT_TESTDATA");
    const std::string capture =
        argc > 1 ? argv[1]
                 : (data ? std::string(data) : std::string(TRIVELMONT_SOURCE_DIR) + "/../shared/testdata") +
                       "/medium_playbot/playbot_lod0.ply";
    if (!std::filesystem::exists(capture))
    {
        std::printf("no capture at %s: give a PLY or set TRIVELMONT_TESTDATA\n", capture.c_str());
        return 1;
    }
    const std::vector<Entry> entries =
        MakeFiles(capture, std::string(TRIVELMONT_BENCH_DATA_DIR) + "/formats");
    Measured ply;
    if (!Measure(capture, ply))
    {
        std::printf("the PLY does not load\n");
        return 1;
    }
    const double plySize = double(SceneBytesOnDisk(capture));
    std::printf("%-30s %9s %6s %9s %6s %9s %6s %7s\n", "format", "MB", "/PLY", "load ms", "/PLY", "peak MB",
                "/PLY", "splats");
    for (const Entry& entry : entries)
    {
        // The PLY's row is the measurement the ratios are taken against.
        Measured m;
        if (entry.path == capture)
        {
            m = ply;
        }
        else if (!Measure(entry.path, m))
        {
            std::printf("%-30s does not load\n", entry.format.c_str());
            continue;
        }
        const double size = double(SceneBytesOnDisk(entry.path));
        std::printf("%-30s %9.1f %6.2f %9.1f %6.2f %9.1f %6.2f %7zu\n", entry.format.c_str(), size / 1e6,
                    size / plySize, m.seconds * 1e3, m.seconds / ply.seconds, double(m.peak) / 1e6,
                    double(m.peak) / double(ply.peak), m.splats);
    }
    return 0;
}
