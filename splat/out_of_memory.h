// LogOutOfMemory: the one message for an allocation that a file's size drives and the machine
// cannot give, such as "scene of 20000000 splats needs about 4.72 GB of memory, more than is
// available". Needs app/log.h.
#pragma once

#include <cstdint>

#include "app/log.h"

inline void LogOutOfMemory(const char* kind, uint64_t count, const char* items, double bytes)
{
    Log::Error("%s of %llu %s needs about %.2f GB of memory, more than is available\n", kind,
               (unsigned long long)count, items, bytes / 1e9);
}
