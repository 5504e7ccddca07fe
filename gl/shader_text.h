// The text pass that turns a shader file into the source a compiler is given, the same for the
// viewer's programs, the GL sorter and tools/expand_shader (which feeds the SPIR-V build and the
// glslangValidator checks): first every line `#include "name"` becomes the text of that file, named
// relative to the folder of the file being loaded (so one piece of GLSL serves several programs), then
// every marker "/*%%KEY%%*/" becomes its value. Needs only the C++ library, the asset file reader and
// app/file_access.h.
#pragma once

#include <string>
#include <utility>
#include <vector>

// What the HEADER marker, which begins every shader file, becomes.
extern const char* const SHADER_VERSION_LINE;

// Marker keys with their values, in the order they are applied.
using ShaderMarkers = std::vector<std::pair<std::string, std::string>>;

// Each marker "/*%%KEY%%*/" of `text` replaced by its value. Text a replacement inserts is not searched
// for its own marker again, but later entries do search it.
std::string ReplaceShaderMarkers(const std::string& text, const ShaderMarkers& markers);

// The include lines of `text`, the contents of `fileName`, replaced by the named files' text, nested
// includes too: `#include "name"` alone on its line (spaces and a // comment may follow), name relative
// to the folder of fileName, read with ReadTextFile (so "shader/x.glsl" is found as every asset is).
// The line's own line end stays, one trailing line end of the included text goes. False with errorOut
// naming the including file and line, and the file it names, for a file that cannot be read (with the
// system's reason), an include line of another form, or a file that includes itself (directly or
// through others).
bool ExpandShaderIncludes(const std::string& fileName, const std::string& text, std::string& expandedOut,
                          std::string& errorOut);

// ReadTextFile, ExpandShaderIncludes and ReplaceShaderMarkers of fileName: the text to compile. False
// with errorOut empty when fileName itself cannot be read (the reader has said why; callers name the
// file as they always have), with the reason when an include fails.
bool LoadShaderText(const std::string& fileName, const ShaderMarkers& markers, std::string& textOut,
                    std::string& errorOut);
