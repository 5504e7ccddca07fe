#include "splat/formats/ksplat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/log.h"
#include "splat/formats/byte_load.h"
#include "splat/formats/splat_quantize.h"

// The layout, read from the writer's source and checked against the reference converter's decode
// of files that the viewer's own tools wrote from PLY files of known values:
// - header: bytes 0 and 1 the version (0.1), u32 at 4 the section count, at 16 the splat count, u16
//   at 20 the compression level, f32 at 36 and 40 the range of 8-bit SH (0: -1.5 to 1.5);
// - section header: u32 at 0 its splats, at 4 the splats it has room for, at 8 the splats of a full
//   bucket, at 12 the buckets, f32 at 16 a bucket's block size, u16 at 20 the bytes of a bucket's
//   centre, u32 at 24 the position code range (0: 1 at level 0, 32767 above), at 32 the full
//   buckets, at 36 the partly filled ones, u16 at 40 the SH degree;
// - section body: a u32 length per partly filled bucket, a float x y z centre per bucket, then the
//   splats: centre (3 float or 3 u16: (code - range) * block size / 2 / range + bucket centre),
//   linear scale (3 float or half), rotation w x y z (4 float or half), colour and opacity (4 u8:
//   0.5 + C0 * f_dc and the sigmoid of the opacity, times 255), SH (float, half, or u8 within the
//   header's range), band by band and within a band channel by channel (r g b);
// - full buckets hold the first splats of a section, the partly filled ones follow in order.
// A scale of 0 (half floats underflow) has no logarithm; it reads as e^-10, as the reference does.

namespace ksplat
{
namespace
{

using filebytes::Load;
using ull = unsigned long long;

struct Level
{
    uint32_t centerBytes, scaleRotationBytes, shBytes, defaultRange;
};

// Bytes per centre, per scale and rotation value, per SH value; the default position code range.
const Level levels[3] = {{12, 4, 4, 1}, {6, 2, 2, 32767}, {6, 2, 1, 32767}};

int ShCount(int degree)
{
    return degree <= 0 ? 0 : degree == 1 ? 9 : degree == 2 ? 24 : 45;
}

float HalfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half >> 15) << 31;
    const int exponent = (half >> 10) & 0x1f;
    const uint32_t mantissa = half & 0x3ffu;
    uint32_t bits;
    if (exponent == 0)
    {
        // Zero or subnormal: mantissa * 2^-24.
        const float value = std::ldexp(float(mantissa), -24);
        return sign ? -value : value;
    }
    if (exponent == 31)
    {
        bits = sign | 0x7f800000u | (mantissa << 13);
    }
    else
    {
        bits = sign | (uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

struct Section
{
    uint64_t firstSplat = 0; // in the whole file's order
    uint32_t splats = 0;
    int shDegree = 0;
    uint64_t bytesPerSplat = 0;
    uint64_t dataOffset = 0;
    uint64_t centersOffset = 0;
    uint32_t bucketSize = 0;
    uint32_t fullBuckets = 0;
    // The first splat of each partly filled bucket, after the full ones.
    std::vector<uint64_t> partialStarts;
    double positionScale = 0.0;
    double positionRange = 0.0;
};

class Records : public GaussianDecoder
{
  public:
    Records(std::vector<uint8_t>&& file, int level, float shMin, float shMax)
        : bytes(std::move(file)), level(level), shMin(shMin), shMax(shMax)
    {
    }

    std::vector<Section> sections;
    int shDegree = 0;

    void Convert(size_t first, size_t n, GaussianRecord* out) const override
    {
        for (size_t i = 0; i < n; ++i)
        {
            const uint64_t index = first + i;
            const auto after =
                std::upper_bound(sections.begin(), sections.end(), index,
                                 [](uint64_t v, const Section& s) { return v < s.firstSplat; });
            const Section& section = *(after - 1);
            Decode(section, uint32_t(index - section.firstSplat), out[i]);
        }
    }
    int ShDegree() const override { return shDegree; }

  private:
    uint64_t BucketOf(const Section& s, uint32_t j) const
    {
        const uint64_t inFull = uint64_t(s.fullBuckets) * s.bucketSize;
        if (j < inFull)
        {
            return j / s.bucketSize;
        }
        const auto after = std::upper_bound(s.partialStarts.begin(), s.partialStarts.end(), uint64_t(j));
        return s.fullBuckets + uint64_t(after - s.partialStarts.begin()) - 1;
    }

    float Value(const uint8_t* at, int k) const
    {
        return level == 0 ? Load<float>(at + 4 * k) : HalfToFloat(Load<uint16_t>(at + 2 * k));
    }

    void Decode(const Section& s, uint32_t j, GaussianRecord& record) const
    {
        record = GaussianRecord{};
        const Level& layout = levels[level];
        const uint8_t* splat = bytes.data() + s.dataOffset + s.bytesPerSplat * j;
        if (level == 0)
        {
            std::memcpy(record.position, splat, 12);
        }
        else
        {
            const uint8_t* center = bytes.data() + s.centersOffset + 12 * BucketOf(s, j);
            for (int k = 0; k < 3; ++k)
            {
                const double code = double(Load<uint16_t>(splat + 2 * k));
                record.position[k] =
                    float((code - s.positionRange) * s.positionScale + Load<float>(center + 4 * k));
            }
        }
        const uint8_t* scale = splat + layout.centerBytes;
        const uint8_t* rotation = scale + 3 * layout.scaleRotationBytes;
        const uint8_t* color = rotation + 4 * layout.scaleRotationBytes;
        for (int k = 0; k < 3; ++k)
        {
            const float linear = Value(scale, k);
            record.scale[k] = linear > 0.0f ? std::log(linear) : -10.0f;
            record.f_dc[k] = (float(color[k]) / 255.0f - 0.5f) / splatquant::shC0;
        }
        for (int k = 0; k < 4; ++k)
        {
            record.rot[k] = Value(rotation, k);
        }
        if (record.rot[0] == 0.0f && record.rot[1] == 0.0f && record.rot[2] == 0.0f && record.rot[3] == 0.0f)
        {
            record.rot[0] = 1.0f;
        }
        record.opacity = splatquant::LogitOfByte(color[3]);
        const uint8_t* sh = color + 4;
        const int count = ShCount(s.shDegree);
        for (int i = 0; i < count; ++i)
        {
            // Band 1 holds 9 values (3 per channel), band 2 the next 15 (5), band 3 the last 21 (7).
            const int bandStart = i < 9 ? 0 : i < 24 ? 9 : 24;
            const int perChannel = i < 9 ? 3 : i < 24 ? 5 : 7;
            const int firstCoefficient = i < 9 ? 0 : i < 24 ? 3 : 8;
            const int channel = (i - bandStart) / perChannel;
            const int coefficient = firstCoefficient + (i - bandStart) % perChannel;
            float value;
            if (level == 2)
            {
                value = shMin + float(sh[i]) / 255.0f * (shMax - shMin);
            }
            else
            {
                value = Value(sh, i);
            }
            record.f_rest[15 * channel + coefficient] = value;
        }
    }

    std::vector<uint8_t> bytes;
    int level;
    float shMin, shMax;
};

// Reads section i's header and checks that its buckets and splats lie inside the file from offset
// on; offset moves past the section.
bool ReadSection(const uint8_t* data, size_t size, int level, uint32_t i, uint64_t& offset, Section& s,
                 const std::string& name)
{
    const uint8_t* h = data + headerSize + uint64_t(i) * sectionHeaderSize;
    s.splats = Load<uint32_t>(h);
    const uint32_t room = Load<uint32_t>(h + 4);
    s.bucketSize = Load<uint32_t>(h + 8);
    const uint32_t bucketCount = Load<uint32_t>(h + 12);
    const float blockSize = Load<float>(h + 16);
    const uint16_t bucketBytes = Load<uint16_t>(h + 20);
    const uint32_t range = Load<uint32_t>(h + 24);
    s.fullBuckets = Load<uint32_t>(h + 32);
    const uint32_t partialBuckets = Load<uint32_t>(h + 36);
    s.shDegree = Load<uint16_t>(h + 40);
    const char* file = name.c_str();
    if (s.shDegree > 3)
    {
        Log::Error("\".ksplat\" file \"%s\": section %u has SH degree %d; degrees 0 to 3 are supported\n",
                   file, i, s.shDegree);
        return false;
    }
    if (s.splats > room)
    {
        Log::Error("\".ksplat\" file \"%s\": section %u holds %u splats in room for %u\n", file, i, s.splats,
                   room);
        return false;
    }
    const Level& layout = levels[level];
    s.bytesPerSplat = layout.centerBytes + 7 * layout.scaleRotationBytes + 4 +
                      uint64_t(ShCount(s.shDegree)) * layout.shBytes;
    const uint64_t sectionStart = offset;
    const uint64_t partialBytes = 4 * uint64_t(partialBuckets);
    const uint64_t bucketStorage = uint64_t(bucketBytes) * bucketCount + partialBytes;
    const uint64_t splatBytes = s.bytesPerSplat * room;
    if (bucketStorage > size - offset || splatBytes > size - offset - bucketStorage)
    {
        Log::Error("\".ksplat\" file \"%s\" is truncated: section %u needs %llu bytes, %llu are left\n", file,
                   i, ull(bucketStorage + splatBytes), ull(size - offset));
        return false;
    }
    s.centersOffset = offset + partialBytes;
    s.dataOffset = offset + bucketStorage;
    offset += bucketStorage + splatBytes;
    if (level == 0 || s.splats == 0)
    {
        return true;
    }
    // Each splat's bucket must exist and have a centre.
    const uint64_t inFull = uint64_t(s.fullBuckets) * s.bucketSize;
    uint64_t covered = inFull;
    for (uint32_t b = 0; b < partialBuckets && covered < s.splats; ++b)
    {
        s.partialStarts.push_back(covered);
        covered += Load<uint32_t>(data + sectionStart + 4 * uint64_t(b));
    }
    const uint64_t bucketsUsed = uint64_t(s.fullBuckets) + s.partialStarts.size();
    if (bucketBytes != 12 || covered < s.splats || bucketsUsed > bucketCount ||
        (inFull > 0 && s.bucketSize == 0))
    {
        Log::Error("\".ksplat\" file \"%s\": the buckets of section %u do not cover its %u splats\n", file, i,
                   s.splats);
        return false;
    }
    const double codeRange = range != 0 ? double(range) : double(layout.defaultRange);
    s.positionRange = codeRange;
    s.positionScale = double(blockSize) / 2.0 / codeRange;
    return true;
}

} // namespace

bool LooksLikeKsplat(const uint8_t* data, size_t size)
{
    // Version 0.x with two unused bytes, section and splat counts that agree, and room for the
    // section headers; the compression level is left to the reader, which names a wrong one.
    if (size < headerSize || data[0] != 0 || data[1] < 1 || data[2] != 0 || data[3] != 0)
    {
        return false;
    }
    const uint32_t maxSections = Load<uint32_t>(data + 4);
    const uint32_t sections = Load<uint32_t>(data + 8);
    const uint32_t maxSplats = Load<uint32_t>(data + 12);
    const uint32_t splats = Load<uint32_t>(data + 16);
    return maxSections > 0 && sections <= maxSections && splats <= maxSplats &&
           uint64_t(maxSections) * sectionHeaderSize <= size - headerSize;
}

std::shared_ptr<const GaussianDecoder> Open(std::vector<uint8_t>&& file, const std::string& name,
                                            size_t& count)
{
    const uint8_t* data = file.data();
    const size_t size = file.size();
    const char* path = name.c_str();
    if (size < headerSize)
    {
        Log::Error("\".ksplat\" file \"%s\" is truncated: %llu bytes, its header alone takes %llu\n", path,
                   ull(size), ull(headerSize));
        return nullptr;
    }
    if (data[0] != 0 || data[1] < 1)
    {
        Log::Error("\".ksplat\" file \"%s\" has version %u.%u; version 0.1 and later 0.x are supported\n",
                   path, data[0], data[1]);
        return nullptr;
    }
    const uint32_t sectionCount = Load<uint32_t>(data + 4);
    const uint32_t declared = Load<uint32_t>(data + 16);
    const int level = Load<uint16_t>(data + 20);
    if (level > 2)
    {
        Log::Error("\".ksplat\" file \"%s\" has compression level %d; levels 0, 1 and 2 are supported\n",
                   path, level);
        return nullptr;
    }
    if (uint64_t(sectionCount) * sectionHeaderSize > size - headerSize)
    {
        Log::Error("\".ksplat\" file \"%s\" is truncated: %u section headers do not fit in it\n", path,
                   sectionCount);
        return nullptr;
    }
    float shMin = Load<float>(data + 36), shMax = Load<float>(data + 40);
    // Zero (or no number) stands for the default range.
    shMin = shMin != 0.0f ? shMin : -1.5f;
    shMax = shMax != 0.0f ? shMax : 1.5f;
    std::vector<Section> sections;
    uint64_t offset = headerSize + uint64_t(sectionCount) * sectionHeaderSize;
    uint64_t splats = 0;
    int shDegree = 0;
    for (uint32_t i = 0; i < sectionCount; ++i)
    {
        Section section;
        if (!ReadSection(data, size, level, i, offset, section, name))
        {
            return nullptr;
        }
        section.firstSplat = splats;
        splats += section.splats;
        shDegree = std::max(shDegree, section.shDegree);
        if (section.splats > 0)
        {
            sections.push_back(std::move(section));
        }
    }
    if (splats == 0)
    {
        Log::Error("\".ksplat\" file \"%s\" holds no splats\n", path);
        return nullptr;
    }
    if (splats != declared)
    {
        Log::Error("\".ksplat\" file \"%s\": its sections hold %llu splats, its header says %u\n", path,
                   ull(splats), declared);
        return nullptr;
    }
    auto records = std::make_shared<Records>(std::move(file), level, shMin, shMax);
    records->sections = std::move(sections);
    records->shDegree = shDegree;
    count = size_t(splats);
    return records;
}

} // namespace ksplat
