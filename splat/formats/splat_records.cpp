#include "splat/formats/splat_records.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "app/log.h"
#include "splat/formats/splat_quantize.h"

namespace splatrecords
{

// Record layout: 3 float position, 3 float linear scale, RGBA bytes, quaternion bytes (w x y z).
// Colour bytes are (0.5 + C0 * f_dc) * 255, alpha sigmoid(opacity) * 255, quaternion bytes
// q * 128 + 128 of the normalised quaternion, as the web viewers write them. Reading takes the
// quaternion bytes as (code - 127.5) / 127.5 and normalises: the reference converter's decode,
// measured on files we wrote. After normalising, the two offsets differ by under 0.006.
namespace
{

void DecodeRecord(const uint8_t* in, GaussianRecord& record)
{
    record = GaussianRecord{};
    float scale[3];
    std::memcpy(record.position, in, 12);
    std::memcpy(scale, in + 12, 12);
    const uint8_t* rgba = in + 24;
    const uint8_t* quat = in + 28;
    for (int k = 0; k < 3; ++k)
    {
        // A zero scale has no logarithm; the smallest positive float stands in for it.
        record.scale[k] = std::log(std::max(scale[k], std::numeric_limits<float>::min()));
        record.f_dc[k] = (float(rgba[k]) / 255.0f - 0.5f) / splatquant::shC0;
    }
    record.opacity = splatquant::LogitOfByte(rgba[3]);
    float rot[4];
    for (int k = 0; k < 4; ++k)
    {
        rot[k] = (float(quat[k]) - 127.5f) / 127.5f;
    }
    splatquant::Normalize(rot, record.rot);
}

class Records : public GaussianDecoder
{
  public:
    explicit Records(std::vector<uint8_t>&& file) : bytes(std::move(file)) {}
    void Convert(size_t first, size_t n, GaussianRecord* out) const override
    {
        for (size_t i = 0; i < n; ++i)
        {
            DecodeRecord(bytes.data() + (first + i) * recordSize, out[i]);
        }
    }
    // The records hold colour and opacity only.
    int ShDegree() const override { return 0; }

  private:
    std::vector<uint8_t> bytes;
};

} // namespace

bool SizeFits(uint64_t bytes, const std::string& name)
{
    if (bytes == 0)
    {
        Log::Error("\".splat\" file \"%s\" is empty\n", name.c_str());
        return false;
    }
    if (bytes % recordSize != 0)
    {
        Log::Error("\".splat\" file \"%s\" is broken: %llu bytes are no whole number of 32-byte records\n",
                   name.c_str(), (unsigned long long)bytes);
        return false;
    }
    return true;
}

std::shared_ptr<const GaussianDecoder> Open(std::vector<uint8_t>&& bytes, const std::string& name,
                                            size_t& count)
{
    if (!SizeFits(bytes.size(), name))
    {
        return nullptr;
    }
    count = bytes.size() / recordSize;
    return std::make_shared<Records>(std::move(bytes));
}

std::vector<uint8_t> Write(const std::vector<GaussianRecord>& gaussians)
{
    std::vector<uint8_t> bytes(gaussians.size() * recordSize);
    for (size_t i = 0; i < gaussians.size(); ++i)
    {
        const GaussianRecord& record = gaussians[i];
        uint8_t* out = bytes.data() + i * recordSize;
        float scale[3];
        for (int k = 0; k < 3; ++k)
        {
            scale[k] = std::exp(record.scale[k]);
            out[24 + k] =
                uint8_t(splatquant::Quantize((0.5 + splatquant::shC0 * record.f_dc[k]) * 255.0, 0, 255));
        }
        std::memcpy(out, record.position, 12);
        std::memcpy(out + 12, scale, 12);
        out[27] = uint8_t(splatquant::Quantize(splatquant::Sigmoid(record.opacity) * 255.0, 0, 255));
        float rot[4];
        splatquant::Normalize(record.rot, rot);
        for (int k = 0; k < 4; ++k)
        {
            out[28 + k] = uint8_t(splatquant::Quantize(rot[k] * 128.0 + 128.0, 0, 255));
        }
    }
    return bytes;
}

} // namespace splatrecords
