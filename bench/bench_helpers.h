// Helpers the benchmarks share: a steady clock with the time since a start in milliseconds or
// seconds, the median of a set of timings, a line of /proc/self/status in bytes, and running this
// executable again in a child process with its output collected (so that a measurement starts
// from a fresh heap). Linux only. bench/app_frame_time keeps its own copies: it is built against
// older trees too.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace bench
{

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

inline double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A line such as "VmHWM:  123456 kB" of /proc/self/status, in bytes; -1 when there is none.
inline long long StatusBytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind(key, 0) == 0)
        {
            return std::atoll(line.c_str() + std::strlen(key)) * 1024;
        }
    }
    return -1;
}

// Runs /proc/self/exe with args (args[0] its name) and collects everything it writes to standard
// output. True when it exited with 0.
inline bool RunSelf(const std::vector<std::string>& args, std::string& output)
{
    output.clear();
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
    {
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        std::vector<char*> argv;
        for (const std::string& arg : args)
        {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char chunk[4096];
    for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof(chunk))) > 0;)
    {
        output.append(chunk, size_t(got));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace bench
