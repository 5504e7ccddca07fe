// The ".splat" format of the web viewers: a headerless array of 32-byte little-endian records
// (position, linear scale, 8-bit RGBA, 8-bit quaternion), no spherical harmonics beyond band 0.
// Reads it into and writes it from the records a trainer's PLY gives. Needs app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "splat/gaussian_cloud.h"

namespace splatrecords
{

constexpr size_t recordSize = 32;

// Whether a file of that many bytes can be one: true for a non-zero multiple of 32, else an Error.
// Asked before the file is read.
bool SizeFits(uint64_t bytes, const std::string& name);

// Takes a whole file, kept as it is and decoded when records are read; name only names it in
// messages. A size that is zero or no multiple of 32 is refused with an Error (null). Opacity,
// scale and rotation come back in the PLY's terms (logit, log scale, w x y z).
std::shared_ptr<const GaussianDecoder> Open(std::vector<uint8_t>&& bytes, const std::string& name,
                                            size_t& count);

// Encodes the records, in the order given; higher SH bands are dropped.
std::vector<uint8_t> Write(const std::vector<GaussianRecord>& gaussians);

} // namespace splatrecords
