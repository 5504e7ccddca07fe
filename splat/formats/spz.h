// The ".spz" format: quantised attribute arrays per Gaussian, either inside one gzip stream
// (versions 2 and 3) or as separate zstd streams behind a plaintext header (version 4). Reads
// it into, and writes it from, the records a trainer's PLY gives, in the PLY's orientation.
// Needs splat/formats/decompress.h (zlib, libzstd) and app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "splat/gaussian_cloud.h"

namespace spz
{

constexpr uint32_t magic = 0x5053474e; // "NGSP"

// Takes a whole file, either container, and keeps its decompressed arrays, decoded when records
// are read; name only names it in messages. Unknown versions, SH degree 4, truncated or corrupt
// streams and counts that the data does not hold are refused with an Error (null).
std::shared_ptr<const GaussianDecoder> Open(std::vector<uint8_t>&& file, const std::string& name,
                                            size_t& count);

// Encodes the records as version 4 (zstd) or, for older readers, version 2 or 3 (gzip). The
// SH degree is the highest band with a non-zero coefficient; antialiased sets the flag of a scene
// trained with antialiasing.
bool Write(const std::vector<GaussianRecord>& gaussians, int version, std::vector<uint8_t>& out,
           bool antialiased = false);

} // namespace spz
