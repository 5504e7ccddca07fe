#include "app/log.h"

#include <cstdarg>
#include <cstdio>

int Log::level = 0;
std::string Log::appName = "Core";

namespace
{

// One part (prefix or message) is formatted into a fixed stack buffer and written and
// flushed on its own, so the output order is the call order even when mixed with printf.
void WritePart(const char* fmt, va_list args)
{
    char buffer[4096];
    int result = vsnprintf(buffer, sizeof(buffer), fmt, args);
    if (result < 0)
    {
        return;
    }
    size_t length = static_cast<size_t>(result) < sizeof(buffer) ? static_cast<size_t>(result) : sizeof(buffer) - 1;
    fwrite(buffer, 1, length, stdout);
    fflush(stdout);
}

void WritePrefix(const char* prefix, ...)
{
    va_list args;
    va_start(args, prefix);
    WritePart(prefix, args);
    va_end(args);
}

} // namespace

void Log::SetLevel(int newLevel) { level = newLevel; }
int Log::GetLevel() { return level; }
void Log::SetAppName(const std::string& name) { appName = name; }
const std::string& Log::GetAppName() { return appName; }

#define TRIVELMONT_LOG_BODY(SEVERITY, PREFIX)                                                                    \
    if (level > SEVERITY)                                                                                       \
    {                                                                                                            \
        return;                                                                                                  \
    }                                                                                                            \
    WritePrefix(PREFIX);                                                                                         \
    va_list args;                                                                                                \
    va_start(args, fmt);                                                                                         \
    WritePart(fmt, args);                                                                                        \
    va_end(args);

void Log::Debug(const char* fmt, ...) { TRIVELMONT_LOG_BODY(DebugLevel, "[DEBUG] ") }
void Log::Info(const char* fmt, ...) { TRIVELMONT_LOG_BODY(InfoLevel, "[INFO] ") }
void Log::Warning(const char* fmt, ...) { TRIVELMONT_LOG_BODY(WarningLevel, "[WARNING] ") }
void Log::Error(const char* fmt, ...) { TRIVELMONT_LOG_BODY(ErrorLevel, "[ERROR] ") }
