// Failure log of the simulated runtime (see sim_log.h).
#include "sim_log.h"

#include <openxr/openxr_reflection.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace xrsim
{
namespace
{
// Each message becomes one finished line, which goes to the file named in the environment or else
// to stderr. LogLine and Fail start the argument list, let Format expand it, add the prefix and
// newline and hand the line to WriteLine; Fail also asks ResultName for the readable result. The
// log path is read again for each line, and a file that cannot be opened falls through to stderr.
void WriteLine(const std::string& line)
{
    const char* path = std::getenv("TRIVELMONT_XR_SIM_LOG");
    if (path && path[0] != '\0')
    {
        // Opened per line so that the file is complete even when the test process dies.
        if (FILE* file = std::fopen(path, "a"))
        {
            std::fputs(line.c_str(), file);
            std::fclose(file);
            return;
        }
    }
    std::fputs(line.c_str(), stderr);
}

std::string Format(const char* fmt, va_list args)
{
    // Text beyond 1023 characters is cut off, as vsnprintf keeps the last byte for the terminator.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    return buffer;
}
} // namespace

void LogLine(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = Format(fmt, args);
    va_end(args);
    WriteLine("[xr_sim] " + text + "\n");
}

const char* ResultName(XrResult result, char (&buffer)[XR_MAX_RESULT_STRING_SIZE])
{
    switch (result)
    {
#define XRSIM_RESULT_CASE(name, value)                                                                       \
    case name:                                                                                               \
        std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", #name);                                       \
        return buffer;
        XR_LIST_ENUM_XrResult(XRSIM_RESULT_CASE)
#undef XRSIM_RESULT_CASE
            default : break;
    }
    // A value outside the list keeps its sign in the name: 12345 gives "XR_UNKNOWN_SUCCESS_12345"
    // and -12345 gives "XR_UNKNOWN_FAILURE_-12345".
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s_%d",
                  result >= 0 ? "XR_UNKNOWN_SUCCESS" : "XR_UNKNOWN_FAILURE", static_cast<int>(result));
    return buffer;
}

XrResult Fail(XrResult result, const char* call, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string why = Format(fmt, args);
    va_end(args);
    char name[XR_MAX_RESULT_STRING_SIZE];
    WriteLine(std::string("[xr_sim] ") + call + " -> " + ResultName(result, name) + ": " + why + "\n");
    return result;
}
} // namespace xrsim
