// Log: process-wide printf-style logger writing levelled messages to standard output; any thread
// may log, each message is written whole.
#pragma once

#include <string>

class Log
{
  public:
    enum Severity
    {
        DebugLevel = 1,
        InfoLevel = 2,
        WarningLevel = 3,
        ErrorLevel = 4
    };

    static void SetLevel(int level);
    static int GetLevel();
    static void SetAppName(const std::string& name);
    static const std::string& GetAppName();

#if defined(__GNUC__)
#define TRIVELMONT_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#else
#define TRIVELMONT_PRINTF_LIKE
#endif
    static void Debug(const char* fmt, ...) TRIVELMONT_PRINTF_LIKE;
    static void Info(const char* fmt, ...) TRIVELMONT_PRINTF_LIKE;
    // What the user asked for and has to learn without -d (where a screenshot went): shown at the
    // warning level, but it is no warning.
    static void Notice(const char* fmt, ...) TRIVELMONT_PRINTF_LIKE;
    static void Warning(const char* fmt, ...) TRIVELMONT_PRINTF_LIKE;
    static void Error(const char* fmt, ...) TRIVELMONT_PRINTF_LIKE;
#undef TRIVELMONT_PRINTF_LIKE

    // While one lives, Errors of its thread are logged as Warnings and the first one's text is kept:
    // for a file that is optional, whose reader reports at Error level what is only a loss there.
    class ErrorsAsWarnings
    {
      public:
        ErrorsAsWarnings();
        ~ErrorsAsWarnings();
        ErrorsAsWarnings(const ErrorsAsWarnings&) = delete;
        ErrorsAsWarnings& operator=(const ErrorsAsWarnings&) = delete;

        // The first Error's message without its line end, or "".
        const std::string& FirstError() const { return firstError; }

      private:
        friend class Log;
        std::string firstError;
        ErrorsAsWarnings* outer;
    };

  private:
    static int level;
    static std::string appName;
    static thread_local ErrorsAsWarnings* errorsAsWarnings;
};
