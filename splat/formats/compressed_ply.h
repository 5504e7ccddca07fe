// The compressed PLY of the web editors: a binary little-endian PLY whose element "chunk" holds
// per-256-splat ranges and whose "vertex" element packs each splat into four 32-bit words, with
// an optional "sh" element of 8-bit coefficients. Reads it into the records a trainer's PLY gives.
// Its header goes through the PLY's strict reader (splat/formats/ply_header.h). Needs app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "splat/gaussian_cloud.h"

namespace compressedply
{

// True when the header (which must start at data) declares an element named "chunk".
bool HasChunkElement(const uint8_t* data, size_t size);

// Takes a whole file, kept as it is and decoded when records are read; name only names it in
// messages. A header without the expected elements and properties, counts the body cannot hold,
// or too few chunks for the splats are refused with an Error (null).
std::shared_ptr<const GaussianDecoder> Open(std::vector<uint8_t>&& file, const std::string& name,
                                            size_t& count);

// Encodes the records (SH bands up to shDegree, 0 to 3) as a compressed PLY, in Morton order of
// their positions so that each chunk's ranges are tight. Non-finite values are clamped into their
// chunk's range. antialiased: the scene was trained so, said in a comment as Brush says it.
std::vector<uint8_t> Write(const std::vector<GaussianRecord>& gaussians, int shDegree,
                           bool antialiased = false);

} // namespace compressedply
