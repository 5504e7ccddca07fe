// Conversions shared by the scene formats: between the PLY's opacity logit and an opacity, the
// band-0 colour, rounding to a clamped integer code, and the thin axis of flat surfels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace splatquant
{

constexpr float shC0 = 0.28209479177387814f;

// A 2D Gaussian splatting surfel's missing third axis: this much below the smaller of its two
// log-scales (a thousandth of it), thin enough to look flat from any side, yet a real Gaussian
// whose covariance the renderer can invert.
constexpr float flatAxisLogRatio = -6.907755f;

inline float Sigmoid(float logit)
{
    return 1.0f / (1.0f + std::exp(-logit));
}

// The logit of an 8-bit opacity. Codes 0 and 255 would give infinities; they are pulled in to
// 1e-6 from either end, which is what the reference converter's decode of such files gives.
inline float LogitOfByte(uint8_t code)
{
    const double a = std::clamp(double(code) / 255.0, 1e-6, 1.0 - 1e-6);
    return float(std::log(a / (1.0 - a)));
}

// Rounds value to the nearest integer and clamps it into lo..hi; NaN gives lo.
inline int32_t Quantize(double value, int32_t lo, int32_t hi)
{
    if (!(value > double(lo)))
    {
        return lo;
    }
    if (value >= double(hi))
    {
        return hi;
    }
    return int32_t(std::lround(value));
}

// The normalised quaternion of a record's rot (w, x, y, z); a zero or non-finite one becomes
// the identity.
inline void Normalize(const float in[4], float out[4])
{
    const double length = std::sqrt(double(in[0]) * in[0] + double(in[1]) * in[1] + double(in[2]) * in[2] +
                                    double(in[3]) * in[3]);
    if (!(length > 0.0) || !std::isfinite(length))
    {
        out[0] = 1.0f;
        out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    for (int i = 0; i < 4; ++i)
    {
        out[i] = float(in[i] / length);
    }
}

} // namespace splatquant
