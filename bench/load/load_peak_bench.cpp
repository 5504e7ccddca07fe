// load_peak_bench: peak memory of loading a scene the way start-up does (import, splat renderer
// upload, CPU copies let go) for scenes of 1M, 5M and 20M splats of SH degree 0 (14 floats, 56
// bytes a splat, as trainers write them without normals). For each it prints the peak resident
// memory above the process's state before the load (VmHWM), the GPU's copy (the sizes of every GL
// buffer alive after the upload; on llvmpipe that memory is in the process too) and the target
//   peak <= file size + GPU copy + 1 GB
// Each load runs in a fresh child process with its own GL context. Scene files are written into
// /tmp and removed afterwards. Run from the repository root, under a display (scripts/with-display):
//   load_peak_bench [count ...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include "app/log.h"
#include "bench/bench_helpers.h"
#include "splat/gaussian_cloud.h"
#include "splat/splat_renderer.h"
#include "tools/scenegen/random_scene.h"

namespace
{

using bench::StatusBytes;

// Streams count random degree-0 splats to path, a block at a time, so that writing a 20M scene
// needs no more memory than one block.
bool WriteDegreeZeroScene(const std::string& path, size_t count)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << count << "\n";
    for (const char* name : {"x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1",
                             "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
    {
        out << "property float " << name << "\n";
    }
    out << "end_header\n";
    scenegen::Random random(7);
    std::vector<float> block;
    for (size_t done = 0; done < count;)
    {
        const size_t n = std::min<size_t>(65536, count - done);
        block.clear();
        for (size_t i = 0; i < n; ++i)
        {
            for (int a = 0; a < 3; ++a)
                block.push_back(random.Range(-5.0f, 5.0f));
            for (int c = 0; c < 3; ++c)
                block.push_back(random.Range(-1.5f, 1.5f));
            block.push_back(random.Range(-2.0f, 4.0f));
            for (int a = 0; a < 3; ++a)
                block.push_back(random.Range(-5.0f, -2.5f));
            for (int q = 0; q < 4; ++q)
                block.push_back(random.Range(-1.0f, 1.0f));
        }
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * sizeof(float)));
        done += n;
    }
    return bool(out);
}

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

// Child: loads the scene as start-up does and prints
// "report <seconds> <peak above the start> <GPU copy> <resident after the load, above the start>"
// after whatever the load logged.
int RunLoad(const std::string& path)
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
        auto cloud = std::make_shared<GaussianCloud>();
        auto renderer = std::make_shared<SplatRenderer>();
        ok = cloud->ImportPly(path) && renderer->Init(cloud, false, true, false);
        cloud.reset();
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

bool LoadInChild(const std::string& path, std::string& report)
{
    std::string text;
    const bool ok = bench::RunSelf({"load_peak_bench", "--load", path}, text);
    const size_t at = text.find("report ");
    // What the load logged goes on to the bench's own output.
    std::fputs(text.substr(0, at).c_str(), stdout);
    report = at == std::string::npos ? "" : text.substr(at + 7);
    return ok;
}

void Measure(size_t count)
{
    const std::string path = "/tmp/trivelmont_load_peak_" + std::to_string(getpid()) + ".ply";
    if (!WriteDegreeZeroScene(path, count))
    {
        std::printf("%zu splats: could not write %s\n", count, path.c_str());
        std::filesystem::remove(path);
        return;
    }
    const double gb = 1e9;
    const double fileBytes = double(std::filesystem::file_size(path));
    std::string report;
    const bool ok = LoadInChild(path, report);
    std::filesystem::remove(path);
    double seconds = 0;
    long long peak = 0, gpu = 0, after = 0;
    if (!ok || std::sscanf(report.c_str(), "%lf %lld %lld %lld", &seconds, &peak, &gpu, &after) != 4)
    {
        std::printf("%zu splats (%.2f GB file): load failed\n", count, fileBytes / gb);
        return;
    }
    const double target = fileBytes + double(gpu) + gb;
    std::printf("%9zu splats: file %.2f GB, GPU copy %.2f GB, peak %.2f GB (target <= %.2f GB: %s), "
                "resident after the load %.2f GB, %.1f s\n",
                count, fileBytes / gb, double(gpu) / gb, double(peak) / gb, target / gb,
                double(peak) <= target ? "met" : "missed", double(after) / gb, seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Log::SetLevel(Log::ErrorLevel);
    if (argc == 3 && std::string(argv[1]) == "--load")
    {
        return RunLoad(argv[2]);
    }
    std::vector<size_t> counts;
    for (int i = 1; i < argc; ++i)
    {
        counts.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (counts.empty())
    {
        counts = {1000000, 5000000, 20000000};
    }
    for (size_t count : counts)
    {
        Measure(count);
    }
    return 0;
}
