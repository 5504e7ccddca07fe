// The viewer's App on the desktop path as the window runs it (ParseArguments, Init, the scene loaded,
// then Process and Render each frame), drawing into an 8-bit offscreen target like the window's, with SDL
// key, mouse and wheel events delivered the way the window delivers them. For the GL tests of tests/app.
// Header-only: the test globs take only *_test.cpp and *_gltest.cpp files.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <glm/glm.hpp>

#include "app/app.h"
#include "gl/offscreen_target.h"
#include "gl_context.h"
#include "tools/scenegen/scene_writer.h"

namespace desktoptest
{

// RGB bytes, top row first.
struct Frame
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

class DesktopApp
{
  public:
    DesktopApp(int widthIn, int heightIn) : width(widthIn), height(heightIn) {}

    // False when the command line, Init or the scene's load refuses the scene; the scene is loaded
    // whole before the first Step.
    bool Start(const std::vector<std::string>& args)
    {
        std::vector<const char*> argv = {"trivelmont"};
        for (const std::string& a : args)
        {
            argv.push_back(a.c_str());
        }
        app = std::make_unique<App>(platform);
        if (app->ParseArguments(int(argv.size()), argv.data()) != App::ArgsOutcome::Success || !app->Init() ||
            !app->WaitForScene())
        {
            return false;
        }
        app->SetQuitHandler([]() {});
        app->SetResizeHandler([](int, int) {});
        return true;
    }

    // One loop iteration: Process and Render with dt, then the image.
    Frame Step(float dt = 1.0f / 60.0f)
    {
        OffscreenTarget target(width, height, GL_RGBA8);
        Frame frame;
        frame.width = width;
        frame.height = height;
        if (!target.Complete() || !app->Process(dt) || !app->Render(dt, glm::ivec2(width, height)))
        {
            return frame;
        }
        std::vector<unsigned char> rgba(size_t(width) * height * 4);
        glcontext::ReadPixelsRGBA(0, 0, width, height, rgba.data());
        frame.rgb.resize(size_t(width) * height * 3);
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                for (int c = 0; c < 3; ++c)
                {
                    frame.rgb[(size_t(height - 1 - y) * width + x) * 3 + c] =
                        rgba[(size_t(y) * width + x) * 4 + c];
                }
            }
        }
        return frame;
    }

    // modifiers: the KMOD_* bits SDL gives the event, those held once it happened (a Ctrl press
    // itself carries KMOD_LCTRL, its release none).
    void Key(SDL_Keycode key, bool down, uint16_t modifiers = KMOD_NONE)
    {
        SDL_Event event = {};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.type = event.type;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = key;
        event.key.keysym.mod = modifiers;
        app->ProcessEvent(event);
    }

    void Press(SDL_Keycode key)
    {
        Key(key, true);
        Key(key, false);
    }

    void MouseButton(uint8_t button, bool down, glm::ivec2 pos)
    {
        SDL_Event event = {};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.type = event.type;
        event.button.button = button;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = pos.x;
        event.button.y = pos.y;
        app->ProcessEvent(event);
    }

    void MouseMotion(glm::ivec2 pos, glm::ivec2 rel)
    {
        SDL_Event event = {};
        event.type = SDL_MOUSEMOTION;
        event.motion.type = event.type;
        event.motion.x = pos.x;
        event.motion.y = pos.y;
        event.motion.xrel = rel.x;
        event.motion.yrel = rel.y;
        app->ProcessEvent(event);
    }

    // Fractions of a notch as a precise wheel reports them (y then counts the whole notches).
    void Wheel(float notches)
    {
        SDL_Event event = {};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.type = event.type;
        event.wheel.y = int(notches);
        event.wheel.preciseY = notches;
        event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        app->ProcessEvent(event);
    }

    App& Get() { return *app; }

  private:
    int width, height;
    PlatformContext platform;
    std::unique_ptr<App> app;
};

// perSide x perSide round grey splats, spacing apart, centred on the view axis at depth ahead of the
// start view.
inline void AddSquareGrid(scenegen::GaussianSplats& s, int perSide, float spacing, float depth, float scale,
                          float opacityLogit, float grey)
{
    const float half = 0.5f * spacing * float(perSide - 1);
    for (int i = 0; i < perSide * perSide; ++i)
    {
        s.positions.emplace_back(spacing * float(i % perSide) - half, spacing * float(i / perSide) - half,
                                 -depth);
        s.logScales.emplace_back(std::log(scale));
        s.rotations.emplace_back(1.0f, 0.0f, 0.0f, 0.0f);
        s.opacityLogits.push_back(opacityLogit);
        s.colors.emplace_back(grey);
    }
}

// Writes splats as dir/scene.ply with a placement beside it that fixes the start view, whatever a bare
// scene would do: the origin looking down -z, +y up. Returns the PLY's path.
inline std::string WriteSceneWithStartView(const std::string& dir, const scenegen::GaussianSplats& splats)
{
    const std::string ply = dir + "/scene.ply";
    scenegen::WriteGaussianPly(ply, splats);
    scenegen::WriteFile(dir + "/scene_vr.json",
                        "{\"floorMat\": [[1, 0, 0, 0], [0, 1, 0, -1.5], [0, 0, 1, 0], [0, 0, 0, 1]]}");
    return ply;
}

// Pixels whose every channel is above the level: the white text.
inline int CountWhite(const Frame& f, int y0, int y1, int level = 150)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
    {
        for (int x = 0; x < f.width; ++x)
        {
            const unsigned char* p = f.At(x, y);
            n += (p[0] > level && p[1] > level && p[2] > level) ? 1 : 0;
        }
    }
    return n;
}

} // namespace desktoptest
