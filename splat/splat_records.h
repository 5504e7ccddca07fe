// The ".splat" format of the web viewers: a headerless array of 32-byte little-endian records
// (position, linear scale, 8-bit RGBA, 8-bit quaternion), no spherical harmonics beyond band 0.
// Reads it into and writes it from the records a trainer's PLY gives. Needs app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "splat/gaussian_cloud.h"

namespace splatrecords
{

constexpr size_t recordSize = 32;

// Decodes a whole file; name only names it in messages. A size that is zero or no multiple of
// 32 is refused with an Error. Opacity, scale and rotation come back in the PLY's terms (logit,
// log scale, w x y z).
bool Read(const uint8_t* data, size_t size, const std::string& name, std::vector<GaussianRecord>& out);

// Encodes the records, in the order given; higher SH bands are dropped.
std::vector<uint8_t> Write(const std::vector<GaussianRecord>& gaussians);

} // namespace splatrecords
