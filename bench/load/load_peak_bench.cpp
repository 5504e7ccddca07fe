// load_peak_bench: peak memory and time of loading a scene the way start-up does, for scenes of
// 1M, 5M and 20M splats of SH degree 0 (17 floats, 68 bytes a splat, as trainers write them): the
// scene streamed from the file by a SceneStream and uploaded block by block into the splat renderer
// (start-up's path), or with --whole imported whole and then uploaded (the path before, which holds
// the file's bytes and the GPU copy at once). For each it prints the peak resident memory above the
// process's state before the load (VmHWM), the GPU's copy (the sizes of every GL buffer alive after
// the upload; on llvmpipe that memory is in the process too), the target
//   peak <= file size + GPU copy + 1 GB
// and the peak against the GPU copy. Each load runs in a fresh child process with its own GL context.
// Scene files are written into /tmp and removed afterwards. Run from the repository root, under a
// display (scripts/with-display); check `free -g` first for scenes that need more than a few GB:
//   load_peak_bench [--whole] [count ...]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include "app/log.h"
#include "bench/bench_helpers.h"
#include "splat/gaussian_cloud.h"
#include "splat/scene_stream.h"
#include "splat/splat_renderer.h"
#include "tools/scenegen/random_scene.h"

namespace
{

using bench::StatusBytes;

// Sum of the sizes of every buffer name alive; the renderer's buffers are the only ones made.
long long GpuBufferBytes()
{
    long long total = 0;
    for (GLuint name = 1; name < 100000; ++name)
    {
        if (glIsBuffer(name))
        {
            GLint64 size = 0;
            glGetNamedBufferParameteri64v(name, GL_BUFFER_SIZE, &size);
            total += size;
        }
    }
    return total;
}

// Start-up's path: blocks uploaded as the stream hands them over.
bool StreamIntoRenderer(const std::string& path, SplatRenderer& renderer)
{
    SceneStream stream(path, SceneStream::Options());
    while (stream.GetState() == SceneStream::State::Opening)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (stream.GetState() == SceneStream::State::Failed ||
        !renderer.InitForUpload(stream.GetScene().count, stream.GetScene().shDegree,
                                stream.GetScene().antialiased, false, true, false))
    {
        return false;
    }
    SceneStream::Block block;
    size_t uploaded = 0;
    while (uploaded < stream.GetScene().count)
    {
        if (stream.GetState() == SceneStream::State::Failed)
        {
            return false;
        }
        if (!stream.Pop(block))
        {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        renderer.Upload(block.first, block.splats);
        uploaded = block.first + block.splats.Count();
    }
    renderer.SetDrawnCount(uploaded);
    return true;
}

// Child: loads the scene and prints
// "report <seconds> <peak above the start> <GPU copy> <resident after the load, above the start>"
// after whatever the load logged.
int RunLoad(const std::string& path, bool whole)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        return 1;
    }
    SDL_Window* window =
        SDL_CreateWindow("load_peak_bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context || glewInit() != GLEW_OK)
    {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    const long long baseline = StatusBytes("VmHWM:");
    const bench::Clock::time_point start = bench::Clock::now();
    bool ok = false;
    long long gpuBytes = 0;
    {
        auto renderer = std::make_shared<SplatRenderer>();
        if (whole)
        {
            auto cloud = std::make_shared<GaussianCloud>();
            ok = cloud->ImportPly(path) && renderer->Init(cloud, false, true, false);
        }
        else
        {
            ok = StreamIntoRenderer(path, *renderer);
        }
        glFinish();
        gpuBytes = GpuBufferBytes();
        const double seconds = bench::Seconds(start);
        std::printf("report %.3f %lld %lld %lld\n", seconds, StatusBytes("VmHWM:") - baseline, gpuBytes,
                    StatusBytes("VmRSS:") - baseline);
        std::fflush(stdout);
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return ok ? 0 : 1;
}

bool LoadInChild(const std::string& path, bool whole, std::string& report)
{
    std::string text;
    const bool ok = bench::RunSelf({"load_peak_bench", whole ? "--load-whole" : "--load", path}, text);
    const size_t at = text.find("report ");
    // What the load logged goes on to the bench's own output.
    std::fputs(text.substr(0, at).c_str(), stdout);
    report = at == std::string::npos ? "" : text.substr(at + 7);
    return ok;
}

void Measure(size_t count, bool whole)
{
    const std::string path = "/tmp/trivelmont_load_peak_" + std::to_string(getpid()) + ".ply";
    if (!scenegen::WriteRandomGaussianPly(path, count, 0, 7))
    {
        std::printf("%zu splats: could not write %s\n", count, path.c_str());
        std::filesystem::remove(path);
        return;
    }
    const double gb = 1e9;
    const double fileBytes = double(std::filesystem::file_size(path));
    std::string report;
    const bool ok = LoadInChild(path, whole, report);
    std::filesystem::remove(path);
    double seconds = 0;
    long long peak = 0, gpu = 0, after = 0;
    if (!ok || std::sscanf(report.c_str(), "%lf %lld %lld %lld", &seconds, &peak, &gpu, &after) != 4)
    {
        std::printf("%zu splats (%.2f GB file): load failed\n", count, fileBytes / gb);
        return;
    }
    const double target = fileBytes + double(gpu) + gb;
    std::printf("%9zu splats, %s: file %.2f GB, GPU copy %.2f GB, peak %.2f GB = GPU copy x %.3f (target <= "
                "%.2f GB: %s), resident after the load %.2f GB, %.1f s (%.0f ns a splat)\n",
                count, whole ? "imported whole" : "streamed", fileBytes / gb, double(gpu) / gb,
                double(peak) / gb, double(peak) / double(gpu), target / gb,
                double(peak) <= target ? "met" : "missed", double(after) / gb, seconds,
                seconds * 1e9 / double(count));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Log::SetLevel(Log::ErrorLevel);
    if (argc == 3 && (std::string(argv[1]) == "--load" || std::string(argv[1]) == "--load-whole"))
    {
        return RunLoad(argv[2], std::string(argv[1]) == "--load-whole");
    }
    bool whole = false;
    std::vector<size_t> counts;
    for (int i = 1; i < argc; ++i)
    {
        if (std::string(argv[i]) == "--whole")
        {
            whole = true;
            continue;
        }
        counts.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (counts.empty())
    {
        counts = {1000000, 5000000, 20000000};
    }
    for (size_t count : counts)
    {
        Measure(count, whole);
    }
    return 0;
}
