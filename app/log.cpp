/*
 * Formats levelled messages and writes them to standard output. Each public logging call hands its
 * arguments to WriteMessage, which drops the message or writes prefix and text under one mutex.
 * Error takes a detour while an ErrorsAsWarnings object is active on the calling thread: it
 * records the first text there and logs at warning level instead.
 */
#include "app/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

// Zero lies below DebugLevel, so every severity is written until SetLevel raises the threshold.
int Log::level = 0;
std::string Log::appName = "Core";
// One pointer per thread, so a scope opened on one thread leaves the errors of the others at their
// own level.
thread_local Log::ErrorsAsWarnings* Log::errorsAsWarnings = nullptr;

// Remembers the scope that was active before, so scopes can nest; the innermost one receives the
// errors.
Log::ErrorsAsWarnings::ErrorsAsWarnings() : outer(Log::errorsAsWarnings)
{
    Log::errorsAsWarnings = this;
}

Log::ErrorsAsWarnings::~ErrorsAsWarnings()
{
    // Puts the outer scope back, which is right only when scopes end in reverse order on the
    // thread that opened them, as local variables do.
    Log::errorsAsWarnings = outer;
}

namespace
{

std::mutex writeMutex;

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
    // vsnprintf returns the length the full text would have had, not what it stored. A text of
    // 5000 characters is cut to the 4095 that fit before the terminator, losing its line end too.
    size_t length =
        static_cast<size_t>(result) < sizeof(buffer) ? static_cast<size_t>(result) : sizeof(buffer) - 1;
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

void Log::SetLevel(int newLevel)
{
    level = newLevel;
}
int Log::GetLevel()
{
    return level;
}
void Log::SetAppName(const std::string& name)
{
    appName = name;
}
const std::string& Log::GetAppName()
{
    return appName;
}

namespace
{

// Takes the threshold as an argument because Log::level is private to the class. A threshold of 3
// drops debug and info messages and lets warnings and errors through.
void WriteMessage(int threshold, int severity, const char* prefix, const char* fmt, va_list args)
{
    if (threshold > severity)
    {
        return;
    }
    // The scene loads on worker threads: a message logged there must not split another one.
    std::lock_guard<std::mutex> lock(writeMutex);
    WritePrefix(prefix);
    WritePart(fmt, args);
}

} // namespace

void Log::Debug(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    WriteMessage(level, DebugLevel, "[DEBUG] ", fmt, args);
    va_end(args);
}

void Log::Info(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    WriteMessage(level, InfoLevel, "[INFO] ", fmt, args);
    va_end(args);
}

void Log::Notice(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    WriteMessage(level, WarningLevel, "[NOTICE] ", fmt, args);
    va_end(args);
}

void Log::Warning(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    WriteMessage(level, WarningLevel, "[WARNING] ", fmt, args);
    va_end(args);
}

void Log::Error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    if (!errorsAsWarnings)
    {
        WriteMessage(level, ErrorLevel, "[ERROR] ", fmt, args);
        va_end(args);
        return;
    }
    // Recorded before the level is tested, so the text is kept even when the warning itself is not
    // shown.
    if (errorsAsWarnings->firstError.empty())
    {
        va_list copy;
        // Formatting uses up a va_list, and WriteMessage still needs args below, so this pass
        // works on a copy.
        va_copy(copy, args);
        char buffer[4096];
        const int length = vsnprintf(buffer, sizeof(buffer), fmt, copy);
        va_end(copy);
        // After a formatting failure the buffer's content cannot be relied on, so an empty text is
        // kept and a later error can still take its place.
        std::string text = length < 0 ? std::string() : std::string(buffer);
        while (!text.empty() && text.back() == '\n')
        {
            text.pop_back();
        }
        errorsAsWarnings->firstError = text;
    }
    WriteMessage(level, WarningLevel, "[WARNING] ", fmt, args);
    va_end(args);
}
