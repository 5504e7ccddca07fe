/*
 * Drains GL's error flags into the log, with a readable name beside each code.
 */
#include "gl/gl_errors.h"

#include <GL/glew.h>

#include "app/log.h"

namespace
{

const char* ErrorName(GLenum error)
{
    switch (error)
    {
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY";
    case GL_STACK_UNDERFLOW:
        return "GL_STACK_UNDERFLOW";
    case GL_STACK_OVERFLOW:
        return "GL_STACK_OVERFLOW";
    // The code itself is still logged in hex by LogGlErrors.
    default:
        return "unknown";
    }
}

} // namespace

int LogGlErrors(const char* when)
{
    // A lost context reports an error on every call; a handful of distinct flags is all GL has.
    const int maxFlags = 8;
    int count = 0;
    // Each glGetError call returns one flag and clears it, so the loop runs until none is left. If
    // errors never stop, it ends after 8 messages and returns 8.
    for (GLenum error = glGetError(); error != GL_NO_ERROR && count < maxFlags; error = glGetError())
    {
        Log::Error("GL error 0x%04x (%s) %s\n", unsigned(error), ErrorName(error), when);
        ++count;
    }
    return count;
}
