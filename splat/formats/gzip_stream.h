// GzipStreamBuffer: a gzip stream read as a std::streambuf, inflated a block at a time as the
// reader asks for bytes, so that a gzip-compressed PLY goes through the PLY reader as it is read
// from its file: it never holds more than its two fixed blocks, and the reader (which grows its
// body only as bytes arrive) bounds what is inflated. Concatenated gzip members read as one
// stream, as gunzip reads them. Needs zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include <zlib.h>

class GzipStreamBuffer : public std::streambuf
{
  public:
    // Inflates what compressed holds from its current position on.
    explicit GzipStreamBuffer(std::istream& compressed);
    // Inflates size bytes that stay valid while the buffer is in use.
    GzipStreamBuffer(const uint8_t* data, size_t size);
    ~GzipStreamBuffer() override;
    GzipStreamBuffer(const GzipStreamBuffer&) = delete;
    GzipStreamBuffer& operator=(const GzipStreamBuffer&) = delete;

    // Why the stream stopped before its end ("" while it is sound): corrupt data, a wrong
    // checksum, or compressed bytes that end inside the stream.
    const std::string& Problem() const { return problem; }
    // True when the compressed bytes ran out inside a member, the bytes before sound: what was
    // handed out is the start of the stream, its checksum unchecked.
    bool EndedEarly() const { return endedEarly; }
    // True once the last member ended cleanly, its checksum checked.
    bool Finished() const { return finished; }
    // Decompressed bytes handed out so far.
    uint64_t Produced() const { return produced; }

  protected:
    int_type underflow() override;

  private:
    bool Refill();

    std::istream* source = nullptr;
    const uint8_t* memory = nullptr;
    size_t memoryLeft = 0;
    z_stream stream = {};
    bool started = false;
    bool finished = false;
    bool endedEarly = false;
    std::string problem;
    uint64_t produced = 0;
    std::vector<uint8_t> input;
    std::vector<char> output;
};
