// Small scenes for the format tests: random records in ranges every format can hold, a
// compressed PLY and a .ksplat encoder (the readers' inverses, so the readers are tested without
// the oracle), the records as a plain float PLY, and the comparison of decoded records against
// originals within a format's quantisation.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "splat/gaussian_cloud.h"
#include "tools/scenegen/random_scene.h"

namespace formatsfixture
{

// The same count, degree and seed give the same scene, so a failing case can be repeated. The
// ranges are what the 8-bit and 16-bit encoders need: f_dc of ±1.5 becomes a colour of 0.5 ±
// 0.423, inside 0..1, and SH of ±0.9 stays inside -1..1, so no encoder has to clamp. Widening a
// range here means rechecking the tolerances derived from it.
inline std::vector<GaussianRecord> RandomRecords(size_t count, int shDegree, uint64_t seed)
{
    scenegen::Random random(seed);
    std::vector<GaussianRecord> records(count);
    // Coefficients per colour channel without the constant term: degree 0 gives 0, degree 1 gives
    // 3, degree 2 gives 8 and degree 3 gives 15.
    const int perChannel = (shDegree + 1) * (shDegree + 1) - 1;
    for (GaussianRecord& r : records)
    {
        r = GaussianRecord{};
        for (int k = 0; k < 3; ++k)
        {
            r.position[k] = random.Range(-5.0f, 5.0f);
            r.f_dc[k] = random.Range(-1.5f, 1.5f);
            // Scales are logarithms. Their span of 9 units enters the compressed PLY and SOG
            // tolerances directly.
            r.scale[k] = random.Range(-8.0f, 1.0f);
        }
        r.opacity = random.Range(-4.0f, 4.0f);
        // The quaternion is left unnormalised on purpose of the comparison: the encoders and
        // ExpectClose each bring it to unit length through Unit.
        for (float& q : r.rot)
        {
            q = random.Range(-1.0f, 1.0f);
        }
        for (int c = 0; c < 3; ++c)
        {
            for (int j = 0; j < perChannel; ++j)
            {
                // The stride is 15 at every degree, so channel c starts at 15 * c even when fewer
                // coefficients are filled. The slots above perChannel keep what the reset at the
                // top of the loop gave them.
                r.f_rest[15 * c + j] = random.Range(-0.9f, 0.9f);
            }
        }
    }
    return records;
}

// How far a decoded record may lie from the original in each field; opacity after the logistic.
struct Tolerance
{
    // Each bound is an absolute difference. band1 covers coefficients 0 to 2 of a channel and
    // bands23 covers 3 to 14. With keepsSh false the decoded SH is compared with zero instead of
    // with the original.
    float position, color, opacity, scale, rotation, band1, bands23;
    bool keepsSh;
};

inline float Sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

// Works in double so that normalising adds no error worth counting beside a tolerance of 1e-6. The
// input must not be all zeros, since the length is the divisor.
inline void Unit(const float in[4], double out[4])
{
    const double length = std::sqrt(double(in[0]) * in[0] + double(in[1]) * in[1] + double(in[2]) * in[2] +
                                    double(in[3]) * in[3]);
    for (int k = 0; k < 4; ++k)
    {
        out[k] = in[k] / length;
    }
}

inline void ExpectClose(const std::vector<GaussianRecord>& original,
                        const std::vector<GaussianRecord>& decoded, const Tolerance& t,
                        const std::string& what)
{
    // A fatal assertion leaves this function only, not the test that called it. It has to come
    // first, because the loop below indexes both vectors by the size of the original.
    ASSERT_EQ(original.size(), decoded.size()) << what;
    for (size_t i = 0; i < original.size(); ++i)
    {
        const GaussianRecord& a = original[i];
        const GaussianRecord& b = decoded[i];
        const std::string at = what + ", Gaussian " + std::to_string(i);
        for (int k = 0; k < 3; ++k)
        {
            // EXPECT_NEAR accepts a difference equal to its bound, so a tolerance of 0 asks for
            // equal values. A failure is recorded and the loop goes on to the next field.
            EXPECT_NEAR(a.position[k], b.position[k], t.position) << at;
            EXPECT_NEAR(a.f_dc[k], b.f_dc[k], t.color) << at;
            EXPECT_NEAR(a.scale[k], b.scale[k], t.scale) << at;
        }
        // Opacity is compared as alpha because that is what most encoders here quantise. One 8-bit
        // alpha step near 0 or 1 is a large step of the logit, so a bound on the logit would have
        // to be far looser.
        EXPECT_NEAR(Sigmoid(a.opacity), Sigmoid(b.opacity), t.opacity) << at;
        // q and -q are the same rotation.
        double qa[4], qb[4];
        Unit(a.rot, qa);
        Unit(b.rot, qb);
        // The sign of the dot product tells whether the decoder returned the other of the two
        // equivalent quaternions. Then qb is negated before the components are compared.
        const double dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_NEAR(qa[k], dot < 0 ? -qb[k] : qb[k], t.rotation) << at << " rot " << k;
        }
        for (int c = 0; c < 3; ++c)
        {
            // All 15 coefficients are checked whatever the degree, so a decoder must also leave
            // zeros where the original has them, above the degree of the file.
            for (int j = 0; j < 15; ++j)
            {
                const float expected = t.keepsSh ? a.f_rest[15 * c + j] : 0.0f;
                EXPECT_NEAR(expected, b.f_rest[15 * c + j], j < 3 ? t.band1 : t.bands23)
                    << at << " f_rest channel " << c << " coefficient " << j;
            }
        }
    }
}

// Appends the value's bytes as they lie in memory, so the output is little-endian on a
// little-endian host. Callers name T explicitly, because T alone fixes how many bytes are written.
template <typename T> void Put(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Quantises value to 0..2^bits - 1 over lo..hi, clamping outside it. For 0 in -5..5 at 11 bits, t
// is 0.5, times 2047 is 1023.5, which lround takes to 1024. An empty range (hi equal to lo, as in
// a chunk of one splat) yields code 0 instead of a division by zero.
inline uint32_t Code(float value, float lo, float hi, int bits)
{
    const float t = hi > lo ? (value - lo) / (hi - lo) : 0.0f;
    const float top = float((1 << bits) - 1);
    return uint32_t(std::lround(std::fmin(std::fmax(t, 0.0f), 1.0f) * top));
}

// A compressed PLY of the records: chunks of 256 with their ranges, the four packed words and,
// for shDegree > 0, the sh element. The colour range is left out when withColorRange is false.
inline std::string CompressedPly(const std::vector<GaussianRecord>& records, int shDegree,
                                 bool withColorRange = true)
{
    // Rounds up: 700 records give 955 / 256 = 3 chunks, and no records give none.
    const size_t chunks = (records.size() + 255) / 256;
    const int perChannel = (shDegree + 1) * (shDegree + 1) - 1;
    // The order is the layout of the 18 floats per chunk below: minimum then maximum, for
    // position, scale and colour. Colour comes last, so leaving it out just shortens the list to
    // 12.
    const char* ranges[] = {"min_x",       "min_y",       "min_z",       "max_x",       "max_y",
                            "max_z",       "min_scale_x", "min_scale_y", "min_scale_z", "max_scale_x",
                            "max_scale_y", "max_scale_z", "min_r",       "min_g",       "min_b",
                            "max_r",       "max_g",       "max_b"};
    const int rangeCount = withColorRange ? 18 : 12;
    std::string out = "ply\nformat binary_little_endian 1.0\ncomment test fixture\nelement chunk " +
                      std::to_string(chunks) + "\n";
    for (int i = 0; i < rangeCount; ++i)
    {
        out += std::string("property float ") + ranges[i] + "\n";
    }
    out += "element vertex " + std::to_string(records.size()) + "\n";
    for (const char* name : {"packed_position", "packed_rotation", "packed_scale", "packed_color"})
    {
        out += std::string("property uint ") + name + "\n";
    }
    if (perChannel > 0)
    {
        out += "element sh " + std::to_string(records.size()) + "\n";
        for (int i = 0; i < 3 * perChannel; ++i)
        {
            out += "property uchar f_rest_" + std::to_string(i) + "\n";
        }
    }
    out += "end_header\n";
    const float c0 = 0.28209479177387814f;
    // Holds 18 floats per chunk even when 12 are written, as the colour codes below need a range
    // in either case.
    std::vector<float> all(chunks * 18);
    for (size_t ch = 0; ch < chunks; ++ch)
    {
        float* r = &all[ch * 18];
        for (int k = 0; k < 18; ++k)
        {
            // Groups of three alternate between minimum and maximum. Minima start at 1e30 and
            // maxima at -1e30, so the first splat of the chunk replaces both.
            r[k] = (k / 3) % 2 == 0 ? 1e30f : -1e30f;
        }
        for (size_t i = ch * 256; i < std::min(records.size(), ch * 256 + 256); ++i)
        {
            for (int k = 0; k < 3; ++k)
            {
                const float values[3] = {records[i].position[k], records[i].scale[k],
                                         0.5f + c0 * records[i].f_dc[k]};
                for (int g = 0; g < 3; ++g)
                {
                    // Group g is 0 for position, 1 for scale and 2 for colour; its minima sit at 6
                    // * g and its maxima three further on. The maximum of scale y, for example, is
                    // r[6 + 3 + 1] = r[10].
                    r[6 * g + k] = std::fmin(r[6 * g + k], values[g]);
                    r[6 * g + 3 + k] = std::fmax(r[6 * g + 3 + k], values[g]);
                }
            }
        }
        if (!withColorRange)
        {
            for (int k = 12; k < 18; ++k)
            {
                // A file without a colour range has its colours coded over 0..1, so the encoder
                // must use those bounds too.
                r[k] = k < 15 ? 0.0f : 1.0f;
            }
        }
        for (int k = 0; k < rangeCount; ++k)
        {
            Put<float>(out, r[k]);
        }
    }
    for (size_t i = 0; i < records.size(); ++i)
    {
        const GaussianRecord& g = records[i];
        const float* r = &all[(i / 256) * 18];
        // Position and scale share one word layout: x in bits 21 to 31, y in bits 11 to 20 and z
        // in bits 0 to 10.
        const int bits[3] = {11, 10, 11};
        const int shifts[3] = {21, 11, 0};
        uint32_t position = 0, scale = 0, color = 0;
        for (int k = 0; k < 3; ++k)
        {
            position |= Code(g.position[k], r[k], r[3 + k], bits[k]) << shifts[k];
            scale |= Code(g.scale[k], r[6 + k], r[9 + k], bits[k]) << shifts[k];
            // Red lands in bits 24 to 31, green in 16 to 23 and blue in 8 to 15, which leaves the
            // low byte free for the opacity.
            color |= Code(0.5f + c0 * g.f_dc[k], r[12 + k], r[15 + k], 8) << (24 - 8 * k);
        }
        color |= uint32_t(std::lround(Sigmoid(g.opacity) * 255.0f));
        double q[4];
        Unit(g.rot, q);
        int largest = 0;
        for (int k = 1; k < 4; ++k)
        {
            largest = std::fabs(q[k]) > std::fabs(q[largest]) ? k : largest;
        }
        // The top two bits name the component that is dropped, the one of largest magnitude. The
        // other three follow in index order at shifts 20, 10 and 0, and unit length gives the
        // dropped one back.
        uint32_t rotation = uint32_t(largest) << 30;
        int shift = 20;
        for (int k = 0; k < 4; ++k)
        {
            if (k != largest)
            {
                // When the dropped component is negative the whole quaternion is negated, so a
                // decoder can take the positive root. No remaining component exceeds 1/√2 in
                // magnitude, so dividing by √2 and adding 0.5 lands in 0..1. A component of 0
                // gives 511.5 and is stored as 512.
                const double v = (q[largest] < 0 ? -q[k] : q[k]) / 1.4142135623730951 + 0.5;
                rotation |= uint32_t(std::lround(v * 1023.0)) << shift;
                shift -= 10;
            }
        }
        for (uint32_t word : {position, rotation, scale, color})
        {
            Put<uint32_t>(out, word);
        }
    }
    for (size_t i = 0; i < records.size() && perChannel > 0; ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            for (int j = 0; j < perChannel; ++j)
            {
                // A step is 1/32, so the rounding error is at most 1/64, the SH bound of
                // compressedTolerance. For 0.9 the sum is 28.8 + 127.5 = 156.3, stored as 156. The
                // clamp works on the long, before the narrowing to a byte could wrap.
                const long code = std::lround(records[i].f_rest[15 * c + j] * 32.0f + 127.5f);
                Put<uint8_t>(out, uint8_t(std::min(255L, std::max(0L, code))));
            }
        }
    }
    return out;
}

// The records as a trainer's PLY of floats: x y z f_dc opacity scale rot and, for shDegree > 0,
// the f_rest coefficients channel-major.
inline std::string FloatPly(const std::vector<GaussianRecord>& records, int shDegree,
                            const std::vector<std::string>& comments = {})
{
    const int perChannel = (shDegree + 1) * (shDegree + 1) - 1;
    std::string out = "ply\nformat binary_little_endian 1.0\n";
    for (const std::string& comment : comments)
    {
        out += "comment " + comment + "\n";
    }
    out += "element vertex " + std::to_string(records.size()) + "\n";
    // The property order declared here must match the order in which the loop at the end writes
    // the values: position, f_dc, f_rest, opacity, scale, rot. A change to one needs the same
    // change to the other.
    std::vector<std::string> names = {"x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2"};
    for (int i = 0; i < 3 * perChannel; ++i)
    {
        names.push_back("f_rest_" + std::to_string(i));
    }
    for (const char* name : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
    {
        names.push_back(name);
    }
    for (const std::string& name : names)
    {
        out += "property float " + name + "\n";
    }
    out += "end_header\n";
    for (const GaussianRecord& r : records)
    {
        for (float v : r.position)
            Put<float>(out, v);
        for (float v : r.f_dc)
            Put<float>(out, v);
        // Reads with the record's stride of 15 but writes perChannel values per channel, so
        // records of a higher degree can be written at a lower one.
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < perChannel; ++j)
                Put<float>(out, r.f_rest[15 * c + j]);
        Put<float>(out, r.opacity);
        for (float v : r.scale)
            Put<float>(out, v);
        for (float v : r.rot)
            Put<float>(out, v);
    }
    return out;
}

// Rounds to the nearest half float. There is no branch for overflow; the encoder passes scales up
// to e, unit quaternion components and small SH, far below the limit. For 0.75, frexp gives
// mantissa 0.75 and exponent 0, so the fraction is 512 and the exponent field 14: 0x3A00.
inline uint16_t ToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    const float magnitude = std::fabs(value);
    if (magnitude < std::ldexp(1.0f, -14))
    {
        // Below 2^-14 a half float is subnormal and counts steps of 2^-24. If rounding reaches
        // 1024, the bits are those of 2^-14, the smallest normal value, so no carry is needed.
        return uint16_t(sign | uint16_t(std::lround(magnitude * std::ldexp(1.0f, 24))));
    }
    int exponent = 0;
    const float mantissa = std::frexp(magnitude, &exponent); // 0.5 <= mantissa < 1
    long code = std::lround((mantissa * 2.0f - 1.0f) * 1024.0f);
    // Rounding can push the mantissa up to 2.0, which does not fit in ten bits. The fraction then
    // becomes 0 and the exponent rises by one: 1.9999 becomes 2.0.
    if (code == 1024)
    {
        code = 0;
        ++exponent;
    }
    return uint16_t(sign | uint16_t((exponent - 1 + 15) << 10) | uint16_t(code));
}

// A .ksplat of one section at compression level 0, 1 or 2, its buckets runs of 256 consecutive
// splats (the last one partly filled) centred on their mean, block size 24.
inline std::string Ksplat(const std::vector<GaussianRecord>& records, int level, int shDegree)
{
    // Totals over the three channels: 3 * 3, 3 * 8 and 3 * 15.
    const int shCount = shDegree == 0 ? 0 : shDegree == 1 ? 9 : shDegree == 2 ? 24 : 45;
    const size_t n = records.size();
    const uint32_t bucketSize = 256, range = level == 0 ? 1 : 32767;
    const float blockSize = 24.0f;
    // Level 0 stores positions as plain floats and needs no buckets. At the other levels 700
    // splats make 2 full buckets and a partial one of 188.
    const uint32_t full = level == 0 ? 0 : uint32_t(n / bucketSize);
    const uint32_t partial = level == 0 ? 0 : (n % bucketSize != 0 ? 1 : 0);
    const uint32_t buckets = full + partial;
    std::string out(4096, '\0');
    out[1] = 1;
    // Element 0 is a placeholder for the version bytes and is skipped by the copy, which puts the
    // other four at bytes 4, 8, 12 and 16. The broken-file tests poke bytes 4 and 16.
    const uint32_t header[5] = {0, 1, 1, uint32_t(n), uint32_t(n)};
    std::memcpy(&out[0] + 4, header + 1, 16);
    const uint16_t compression = uint16_t(level);
    std::memcpy(&out[20], &compression, 2);
    const float shRange[2] = {-1.0f, 1.0f};
    std::memcpy(&out[36], shRange, 8);
    std::string section(1024, '\0');
    // Ten words fill bytes 0 to 39 of the section header. The zeros at indices 4 and 5 are
    // overwritten just below by the block size at byte 16 and the bytes per bucket at byte 20, so
    // those copies must come after this one.
    const uint32_t fields[10] = {
        uint32_t(n), uint32_t(n), level ? bucketSize : 0, buckets, 0, 0, level ? range : 0, 0, full, partial};
    std::memcpy(&section[0], fields, sizeof(fields));
    std::memcpy(&section[16], &blockSize, 4);
    const uint16_t bucketBytes = level ? 12 : 0, degree = uint16_t(shDegree);
    std::memcpy(&section[20], &bucketBytes, 2);
    std::memcpy(&section[40], &degree, 2);
    out += section;
    // The length of the partly filled bucket stands before the bucket centres, and is written when
    // there is such a bucket.
    if (partial)
    {
        Put<uint32_t>(out, uint32_t(n % bucketSize));
    }
    std::vector<float> centers;
    for (uint32_t b = 0; b < buckets; ++b)
    {
        double sum[3] = {};
        const size_t first = size_t(b) * bucketSize, last = std::min(n, first + bucketSize);
        for (size_t i = first; i < last; ++i)
            for (int k = 0; k < 3; ++k)
                sum[k] += records[i].position[k];
        for (int k = 0; k < 3; ++k)
        {
            // Offsets are later taken from the float that was stored, not from the double mean, so
            // the rounding of the centre does not add to the position error.
            centers.push_back(float(sum[k] / double(last - first)));
            Put<float>(out, centers.back());
        }
    }
    // Scales, rotations and, below level 2, SH go through here: floats at level 0, half floats
    // above it.
    auto value = [&](float v)
    {
        if (level == 0)
            Put<float>(out, v);
        else
            Put<uint16_t>(out, ToHalf(v));
    };
    for (size_t i = 0; i < n; ++i)
    {
        const GaussianRecord& r = records[i];
        for (int k = 0; k < 3; ++k)
        {
            if (level == 0)
            {
                Put<float>(out, r.position[k]);
            }
            else
            {
                // Maps an offset of -12..12 to 0..65534. An offset of 6 gives 16383.5, rounded to
                // 16384, plus 32767 = 49151. Positions within ±5 lie at most 10 from their mean,
                // so the code fits in 16 bits.
                const double offset = double(r.position[k]) - centers[(i / bucketSize) * 3 + size_t(k)];
                Put<uint16_t>(out, uint16_t(std::lround(offset * range / (blockSize / 2.0)) + range));
            }
        }
        for (float s : r.scale)
            value(std::exp(s));
        double q[4];
        Unit(r.rot, q);
        for (double v : q)
            value(float(v));
        // Colour and opacity are single bytes at every level, which is why even the level 0
        // tolerance allows half a byte step for them.
        for (int k = 0; k < 3; ++k)
            Put<uint8_t>(out,
                         uint8_t(std::lround(
                             std::fmin(std::fmax(0.5f + 0.28209479f * r.f_dc[k], 0.0f), 1.0f) * 255.0f)));
        Put<uint8_t>(out, uint8_t(std::lround(Sigmoid(r.opacity) * 255.0f)));
        for (int i2 = 0; i2 < shCount; ++i2)
        {
            // SH is written band by band, and channel by channel within a band, while the record
            // keeps whole channels together. For i2 = 15, band 2 starts at 9 and has 5 per
            // channel: 6 / 5 is channel 1 and 6 % 5 is 1, so it reads f_rest[15 + 3 + 1].
            const int bandStart = i2 < 9 ? 0 : i2 < 24 ? 9 : 24;
            const int perChannel = i2 < 9 ? 3 : i2 < 24 ? 5 : 7;
            const int firstCoefficient = i2 < 9 ? 0 : i2 < 24 ? 3 : 8;
            const float v = r.f_rest[15 * ((i2 - bandStart) / perChannel) + firstCoefficient +
                                     (i2 - bandStart) % perChannel];
            if (level == 2)
                Put<uint8_t>(
                    out, uint8_t(std::lround(std::fmin(std::fmax((v + 1.0f) / 2.0f, 0.0f), 1.0f) * 255.0f)));
            else
                value(v);
        }
    }
    return out;
}

// The originals in the order of the decoded records, each matched by its nearest position: for
// formats that reorder the splats.
inline std::vector<GaussianRecord> InDecodedOrder(const std::vector<GaussianRecord>& original,
                                                  const std::vector<GaussianRecord>& decoded)
{
    std::vector<GaussianRecord> ordered;
    for (const GaussianRecord& d : decoded)
    {
        size_t best = 0;
        double bestDistance = std::numeric_limits<double>::max();
        for (size_t i = 0; i < original.size(); ++i)
        {
            double distance = 0.0;
            for (int k = 0; k < 3; ++k)
            {
                distance += std::pow(double(original[i].position[k]) - d.position[k], 2);
            }
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = i;
            }
        }
        ordered.push_back(original[best]);
    }
    return ordered;
}

} // namespace formatsfixture
