// Decompress: inflates one gzip or zstd stream into memory for the compact scene readers. The
// output grows only as real bytes come out of the stream and never past the size the caller
// expects, so a count taken from a file header cannot make it allocate more than the stream
// holds. Needs zlib and libzstd, and app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace decompress
{

// What one decompression produced. complete is true when the stream ended cleanly (checksum
// included); when it stopped at maxBytes with more output pending, moreData is true.
struct Result
{
    bool ok = false;
    bool complete = false;
    bool moreData = false;
};

// Decompresses a gzip stream into out, at most maxBytes. On a corrupt stream logs an Error
// naming the file and returns ok = false.
Result Gunzip(const uint8_t* data, size_t size, uint64_t maxBytes, const std::string& name,
              std::vector<uint8_t>& out);

// The same for one zstd frame.
Result Unzstd(const uint8_t* data, size_t size, uint64_t maxBytes, const std::string& name,
              std::vector<uint8_t>& out);

// Compresses bytes as one zstd frame; returns false (and logs) when the library fails.
bool Zstd(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out);

// Compresses bytes as one gzip stream.
bool Gzip(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

} // namespace decompress
