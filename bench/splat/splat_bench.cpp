// splat_bench: frame costs of the splat pipeline for generated scenes of 100k and 1M Gaussians with
// full spherical harmonics, on whatever GL the display offers (llvmpipe under Xvfb in CI).
// Prints per frame the presort, sort and draw milliseconds and the visible count; the GPU sort's
// throughput next to std::stable_sort of the same pairs on one CPU thread; the frame time with the
// camera turned away from the scene as a fraction of the frame time facing it; and how frame time
// grows from 100k to 1M splats. Usage: splat_bench [frames] (run under scripts/with-display).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <sstream>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <glm/gtc/matrix_transform.hpp>

#include "app/log.h"
#include "bench/bench_helpers.h"
#include "gl/buffer_object.h"
#include "splat/gaussian_cloud.h"
#include "splat/radix_sort.h"
#include "splat/splat_renderer.h"
#include "tools/scenegen/random_scene.h"

namespace
{

using bench::Clock;
using bench::Milliseconds;

// Times the presort on its own: the one that Sort runs first.
class TimedSplatRenderer : public SplatRenderer
{
  public:
    double PresortMilliseconds(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec2& nearFar)
    {
        glFinish();
        const Clock::time_point start = Clock::now();
        Presort(cameraMat, projMat, nearFar);
        return Milliseconds(start);
    }
};

struct FrameTimes
{
    double presort = 0, sort = 0, draw = 0;
    uint32_t visible = 0;
    double Frame() const { return presort + sort + draw; }
};

FrameTimes TimeFrame(TimedSplatRenderer& renderer, const glm::mat4& cameraMat, const glm::mat4& projMat,
                     const glm::vec4& viewport, const glm::vec2& nearFar)
{
    FrameTimes t;
    t.presort = renderer.PresortMilliseconds(cameraMat, projMat, nearFar);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    Clock::time_point start = Clock::now();
    renderer.Sort(cameraMat, projMat, viewport, nearFar);
    glFinish();
    // Sort includes its own presort; what remains is the key sort and the index copy.
    t.sort = std::max(0.0, Milliseconds(start) - t.presort);
    start = Clock::now();
    renderer.Render(cameraMat, projMat, viewport, nearFar);
    glFinish();
    t.draw = Milliseconds(start);
    t.visible = renderer.GetVisibleCount();
    return t;
}

// A view rolled a little about its axis per frame: the same splats in view, but a view the renderer
// has not sorted for yet (an unchanged view would skip the cull and the sort).
glm::mat4 Rolled(const glm::mat4& cameraMat, int frame)
{
    return cameraMat * glm::rotate(glm::mat4(1.0f), 0.002f * float(frame + 1), glm::vec3(0, 0, 1));
}

FrameTimes Median(std::vector<FrameTimes> frames)
{
    std::sort(frames.begin(), frames.end(),
              [](const FrameTimes& a, const FrameTimes& b) { return a.Frame() < b.Frame(); });
    return frames[frames.size() / 2];
}

void SortThroughput(size_t n)
{
    scenegen::Random random(n);
    std::vector<uint32_t> keys(n), values(n);
    for (size_t i = 0; i < n; ++i)
    {
        keys[i] = uint32_t(random.Next());
        values[i] = uint32_t(i);
    }
    BufferObject keyBuffer(GL_SHADER_STORAGE_BUFFER, keys, GL_DYNAMIC_STORAGE_BIT);
    BufferObject valueBuffer(GL_SHADER_STORAGE_BUFFER, values, GL_DYNAMIC_STORAGE_BIT);
    rgc::radix_sort::sorter sorter(n);
    keyBuffer.Update(keys);
    glFinish();
    Clock::time_point start = Clock::now();
    sorter.sort(keyBuffer.GlName(), valueBuffer.GlName(), n);
    glFinish();
    const double gpuMs = Milliseconds(start);

    std::vector<std::pair<uint32_t, uint32_t>> pairs(n);
    for (size_t i = 0; i < n; ++i)
    {
        pairs[i] = {keys[i], values[i]};
    }
    start = Clock::now();
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const double cpuMs = Milliseconds(start);
    printf("sort %8zu pairs: GPU %8.1f ms = %6.2f Mpairs/s | std::stable_sort %7.1f ms = %6.2f Mpairs/s | "
           "GPU/CPU "
           "%.2f\n",
           n, gpuMs, n / gpuMs / 1000.0, cpuMs, n / cpuMs / 1000.0, cpuMs / gpuMs);
}

double BenchScene(size_t count, int frames)
{
    std::stringstream ply(scenegen::GaussianPlyBytes(scenegen::RandomGaussianSplats(count, 7)));
    auto cloud = std::make_shared<GaussianCloud>();
    if (!cloud->ImportPly(ply, "generated"))
    {
        fprintf(stderr, "scene import failed\n");
        std::exit(1);
    }
    TimedSplatRenderer renderer;
    if (!renderer.Init(cloud, false, true, false))
    {
        fprintf(stderr, "SplatRenderer::Init failed\n");
        std::exit(1);
    }
    cloud.reset();
    const int width = 1024, height = 768;
    const glm::vec4 viewport(0, 0, width, height);
    const glm::vec2 nearFar(0.1f, 1000.0f);
    const glm::mat4 projMat =
        glm::perspective(glm::radians(45.0f), float(width) / height, nearFar.x, nearFar.y);
    // The generated scene fills a 10-unit cube around the origin.
    const glm::vec3 eye(0.0f, 0.0f, 14.0f);
    const glm::mat4 facing = glm::inverse(glm::lookAt(eye, glm::vec3(0.0f), glm::vec3(0, 1, 0)));
    const glm::mat4 away = glm::inverse(glm::lookAt(eye, glm::vec3(0.0f, 0.0f, 30.0f), glm::vec3(0, 1, 0)));

    std::vector<FrameTimes> facingFrames, awayFrames;
    TimeFrame(renderer, facing, projMat, viewport, nearFar); // warm-up: shader caches, first touches
    for (int f = 0; f < frames; ++f)
    {
        facingFrames.push_back(TimeFrame(renderer, Rolled(facing, f), projMat, viewport, nearFar));
        const FrameTimes& t = facingFrames.back();
        printf("%7zu splats, facing, frame %d: presort %8.2f ms  sort %8.2f ms  draw %9.2f ms  visible %zu\n",
               count, f, t.presort, t.sort, t.draw, size_t(t.visible));
    }
    for (int f = 0; f < frames; ++f)
    {
        awayFrames.push_back(TimeFrame(renderer, Rolled(away, f), projMat, viewport, nearFar));
        const FrameTimes& t = awayFrames.back();
        printf("%7zu splats, away,   frame %d: presort %8.2f ms  sort %8.2f ms  draw %9.2f ms  visible %zu\n",
               count, f, t.presort, t.sort, t.draw, size_t(t.visible));
    }
    const FrameTimes f = Median(facingFrames), a = Median(awayFrames);
    printf("%7zu splats: median frame facing %.2f ms, turned away %.2f ms: away/facing = %.3f (target <= "
           "0.15)\n",
           count, f.Frame(), a.Frame(), a.Frame() / f.Frame());
    return f.Frame() / std::max<uint32_t>(f.visible, 1);
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Log::SetLevel(Log::WarningLevel);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window =
        SDL_CreateWindow("splat_bench", 0, 0, 1024, 768, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context || glewInit() != GLEW_OK)
    {
        fprintf(stderr, "no GL context\n");
        return 1;
    }
    printf("GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    glViewport(0, 0, 1024, 768);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);

    SortThroughput(100000);
    SortThroughput(1000000);
    const double perSplatSmall = BenchScene(100000, frames);
    const double perSplatLarge = BenchScene(1000000, frames);
    printf(
        "frame time per visible splat: 100k %.3f us, 1M %.3f us; 1M/100k frame-time ratio %.2f for 10x the "
        "splats (limit 11)\n",
        perSplatSmall * 1000.0, perSplatLarge * 1000.0, perSplatLarge / perSplatSmall * 10.0);

    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
