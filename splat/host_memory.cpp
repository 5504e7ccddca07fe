#include "splat/host_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

// A "Key: value kB" line of a /proc file, in bytes; negative when there is none.
double ProcBytes(const char* path, const std::string& wanted)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
    {
        if (line.compare(0, wanted.size(), wanted) == 0)
        {
            std::istringstream value(line.substr(wanted.size()));
            double kilobytes = 0.0;
            return value >> kilobytes ? kilobytes * 1024.0 : -1.0;
        }
    }
    return -1.0;
}

// A number alone in a file (cgroup files); negative when the file is missing or says "max".
double FileNumber(const std::string& path)
{
    std::ifstream file(path);
    double value = -1.0;
    return file >> value ? value : -1.0;
}

// What the memory controller of this process's control group still allows; negative without one.
double ControlGroupRoom()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    double room = -1.0;
    while (std::getline(groups, line))
    {
        // "0::/path" (v2), "N:memory:/path" (v1).
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
        {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        double limit = -1.0, used = -1.0;
        if (controllers.empty())
        {
            limit = FileNumber("/sys/fs/cgroup" + path + "/memory.max");
            used = FileNumber("/sys/fs/cgroup" + path + "/memory.current");
        }
        else if (controllers == "memory")
        {
            limit = FileNumber("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
            used = FileNumber("/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
        }
        // v1 reports no limit as a number near 2^63.
        if (limit > 0.0 && limit < 1e18 && used >= 0.0)
        {
            const double left = std::max(0.0, limit - used);
            room = room < 0.0 ? left : std::min(room, left);
        }
    }
    return room;
}

} // namespace

double AvailableHostBytes()
{
    double available = ProcBytes("/proc/meminfo", "MemAvailable:");
    if (available < 0.0)
    {
        available = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGE_SIZE));
    }
    rlimit addressSpace = {};
    const double mapped = ProcBytes("/proc/self/status", "VmSize:");
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY && mapped >= 0.0)
    {
        available = std::min(available, std::max(0.0, double(addressSpace.rlim_cur) - mapped));
    }
    const double room = ControlGroupRoom();
    if (room >= 0.0)
    {
        available = std::min(available, room);
    }
    return available;
}
