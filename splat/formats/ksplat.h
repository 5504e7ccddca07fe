// The ".ksplat" format of a three.js splat viewer: a 4096-byte header, up to its section count of
// 1024-byte section headers, then each section's buckets and splats, at compression level 0 (full
// floats), 1 (positions as 16-bit offsets from their bucket's centre, half floats, 8-bit colour)
// or 2 (as 1, with 8-bit spherical harmonics). Reads it into the records a trainer's PLY gives.
// Needs app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "splat/gaussian_cloud.h"

namespace ksplat
{

constexpr size_t headerSize = 4096;
constexpr size_t sectionHeaderSize = 1024;

// True when the first bytes look like a ".ksplat" header (the format has no magic number: its
// version, compression level and section counts must agree with each other and the size).
bool LooksLikeKsplat(const uint8_t* data, size_t size);

// Takes a whole file, kept as it is and decoded when records are read; name only names it in
// messages. Unknown versions and levels, sections that do not fit in the file, buckets that do not
// cover their splats and counts that disagree are refused with an Error (null).
std::shared_ptr<const GaussianDecoder> Open(std::vector<uint8_t>&& file, const std::string& name,
                                            size_t& count);

} // namespace ksplat
