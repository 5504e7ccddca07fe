// App: owns every viewer object, builds the scene in Init and drives it each frame.
// The entry point (main.cpp) owns the window and GL context and calls these operations.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <SDL2/SDL.h>
#include <glm/glm.hpp>

// Empty record made by main and handed unchanged to the OpenXR wrapper.
struct PlatformContext
{
};

class App
{
public:
    enum class ArgsOutcome
    {
        Success = 0,
        Failure = 1,
        Quit = 2
    };

    explicit App(PlatformContext& mainContextIn);
    ~App();

    ArgsOutcome ParseArguments(int argc, const char* argv[]);
    bool Init();
    void ProcessEvent(const SDL_Event& event);
    bool Process(float dt);
    bool Render(float dt, const glm::ivec2& windowSize);
    void ShowFrameRate(float fps);

    using VoidCallback = std::function<void()>;
    using ResizeCallback = std::function<void(int, int)>;
    void SetQuitHandler(VoidCallback cb) { quitCallback = cb; }
    void SetResizeHandler(ResizeCallback cb) { resizeCallback = cb; }

    bool IsFullscreen() const { return fullscreen; }
    bool IsVrMode() const { return vrMode; }

private:
    PlatformContext& mainContext;
    bool vrMode = false;
    bool fullscreen = false;
    bool debugLogging = false;
    std::string plyFilename;

    VoidCallback quitCallback;
    ResizeCallback resizeCallback;
};
