// framing_bench [FILE.ply]: the cost of framing a scene that nothing places (app/scene_framing.h) on a
// real scene (default: the shared real capture, from the repository root): the import, then the
// sample of the centres, the robust box and the framed start, each the median of seven runs, in ms,
// in ns per splat of the scene and as a part of the import time. No GL.
#include <cstdio>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/scene_framing.h"
#include "bench/bench_helpers.h"
#include "splat/formats/splat_file.h"
#include "splat/gaussian_cloud.h"

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : "../shared/testdata/medium_playbot/playbot_lod0.ply";
    Log::SetLevel(Log::WarningLevel);
    GaussianCloud cloud;
    const bench::Clock::time_point importStart = bench::Clock::now();
    if (!ImportSplatScene(path, cloud))
    {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const double importMs = bench::Milliseconds(importStart);
    const double n = double(cloud.GetGaussianCount());

    std::vector<double> sampleMs, boxMs, frameMs;
    SplatSample sample;
    SceneBox box;
    FramedStart start;
    for (int run = 0; run < 7; ++run)
    {
        bench::Clock::time_point t = bench::Clock::now();
        sample = SampleSplats(cloud);
        sampleMs.push_back(bench::Milliseconds(t));
        t = bench::Clock::now();
        box = RobustBox(sample);
        boxMs.push_back(bench::Milliseconds(t));
        t = bench::Clock::now();
        start = FrameBox(box, FramingView());
        frameMs.push_back(bench::Milliseconds(t));
    }
    std::printf("%s: %.0f splats, import %.1f ms, sample of %zu centres\n", path.c_str(), n, importMs,
                sample.centres.size());
    const struct
    {
        const char* what;
        double ms;
    } rows[] = {{"sample", bench::Median(sampleMs)},
                {"robust box", bench::Median(boxMs)},
                {"framed start", bench::Median(frameMs)}};
    double total = 0.0;
    for (const auto& row : rows)
    {
        total += row.ms;
        std::printf("%-13s %8.3f ms %8.2f ns/splat %7.4f of the import\n", row.what, row.ms, 1e6 * row.ms / n,
                    row.ms / importMs);
    }
    std::printf("%-13s %8.3f ms %8.2f ns/splat %7.4f of the import\n", "all", total, 1e6 * total / n,
                total / importMs);
    std::printf("box %.4g %.4g %.4g to %.4g %.4g %.4g\n", box.low.x, box.low.y, box.low.z, box.high.x,
                box.high.y, box.high.z);
    return 0;
}
