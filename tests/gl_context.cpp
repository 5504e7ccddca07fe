#include "gl_context.h"

#include <cstdio>

#include <SDL2/SDL.h>

namespace glcontext
{

namespace
{

// One attempt at the hidden window, its context and GLEW; on failure everything it made is gone.
bool CreateHiddenContext()
{
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window =
        SDL_CreateWindow("trivelmont-tests", 0, 0, 1024, 768, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window)
    {
        fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context || SDL_GL_MakeCurrent(window, context) != 0)
    {
        fprintf(stderr, "SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        if (context)
        {
            SDL_GL_DeleteContext(context);
        }
        SDL_DestroyWindow(window);
        return false;
    }
    GLenum err = glewInit();
    if (err != GLEW_OK)
    {
        const GLubyte* version = glGetString(GL_VERSION);
        fprintf(stderr, "glewInit failed: %s (code %u, GL_VERSION %s)\n", glewGetErrorString(err), err,
                version ? (const char*)version : "none");
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        return false;
    }
    return true;
}

} // namespace

bool Ensure()
{
    static bool tried = false;
    static bool ok = false;
    if (tried)
    {
        return ok;
    }
    tried = true;
    // Without a reachable X server SDL would quietly fall back to its offscreen (EGL) driver, whose
    // context has no GLX display: ask for X11 so that a missing display fails here, saying so.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
    {
        fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    ok = CreateHiddenContext();
    return ok;
}

void ReadPixelsRGBA(int x, int y, int width, int height, unsigned char* out)
{
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

} // namespace glcontext
