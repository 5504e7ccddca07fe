// Frame time of the desktop viewing path on one scene, in two parts:
// - whole frame: the real App in a real window, timed over the calls the main loop makes (Process,
//   Render, swap, then glFinish so the GPU work is counted), with q held so the view rolls a little
//   every frame and is culled and sorted anew each time (a still view would skip that work);
// - phases: a SplatRenderer of its own on the same scene, at a look-at view rolled a little every
//   frame: presort (cull and keys), sort (Sort minus its presort) and draw (Render: everything
//   after the sort, projection included), each finished on the GPU before the next starts.
// Prints one "name value" line per measurement (milliseconds, medians over the frames) for
// compare.py, which runs two builds of this file interleaved. Uses only interfaces that every
// version of the viewer has, so the same file builds against an older tree.
// usage: bench_app_frame_time [--frames N] [--eye X Y Z --target X Y Z --up X Y Z] FILE.ply
//        (run from the repository root, with a display)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <glm/gtc/matrix_transform.hpp>

#include "app/app.h"
#include "app/log.h"
#include "splat/gaussian_cloud.h"
#include "splat/splat_renderer.h"

namespace
{

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

SDL_Event KeyEvent(SDL_Keycode key, bool down)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = key;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

double WholeFrameMilliseconds(App& app, SDL_Window* window, int frames)
{
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    auto frame = [&]()
    {
        app.Process(0.016f);
        app.Render(0.016f, glm::ivec2(width, height));
        SDL_GL_SwapWindow(window);
        glFinish();
    };
    // Warm-up: first-use shader and buffer costs are not part of a steady frame.
    for (int i = 0; i < 3; i++)
    {
        frame();
    }
    app.ProcessEvent(KeyEvent(SDLK_q, true));
    std::vector<double> times;
    for (int i = 0; i < frames; i++)
    {
        const Clock::time_point start = Clock::now();
        frame();
        times.push_back(Milliseconds(start));
    }
    app.ProcessEvent(KeyEvent(SDLK_q, false));
    return Median(times);
}

class TimedSplatRenderer : public SplatRenderer
{
  public:
    double PresortMilliseconds(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec2& nearFar)
    {
        glFinish();
        const Clock::time_point start = Clock::now();
        Presort(cameraMat, projMat, nearFar);
        glFinish();
        return Milliseconds(start);
    }
};

struct View
{
    glm::vec3 eye{0.0f, -0.5f, 5.0f};
    glm::vec3 target{0.0f, -0.5f, 0.0f};
    glm::vec3 up{0.0f, -1.0f, 0.0f};
};

void PrintPhases(const char* ply, const View& view, int frames)
{
    auto cloud = std::make_shared<GaussianCloud>();
    TimedSplatRenderer renderer;
    if (!cloud->ImportPly(ply) || !renderer.Init(cloud, false, true, false))
    {
        std::fprintf(stderr, "could not load %s\n", ply);
        std::exit(1);
    }
    const size_t total = cloud->GetGaussians().size();
    cloud.reset();
    const glm::vec4 viewport(0, 0, 1024, 768);
    const glm::vec2 nearFar(0.1f, 1000.0f);
    const glm::mat4 projMat = glm::perspective(glm::radians(45.0f), 1024.0f / 768.0f, nearFar.x, nearFar.y);
    const glm::mat4 cameraMat = glm::inverse(glm::lookAt(view.eye, view.target, view.up));
    std::vector<double> presort, sort, draw;
    uint32_t visible = 0;
    for (int f = -2; f < frames; ++f)
    {
        // A small roll about the view axis: the same splats in view, a new view to sort for.
        const glm::mat4 rolled = cameraMat * glm::rotate(glm::mat4(1.0f), 0.002f * float(f + 3), {0, 0, 1});
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const double p = renderer.PresortMilliseconds(rolled, projMat, nearFar);
        Clock::time_point start = Clock::now();
        renderer.Sort(rolled, projMat, viewport, nearFar);
        glFinish();
        const double s = std::max(0.0, Milliseconds(start) - p);
        start = Clock::now();
        renderer.Render(rolled, projMat, viewport, nearFar);
        glFinish();
        const double d = Milliseconds(start);
        if (f >= 0)
        {
            presort.push_back(p);
            sort.push_back(s);
            draw.push_back(d);
        }
        visible = renderer.GetVisibleCount();
    }
    std::printf("presort_ms %.2f\nsort_ms %.2f\ndraw_ms %.2f\nvisible %u of %zu\n", Median(presort),
                Median(sort), Median(draw), visible, total);
}

bool ReadVec3(int& i, int argc, char* argv[], glm::vec3& out)
{
    if (i + 3 >= argc)
    {
        return false;
    }
    for (int k = 0; k < 3; ++k)
    {
        out[k] = std::strtof(argv[++i], nullptr);
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    int frames = 10;
    const char* ply = nullptr;
    View view;
    for (int i = 1; i < argc; i++)
    {
        const std::string arg = argv[i];
        bool ok = true;
        if (arg == "--frames" && i + 1 < argc)
        {
            frames = std::atoi(argv[++i]);
        }
        else if (arg == "--eye" || arg == "--target" || arg == "--up")
        {
            ok = ReadVec3(i, argc, argv,
                          arg == "--eye"      ? view.eye
                          : arg == "--target" ? view.target
                                              : view.up);
        }
        else
        {
            ply = argv[i];
        }
        if (!ok)
        {
            ply = nullptr;
            break;
        }
    }
    if (!ply || frames <= 0)
    {
        std::fprintf(stderr,
                     "usage: bench_app_frame_time [--frames N] [--eye X Y Z --target X Y Z --up X Y Z] "
                     "FILE.ply\n");
        return 2;
    }

    PlatformContext context;
    // Destroyed before the GL context, as in the viewer.
    std::unique_ptr<App> appOwner = std::make_unique<App>(context);
    App& app = *appOwner;
    const char* appArgs[] = {"trivelmont", ply};
    if (app.ParseArguments(2, appArgs) != App::ArgsOutcome::Success)
    {
        return 1;
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS) != 0)
    {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window =
        SDL_CreateWindow("trivelmont bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1024, 768,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext glContext = SDL_GL_CreateContext(window);
    SDL_GL_MakeCurrent(window, glContext);
    if (glewInit() != GLEW_OK)
    {
        return 1;
    }
    SDL_GL_SetSwapInterval(0);
    if (!app.Init())
    {
        std::fprintf(stderr, "App::Init failed\n");
        return 1;
    }
#if __has_include("splat/scene_stream.h")
    // Trees whose scene loads while the window runs: the frames timed are those of the whole scene.
    if (!app.WaitForScene())
    {
        std::fprintf(stderr, "the scene did not load\n");
        return 1;
    }
#endif
    app.SetQuitHandler([]() {});
    app.SetResizeHandler([](int, int) {});
    Log::SetLevel(Log::WarningLevel);

    std::printf("scene %s, 1024x768, %d frames\n", ply, frames);
    std::printf("frame_ms %.2f\n", WholeFrameMilliseconds(app, window, frames));
    appOwner.reset();

    glViewport(0, 0, 1024, 768);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    PrintPhases(ply, view, frames);

    SDL_GL_DeleteContext(glContext);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
