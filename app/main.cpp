// Entry point: owns the SDL window, the GL context and the one App, and runs the main loop.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include "app/app.h"
#include "app/log.h"

static std::atomic<bool> terminating(false);

// May run on whichever thread pushes the event, hence only the atomic flag.
static int EventWatch(void*, SDL_Event* event)
{
    if (event->type == SDL_APP_WILLENTERBACKGROUND)
    {
        terminating = true;
    }
    return 1;
}

static const char* EnvOrUnset(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "unset";
}

// Without a reachable display SDL falls back to its offscreen or dummy video driver, where the
// window shows nothing and the GL context cannot be used; say so instead of failing later.
static bool HasDisplay()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool fallback = driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
    if (fallback && !getenv("SDL_VIDEODRIVER"))
    {
        // SDL_GetError holds whatever the last probe left there, nothing about the display.
        Log::Error(
            "Could not create the window: no display to open it on (DISPLAY %s, WAYLAND_DISPLAY %s; SDL "
            "fell back to its \"%s\" video driver)\n",
            EnvOrUnset("DISPLAY"), EnvOrUnset("WAYLAND_DISPLAY"), driver);
        return false;
    }
    return true;
}

int main(int argc, char* argv[])
{
    Log::SetAppName("trivelmont");

    PlatformContext mainContext;
    std::unique_ptr<App> app = std::make_unique<App>(mainContext);

    App::ArgsOutcome outcome = app->ParseArguments(argc, (const char**)argv);
    if (outcome == App::ArgsOutcome::Failure)
    {
        Log::Error("App::ParseArguments failed!\n");
        return 1;
    }
    if (outcome == App::ArgsOutcome::Quit)
    {
        return 0;
    }

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0)
    {
        Log::Error("Failed to initialize SDL: %s\n", SDL_GetError());
        return 1;
    }

    if (!HasDisplay())
    {
        return 1;
    }

    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);

    Uint32 windowFlags = app->IsFullscreen() ? (SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_OPENGL)
                                             : (SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    SDL_Window* window = SDL_CreateWindow("trivelmont", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          1024, 768, windowFlags);
    if (!window)
    {
        Log::Error("Could not create the window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GLContext glContext = SDL_GL_CreateContext(window);
    if (!glContext)
    {
        Log::Error("Could not create the OpenGL context: %s\n", SDL_GetError());
        return 1;
    }
    if (SDL_GL_MakeCurrent(window, glContext) != 0)
    {
        Log::Error("Could not make the OpenGL context current: %s\n", SDL_GetError());
        return 1;
    }

    GLenum glewResult = glewInit();
    if (glewResult != GLEW_OK)
    {
        // GLEW has no text of its own for a context without a GLX display (an EGL one).
        const char* reason = glewResult == GLEW_ERROR_NO_GLX_DISPLAY
                                 ? "the context has no GLX display"
                                 : reinterpret_cast<const char*>(glewGetErrorString(glewResult));
        Log::Error("Error: %s (GLEW could not load OpenGL from the context of SDL's \"%s\" video driver)\n",
                   reason, SDL_GetCurrentVideoDriver());
        return 1;
    }

    SDL_GL_SetSwapInterval(0);
    SDL_AddEventWatch(EventWatch, nullptr);

    if (!app->Init())
    {
        Log::Error("App::Init failed\n");
        return 1;
    }

    bool shouldQuit = false;
    app->SetQuitHandler([&shouldQuit]() { shouldQuit = true; });
    app->SetResizeHandler([](int, int) {});

    uint32_t frameCount = 1;
    uint32_t lastFpsTicks = SDL_GetTicks();
    uint32_t lastTicks = SDL_GetTicks();

    while (!terminating && !shouldQuit)
    {
        uint32_t ticks = SDL_GetTicks();

        if ((frameCount % 100) == 0)
        {
            float fps = 100.0f / ((float)(uint32_t)(ticks - lastFpsTicks) / 1000.0f);
            app->ShowFrameRate(fps);
            lastFpsTicks = ticks;
        }

        float dt = (float)(uint32_t)(ticks - lastTicks) / 1000.0f;
        lastTicks = ticks;

        SDL_Event event;
        while (SDL_PollEvent(&event))
        {
            app->ProcessEvent(event);
        }

        if (!app->Process(dt))
        {
            // The scene loads while the loop runs: a load that fails ends start-up.
            Log::Error(app->IsLoading() ? "App::Init failed\n" : "App::Process failed!\n");
            return 1;
        }

        SDL_GL_MakeCurrent(window, glContext);
        int width, height;
        SDL_GetWindowSize(window, &width, &height);
        if (!app->Render(dt, glm::ivec2(width, height)))
        {
            Log::Error("App::Render failed!\n");
            return 1;
        }

        SDL_GL_SwapWindow(window);
        frameCount++;
    }

    // The App's GL and OpenXR objects must go while the context is still current.
    app.reset();

    SDL_DelEventWatch(EventWatch, nullptr);
    SDL_GL_DeleteContext(glContext);
    SDL_DestroyWindow(window);
    SDL_Quit();

    return 0;
}
