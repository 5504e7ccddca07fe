// AvailableHostBytes under an address-space limit (as ulimit -v and prlimit --as set it): what is
// left below the limit, not what the machine has.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "splat/host_memory.h"

namespace
{

double StatusBytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind(key, 0) == 0)
        {
            return std::atof(line.c_str() + std::strlen(key)) * 1024.0;
        }
    }
    return -1.0;
}

// Exits with 0 when, 300 MB below a new address-space limit, about 300 MB are reported available.
[[noreturn]] [[maybe_unused]] void AvailableUnderAddressLimit()
{
    const double room = 300e6;
    const rlim_t limit = rlim_t(StatusBytes("VmSize:") + room);
    const rlimit addressSpace = {limit, limit};
    if (setrlimit(RLIMIT_AS, &addressSpace) != 0)
    {
        std::exit(2);
    }
    const double available = AvailableHostBytes();
    std::exit(available > room - 50e6 && available <= room ? 0 : 1);
}

TEST(HostMemory, AnAddressSpaceLimitBoundsWhatIsAvailable)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address-space limit this test sets is not compatible with AddressSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without a limit: at least what the machine has free, which is far more on any test machine.
    EXPECT_GT(AvailableHostBytes(), 300e6);
    EXPECT_EXIT(AvailableUnderAddressLimit(), ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
