// expand_shader: writes to standard output the text a compiler is given for one shader file, through
// the viewer's own text pass (gl/shader_text.h): its includes expanded, the HEADER marker made the
// version line and (given any) the DEFINES marker one "#define" line per DEFINE argument, as the viewer's
// programs define them. Usage: expand_shader FILE [DEFINE ...], e.g. expand_shader shader/x.glsl "SH_DEGREE
// 2". Exit codes: 0 written, 1 the file or one of its includes cannot be read (message on standard error), 2
// no file given.
#include <cstdio>
#include <string>

#include "app/file_access.h"
#include "app/log.h"
#include "gl/shader_text.h"

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: expand_shader FILE [DEFINE ...]\n");
        return 2;
    }
    // Standard output carries the shader text alone (the text pass reports by its result).
    Log::SetLevel(Log::ErrorLevel + 1);
    const std::string file = argv[1];
    std::string defines;
    for (int i = 2; i < argc; ++i)
    {
        defines += std::string("#define ") + argv[i] + "\n";
    }
    // As in Program: without defines the DEFINES marker stays, a comment.
    ShaderMarkers markers = {{"HEADER", SHADER_VERSION_LINE}};
    if (argc > 2)
    {
        markers.emplace_back("DEFINES", defines);
    }
    // The reader's own message is not shown, so its reason is asked for here.
    const std::string problem = FileReadProblem(file);
    if (!problem.empty())
    {
        std::fprintf(stderr, "expand_shader: cannot read %s: %s\n", file.c_str(), problem.c_str());
        return 1;
    }
    std::string text, error;
    if (!LoadShaderText(file, markers, text, error))
    {
        std::fprintf(stderr, "expand_shader: %s\n",
                     error.empty() ? ("cannot read " + file).c_str() : error.c_str());
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::ferror(stdout) ? 1 : 0;
}
