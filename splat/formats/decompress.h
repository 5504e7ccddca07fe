// Decompress: inflates one gzip, raw deflate (a zip entry) or zstd stream into memory for the
// compact scene readers. Every call is bounded by what the caller asks for: a stream too small
// to hold the bytes it needs is refused before anything is inflated (deflate expands at most
// about 1032:1; a zstd frame states its content size, and without it its blocks bound it), and
// inflating stops at the caller's limit. So a count taken from a file header costs no more memory
// or time than the stream really holds. Needs zlib and libzstd, and app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace decompress
{

enum class Codec
{
    Gzip,
    // Raw deflate without a wrapper, as zip entries store it.
    Deflate,
    Zstd
};

const char* CodecName(Codec codec);

// What one call may produce: a stream that cannot hold `needed` bytes is refused up front, and
// no more than `limit` bytes come out (limit >= needed).
struct Bounds
{
    uint64_t needed = 0;
    uint64_t limit = 0;

    // n bytes, and one more to tell a stream with trailing data from an exact one.
    static Bounds Exactly(uint64_t n) { return {n, n + 1}; }
    // Whatever the stream holds up to n bytes, such as a header at its start.
    static Bounds AtMost(uint64_t n) { return {0, n}; }
};

// What one decompression produced. complete is true when the stream ended cleanly (checksum
// included); when it stopped at the limit with more output pending, moreData is true.
struct Result
{
    bool ok = false;
    bool complete = false;
    bool moreData = false;
};

// The most bytes the stream of size bytes can decompress to: for deflate its size times the
// format's largest ratio, for zstd the frame's stated content size, else what its blocks can hold.
uint64_t MostOutput(Codec codec, const uint8_t* data, size_t size);

// Decompresses the stream into out within bounds. A stream that cannot hold bounds.needed, a
// corrupt stream, and memory that runs out are logged as an Error naming the file (name) and
// give ok = false.
Result Decompress(Codec codec, const uint8_t* data, size_t size, Bounds bounds, const std::string& name,
                  std::vector<uint8_t>& out);

// Compresses bytes as one zstd frame; returns false (and logs) when the library fails.
bool Zstd(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out);

// Compresses bytes as one gzip stream.
bool Gzip(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

} // namespace decompress
