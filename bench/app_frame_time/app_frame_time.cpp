// Frame time of the desktop viewing path: the real App in a real window, timed over the same
// calls the main loop makes (Process, Render, then glFinish so the GPU work is counted), once
// with the splats shown and once with the point cloud (toggled with the c key's handler).
// usage: bench_app_frame_time [--frames N] FILE.ply   (run from the repository root, with a display)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include "app/app.h"
#include "app/log.h"

namespace
{

double MillisecondsPerFrame(App& app, SDL_Window* window, int frames)
{
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    // Warm-up: first-use shader and buffer costs are not part of a steady frame.
    for (int i = 0; i < 5; i++)
    {
        app.Process(0.016f);
        app.Render(0.016f, glm::ivec2(width, height));
        SDL_GL_SwapWindow(window);
    }
    glFinish();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++)
    {
        app.Process(0.016f);
        app.Render(0.016f, glm::ivec2(width, height));
        SDL_GL_SwapWindow(window);
    }
    glFinish();
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / frames;
}

SDL_Event KeyPress(SDL_Keycode key, bool down)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = key;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

} // namespace

int main(int argc, char* argv[])
{
    int frames = 30;
    const char* ply = nullptr;
    for (int i = 1; i < argc; i++)
    {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
        {
            frames = std::atoi(argv[++i]);
        }
        else
        {
            ply = argv[i];
        }
    }
    if (!ply || frames <= 0)
    {
        std::fprintf(stderr, "usage: bench_app_frame_time [--frames N] FILE.ply\n");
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
    app.SetQuitHandler([]() {});
    app.SetResizeHandler([](int, int) {});

    double splatMs = MillisecondsPerFrame(app, window, frames);
    app.ProcessEvent(KeyPress(SDLK_c, true));
    app.ProcessEvent(KeyPress(SDLK_c, false));
    double pointMs = MillisecondsPerFrame(app, window, frames);

    std::printf("scene %s, 1024x768, %d frames each\n", ply, frames);
    std::printf("splats shown:      %8.2f ms/frame  (%6.1f fps)\n", splatMs, 1000.0 / splatMs);
    std::printf("point cloud shown: %8.2f ms/frame  (%6.1f fps)\n", pointMs, 1000.0 / pointMs);
    std::printf("point cloud / splats frame-time ratio: %.3f\n", pointMs / splatMs);

    appOwner.reset();
    SDL_GL_DeleteContext(glContext);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
