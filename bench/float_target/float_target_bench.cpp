// float_target_bench: the whole desktop frame (presort, sort, draw and, for the float path, the copy
// to the window) blended in the RGBA16F blend target against the same frame blended straight into an
// 8-bit window-like target, at 1024 x 768, alternating the two paths in one run, with a still and with
// a moving camera. Prints the median milliseconds of each and their ratio, and the draw and copy alone.
// Usage: float_target_bench [SCENE.ply [frames [rounds]]] (run under scripts/with-display from the
// repository root); the scene defaults to the shared real capture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <glm/gtc/matrix_transform.hpp>

#include "app/log.h"
#include "bench/bench_helpers.h"
#include "gl/blend_target.h"
#include "gl/frame_state.h"
#include "gl/offscreen_target.h"
#include "splat/gaussian_cloud.h"
#include "splat/splat_renderer.h"

namespace
{

using bench::Clock;
using bench::Median;
using bench::Milliseconds;

const int WIDTH = 1024, HEIGHT = 768;

struct Frame
{
    glm::mat4 cameraMat, projMat;
    glm::vec4 viewport;
    glm::vec2 nearFar;
};

// One frame's milliseconds with the GPU finished before and after.
template <typename Draw> double TimeFrame(Draw draw)
{
    glFinish();
    const Clock::time_point start = Clock::now();
    draw();
    glFinish();
    return Milliseconds(start);
}

int Run(const std::string& plyPath, int frames, int rounds)
{
    auto cloud = std::make_shared<GaussianCloud>();
    if (!cloud->ImportPly(plyPath))
    {
        return 1;
    }
    SplatRenderer splats;
    if (!splats.Init(cloud, false, true, false))
    {
        return 1;
    }
    BlendTarget blend;
    if (!blend.Init())
    {
        return 1;
    }
    // The capture stands upside down in a y-up view: look at it with -y up, from the side, all of it
    // in view. A moving camera circles it by 0.2 degrees a frame, so every frame culls and sorts anew;
    // a still one lets the renderer skip both.
    auto view = [](int frame, bool moving)
    {
        const float angle = moving ? glm::radians(0.2f) * float(frame) : 0.0f;
        const glm::vec3 eye(2.6f * std::sin(angle) + 0.3f, -0.6f, 2.6f * std::cos(angle));
        Frame f;
        f.cameraMat =
            glm::inverse(glm::lookAt(eye, glm::vec3(0.0f, -0.5f, 0.0f), glm::vec3(0.0f, -1.0f, 0.0f)));
        f.projMat = glm::perspective(glm::radians(45.0f), float(WIDTH) / float(HEIGHT), 0.1f, 1000.0f);
        f.viewport = glm::vec4(0, 0, WIDTH, HEIGHT);
        f.nearFar = glm::vec2(0.1f, 1000.0f);
        return f;
    };

    OffscreenTarget window(WIDTH, HEIGHT, GL_RGBA8);
    auto drawScene = [&](const Frame& f)
    {
        BeginViewerFrame(WIDTH, HEIGHT);
        splats.Sort(f.cameraMat, f.projMat, f.viewport, f.nearFar);
        splats.Render(f.cameraMat, f.projMat, f.viewport, f.nearFar);
    };
    auto eightBit = [&](const Frame& f) { drawScene(f); };
    auto floatTarget = [&](const Frame& f)
    {
        blend.Begin(WIDTH, HEIGHT);
        drawScene(f);
        blend.Finish(glm::ivec2(0, 0), BlendTarget::Output::DisplayValues);
    };
    // Warm-up: shaders, first allocations, the blend target itself.
    TimeFrame([&]() { eightBit(view(0, false)); });
    TimeFrame([&]() { floatTarget(view(0, false)); });
    printf("%s: %zu splats, %u visible, %d x %d\n", plyPath.c_str(), cloud->GetGaussians().size(),
           splats.GetVisibleCount(), WIDTH, HEIGHT);

    for (bool moving : {false, true})
    {
        std::vector<double> eightBitMs, floatMs;
        for (int round = 0; round < rounds; ++round)
        {
            for (int i = 0; i < frames; ++i)
            {
                // Frame by frame, each path first in turn, so that the machine's changing load hits
                // both alike; a moving camera gives each of the two frames its own view.
                for (int k = 0; k < 2; ++k)
                {
                    const Frame f = view(2 * i + k, moving);
                    if ((i + round + k) % 2 == 1)
                    {
                        floatMs.push_back(TimeFrame([&]() { floatTarget(f); }));
                    }
                    else
                    {
                        eightBitMs.push_back(TimeFrame([&]() { eightBit(f); }));
                    }
                }
            }
        }
        const double a = Median(eightBitMs), b = Median(floatMs);
        printf(
            "%s camera: 8-bit blending %.2f ms, RGBA16F blend target and copy %.2f ms per frame (medians), "
            "ratio %.3f\n",
            moving ? "moving" : "still", a, b, b / a);
    }

    // The parts, with the camera still: the draw alone into each target, and the copy alone.
    std::vector<double> drawEightBitMs, drawFloatMs, copyMs;
    const Frame still = view(0, false);
    for (int i = 0; i < frames; ++i)
    {
        drawEightBitMs.push_back(TimeFrame([&]() { drawScene(still); }));
        blend.Begin(WIDTH, HEIGHT);
        drawFloatMs.push_back(TimeFrame([&]() { drawScene(still); }));
        copyMs.push_back(
            TimeFrame([&]() { blend.Finish(glm::ivec2(0, 0), BlendTarget::Output::DisplayValues); }));
    }
    printf("still camera, draw alone: 8-bit %.2f ms, RGBA16F %.2f ms; copy %.2f ms\n", Median(drawEightBitMs),
           Median(drawFloatMs), Median(copyMs));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string plyPath = argc > 1 ? argv[1] : "../shared/testdata/medium_playbot/playbot_lod0.ply";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 10;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    Log::SetLevel(Log::WarningLevel);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        printf("SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window =
        SDL_CreateWindow("float_target_bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    int code = 1;
    if (context && glewInit() == GLEW_OK)
    {
        code = Run(plyPath, std::max(1, frames), std::max(1, rounds));
    }
    else
    {
        printf("no OpenGL context: %s\n", SDL_GetError());
    }
    if (context)
    {
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return code;
}
