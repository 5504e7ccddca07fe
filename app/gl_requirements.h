// What the viewer needs of the OpenGL driver: the context version, the GLSL version its shaders
// are written in and the entry points of the compute and buffer-storage paths. Checked once after
// the context is made, so an old driver is named instead of failing later in a shader compile.
// The checking needs a current context and glewInit; the judging of versions needs neither.
#pragma once

#include <string>

namespace GlRequirements
{

// A message saying what is missing, or "" when the given versions are enough. glslVersion is
// the driver's GL_SHADING_LANGUAGE_VERSION text (may be null).
std::string VersionProblem(int major, int minor, const char* glslVersion);

// For a refused driver: how to run anyway, or "". Mesa's software rasterizers (llvmpipe, softpipe)
// offer OpenGL 4.5 and GLSL 4.50 but run the viewer when told to offer 4.6 by two variables.
std::string HowToRunAnyway(const char* renderer);

// Queries the current context; logs an Error naming the offered and the needed version or the
// missing feature and returns false when the viewer cannot run on it.
bool Check();

} // namespace GlRequirements
