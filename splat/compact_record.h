// The compact per-splat GPU record: what the projection reads besides the splat's centre and opacity,
// in 32-bit words read as pairs (one RG32UI texel or uvec2 each). Rotation as four 16-bit signed
// normalised values (w, x, y, z), the three standard deviations and the colour coefficients as 16-bit
// floats: 16-bit units 0-3 the rotation, 4-6 the deviations, then coefficient j of channel c at unit
// 7 + 3 j + c for j below (degree + 1)^2, then one 16-bit float of extra data (the large-scale opacity
// of a merged level-of-detail node, 0 for a splat), rounded up to whole pairs of words: 24, 40, 72 and
// 112 bytes for SH degrees 0 to 3 (the full-precision record takes 96, 96, 192 and 240).
// GL-free; shader/splat_project_compute.glsl decodes it (COMPACT_RECORDS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GaussianRecord;

namespace compactrecord
{

// 32-bit words of one record for SH bands 0 to shDegree (always even).
size_t Words(int shDegree);

// Appends g's record. drawable false: zeros, which the projection never reads as they stay culled.
// extra: the value of the extra unit (see above). A colour channel with a coefficient beyond the
// largest half (65504) has all its coefficients scaled down by the same factor.
void Append(const GaussianRecord& g, int shDegree, bool drawable, float extra, std::vector<uint32_t>& out);

// IEEE half precision with rounding to nearest even, as the GL's unpackHalf2x16 reads it: overflow
// becomes infinity, NaN stays NaN, values below the smallest subnormal become zero.
uint16_t HalfFromFloat(float value);
float FloatFromHalf(uint16_t half);
// Signed normalised 16 bits as unpackSnorm2x16 reads them: round(clamp(v, -1, 1) * 32767).
uint16_t SnormFromFloat(float value);

} // namespace compactrecord
