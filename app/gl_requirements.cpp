// GlRequirements: the driver check made once after the context is created (see gl_requirements.h).
#include "app/gl_requirements.h"

#include <cstdio>

#include <GL/glew.h>

#include "app/log.h"

namespace
{

const int NEEDED_MAJOR = 4;
const int NEEDED_MINOR = 6;
// The shaders start with "#version 460".
const int NEEDED_GLSL = 460;

// glGetString can return null, which neither "%s" nor sscanf accepts. The replacement text holds
// no number, so parsing it as a version fails as it should.
const char* Text(GLenum name)
{
    const char* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? text : "(none)";
}

} // namespace

std::string GlRequirements::VersionProblem(int major, int minor, const char* glslVersion)
{
    char text[256];
    // The minor version counts only when the majors are equal: 4.5 is refused, 5.0 would pass.
    if (major < NEEDED_MAJOR || (major == NEEDED_MAJOR && minor < NEEDED_MINOR))
    {
        snprintf(text, sizeof(text), "OpenGL %d.%d is needed, but the driver offers OpenGL %d.%d",
                 NEEDED_MAJOR, NEEDED_MINOR, major, minor);
        return text;
    }
    // "4.60", "4.60 NVIDIA via Cg compiler" and the like.
    int glslMajor = 0, glslMinor = 0;
    // sscanf stops after the second number, so vendor text behind it does not matter. "4.60" gives
    // 4 * 100 + 60 = 460 and passes, "4.50" gives 450 and is refused; null or unparsable text is
    // refused as well.
    if (!glslVersion || sscanf(glslVersion, "%d.%d", &glslMajor, &glslMinor) != 2 ||
        glslMajor * 100 + glslMinor < NEEDED_GLSL)
    {
        snprintf(text, sizeof(text), "GLSL %d.%02d is needed, but the driver offers GLSL \"%s\"",
                 NEEDED_GLSL / 100, NEEDED_GLSL % 100, glslVersion ? glslVersion : "(none)");
        return text;
    }
    return "";
}

// Searches for the rasterizer's name anywhere in the renderer text, since that text may carry more
// than the name. Null is treated as an empty text and gets no advice.
std::string GlRequirements::HowToRunAnyway(const char* renderer)
{
    const std::string name = renderer ? renderer : "";
    if (name.find("llvmpipe") == std::string::npos && name.find("softpipe") == std::string::npos)
    {
        return "";
    }
    return "Mesa's software renderer runs the viewer when started with "
           "MESA_GL_VERSION_OVERRIDE=4.6COMPAT MESA_GLSL_VERSION_OVERRIDE=460 in the environment";
}

// Judges the versions first and the entry points after, stopping at the first shortfall.
bool GlRequirements::Check()
{
    // The zeros matter: a query that the context rejects leaves its variable untouched, and major
    // == 0 then selects the fallback to the version text.
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Contexts before 3.0 know neither query; the version text still tells.
    if (major == 0 && sscanf(Text(GL_VERSION), "%d.%d", &major, &minor) != 2)
    {
        // A parse that stopped halfway may have set major alone; resetting both makes
        // VersionProblem refuse the context as 0.0.
        major = minor = 0;
    }
    const char* glsl = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    std::string problem = VersionProblem(major, minor, glsl);
    if (!problem.empty())
    {
        Log::Error("%s (\"%s\" on %s)\n", problem.c_str(), Text(GL_VERSION), Text(GL_RENDERER));
        const std::string anyway = HowToRunAnyway(Text(GL_RENDERER));
        if (!anyway.empty())
        {
            Log::Error("%s\n", anyway.c_str());
        }
        return false;
    }

    // A driver may claim the version and still lack what the sorters and buffers call.
    const struct
    {
        const char* what;
        // GLEW keeps these entry points as function pointers, null where loading found none, so
        // comparing them calls nothing in the driver.
        bool present;
    } features[] = {
        {"compute shaders (glDispatchCompute)", glDispatchCompute != nullptr},
        {"memory barriers (glMemoryBarrier)", glMemoryBarrier != nullptr},
        {"immutable buffer storage (glBufferStorage)", glBufferStorage != nullptr},
        {"direct state access (glCreateBuffers, glNamedBufferStorage)",
         glCreateBuffers != nullptr && glNamedBufferStorage != nullptr},
        {"shader storage buffers (glShaderStorageBlockBinding)", glShaderStorageBlockBinding != nullptr},
    };
    for (const auto& feature : features)
    {
        if (!feature.present)
        {
            Log::Error("OpenGL %d.%d with %s is needed, but the driver (\"%s\" on %s) does not provide it\n",
                       NEEDED_MAJOR, NEEDED_MINOR, feature.what, Text(GL_VERSION), Text(GL_RENDERER));
            return false;
        }
    }
    return true;
}
