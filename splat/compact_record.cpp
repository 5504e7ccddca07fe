#include "splat/compact_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "splat/gaussian_cloud.h"

namespace compactrecord
{

namespace
{

const int ROTATION_UNIT = 0;
const int DEVIATION_UNIT = 4;
const int COEFFICIENT_UNIT = 7;
// The largest finite half.
const float HALF_MAX = 65504.0f;

int CoefficientsPerChannel(int shDegree)
{
    return (shDegree + 1) * (shDegree + 1);
}

size_t Units(int shDegree)
{
    return size_t(COEFFICIENT_UNIT + 3 * CoefficientsPerChannel(shDegree) + 1);
}

void Put(std::vector<uint32_t>& out, size_t base, size_t unit, uint16_t value)
{
    uint32_t& word = out[base + unit / 2];
    word |= uint32_t(value) << (16 * (unit % 2));
}

} // namespace

size_t Words(int shDegree)
{
    // Whole pairs of words: four units each.
    return 2 * ((Units(std::clamp(shDegree, 0, 3)) + 3) / 4);
}

void Append(const GaussianRecord& g, int shDegree, bool drawable, float extra, std::vector<uint32_t>& out)
{
    const size_t base = out.size();
    out.resize(base + Words(shDegree), 0u);
    if (!drawable)
    {
        return;
    }
    // Normalised as the full-precision covariance normalises it; no length means no rotation.
    float q[4] = {g.rot[0], g.rot[1], g.rot[2], g.rot[3]};
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i)
    {
        q[i] = length > 0.0f ? q[i] / length : (i == 0 ? 1.0f : 0.0f);
        Put(out, base, ROTATION_UNIT + i, SnormFromFloat(q[i]));
    }
    for (int i = 0; i < 3; ++i)
    {
        Put(out, base, DEVIATION_UNIT + i, HalfFromFloat(std::exp(g.scale[i])));
    }
    const int perChannel = CoefficientsPerChannel(shDegree);
    for (int c = 0; c < 3; ++c)
    {
        auto coefficient = [&](int j) { return j == 0 ? g.f_dc[c] : g.f_rest[15 * c + j - 1]; };
        // A coefficient beyond the half's range would read back as an infinity, the colour as no
        // number and the splat as not drawn. The channel's coefficients are scaled down together
        // instead: the sign of its colour stays in every direction, and with it the saturation the
        // float coefficients give (a clamp alone could let a smaller coefficient outweigh it).
        float largest = 0.0f;
        for (int j = 0; j < perChannel; ++j)
        {
            largest = std::max(largest, std::fabs(coefficient(j)));
        }
        const float scale = largest > HALF_MAX ? HALF_MAX / largest : 1.0f;
        for (int j = 0; j < perChannel; ++j)
        {
            Put(out, base, size_t(COEFFICIENT_UNIT + 3 * j + c), HalfFromFloat(coefficient(j) * scale));
        }
    }
    Put(out, base, size_t(COEFFICIENT_UNIT + 3 * perChannel), HalfFromFloat(extra));
}

uint16_t HalfFromFloat(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude >= 0x7F800000u)
    {
        // Infinity, or NaN with a mantissa bit kept.
        return uint16_t(sign | 0x7C00u | (magnitude > 0x7F800000u ? 0x200u : 0u));
    }
    const int exponent = int(magnitude >> 23) - 127;
    if (exponent > 15)
    {
        return uint16_t(sign | 0x7C00u);
    }
    // The 11 significant bits (with the hidden one) that half precision keeps, shifted so that the
    // remainder decides the rounding; below exponent -14 the half is subnormal and keeps fewer.
    const uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
    const int shift = exponent >= -14 ? 13 : 13 + (-14 - exponent);
    if (shift > 24)
    {
        return uint16_t(sign);
    }
    uint32_t kept = mantissa >> shift;
    const uint32_t remainder = mantissa & ((1u << shift) - 1u);
    const uint32_t half = 1u << (shift - 1);
    if (remainder > half || (remainder == half && (kept & 1u)))
    {
        ++kept;
    }
    // For normal halves the hidden bit is replaced by the exponent; a carry out of the mantissa
    // moves into the exponent by itself, up to infinity.
    const uint32_t result = exponent >= -14 ? (uint32_t(exponent + 15) << 10) + (kept - 0x400u) : kept;
    return uint16_t(sign | result);
}

float FloatFromHalf(uint16_t half)
{
    const float sign = (half & 0x8000u) ? -1.0f : 1.0f;
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    if (exponent == 0x1F)
    {
        return mantissa ? std::nanf("") : sign * INFINITY;
    }
    if (exponent == 0)
    {
        return sign * std::ldexp(float(mantissa), -24);
    }
    return sign * std::ldexp(float(mantissa + 1024), exponent - 25);
}

uint16_t SnormFromFloat(float value)
{
    const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
    return uint16_t(int16_t(std::lround(clamped * 32767.0f)));
}

} // namespace compactrecord
