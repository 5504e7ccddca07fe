// libFuzzer target: arbitrary bytes through each compact scene reader (.spz of either container,
// the compressed PLY, .splat, .ksplat, a .sog archive with its zip, JSON and WebP images) and
// through the detection in front of them (which inflates gzip PLYs as it reads them) and the
// naming of files it cannot read. Every decoded record
// is read whole, so a record built from bytes outside the input shows up under AddressSanitizer.
// Built and run by scripts/fuzz (clang), not by the CMake build.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/log.h"
#include "splat/formats/compressed_ply.h"
#include "splat/formats/ksplat.h"
#include "splat/formats/sog.h"
#include "splat/formats/splat_file.h"
#include "splat/formats/splat_records.h"
#include "splat/formats/spz.h"

namespace
{

// Decodes every record, each read to its last float.
void Touch(const std::shared_ptr<const GaussianDecoder>& records, size_t count)
{
    if (!records)
    {
        return;
    }
    volatile float sum = 0.0f;
    GaussianRecord record;
    for (size_t i = 0; i < count; ++i)
    {
        records->Convert(i, 1, &record);
        const float* values = &record.position[0];
        for (size_t k = 0; k < sizeof(GaussianRecord) / sizeof(float); ++k)
        {
            sum = sum + values[k];
        }
    }
}

std::vector<uint8_t> Copy(const uint8_t* bytes, size_t size)
{
    return std::vector<uint8_t>(bytes, bytes + size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Log::SetLevel(Log::ErrorLevel + 1);
    size_t count = 0;
    Touch(spz::Open(Copy(bytes, size), "fuzz.spz", count), count);
    Touch(compressedply::Open(Copy(bytes, size), "fuzz.ply", count), count);
    Touch(splatrecords::Open(Copy(bytes, size), "fuzz.splat", count), count);
    Touch(ksplat::Open(Copy(bytes, size), "fuzz.ksplat", count), count);
    Touch(sog::OpenArchive(Copy(bytes, size), "fuzz.sog", count), count);
    volatile size_t described = DescribeUnknownFile(bytes, size, "fuzz.bin").size();
    (void)described;
    GaussianCloud cloud;
    if (ImportSplatScene(bytes, size, "fuzz.splat", cloud))
    {
        cloud.GetGaussians();
    }
    return 0;
}
