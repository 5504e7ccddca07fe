// libFuzzer target: arbitrary bytes through each compact scene reader (.spz of either container,
// the compressed PLY, .splat) and through the detection in front of them. Every decoded record
// is read whole, so a record built from bytes outside the input shows up under AddressSanitizer.
// Built and run by scripts/fuzz (clang), not by the CMake build.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/log.h"
#include "splat/compressed_ply.h"
#include "splat/splat_file.h"
#include "splat/splat_records.h"
#include "splat/spz.h"

namespace
{

void Touch(const std::vector<GaussianRecord>& records)
{
    volatile float sum = 0.0f;
    for (const GaussianRecord& record : records)
    {
        const float* values = &record.position[0];
        for (size_t i = 0; i < sizeof(GaussianRecord) / sizeof(float); ++i)
        {
            sum = sum + values[i];
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Log::SetLevel(Log::ErrorLevel + 1);
    std::vector<GaussianRecord> records;
    if (spz::Read(bytes, size, "fuzz.spz", records))
    {
        Touch(records);
    }
    if (compressedply::Read(bytes, size, "fuzz.ply", records))
    {
        Touch(records);
    }
    if (splatrecords::Read(bytes, size, "fuzz.splat", records))
    {
        Touch(records);
    }
    GaussianCloud cloud;
    if (ImportSplatScene(bytes, size, "fuzz.splat", cloud))
    {
        Touch(cloud.GetGaussians());
    }
    return 0;
}
