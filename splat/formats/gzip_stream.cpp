/*
 * Turns gzip bytes, from a stream or straight from memory, into blocks that a reader takes through
 * underflow. Refill gives zlib its next input, inflate writes into output, and the part it filled
 * becomes the get area. The z_stream keeps unread input between calls, so one member may span many
 * blocks. Once problem is set, bytes already inflated are still handed out, and the next underflow
 * reports the end.
 */
#include "splat/formats/gzip_stream.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr size_t blockSize = 1 << 18;

} // namespace

GzipStreamBuffer::GzipStreamBuffer(std::istream& compressed) : source(&compressed)
{
    input.resize(blockSize);
    output.resize(blockSize);
    // 16 + MAX_WBITS: a gzip wrapper, not a raw zlib stream.
    started = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK;
    if (!started)
    {
        problem = "cannot start the gzip decoder";
    }
}

GzipStreamBuffer::GzipStreamBuffer(const uint8_t* data, size_t size) : memory(data), memoryLeft(size)
{
    // input stays empty here, as Refill points zlib straight at the caller's bytes.
    output.resize(blockSize);
    started = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK;
    if (!started)
    {
        problem = "cannot start the gzip decoder";
    }
}

GzipStreamBuffer::~GzipStreamBuffer()
{
    if (started)
    {
        inflateEnd(&stream);
    }
}

// More compressed bytes into the stream's input; false at the end of the source.
bool GzipStreamBuffer::Refill()
{
    if (memory)
    {
        // zlib counts in 32-bit units: at most 1 GiB at a time.
        const size_t step = std::min<size_t>(memoryLeft, 1u << 30);
        stream.next_in = const_cast<Bytef*>(memory);
        stream.avail_in = uInt(step);
        memory += step;
        memoryLeft -= step;
        return step > 0;
    }
    if (!source || !*source)
    {
        return false;
    }
    source->read(reinterpret_cast<char*>(input.data()), std::streamsize(input.size()));
    const size_t got = size_t(source->gcount());
    stream.next_in = input.data();
    stream.avail_in = uInt(got);
    return got > 0;
}

GzipStreamBuffer::int_type GzipStreamBuffer::underflow()
{
    if (gptr() < egptr())
    {
        return traits_type::to_int_type(*gptr());
    }
    if (!started || !problem.empty())
    {
        return traits_type::eof();
    }
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = uInt(output.size());
    // Goes round until at least one byte comes out: a gzip header or an empty member uses up input
    // without giving output, and an empty block would read as the end.
    while (stream.avail_out == output.size())
    {
        if (stream.avail_in == 0 && !Refill())
        {
            if (!finished)
            {
                endedEarly = produced > 0 || stream.total_in > 0;
                problem = produced == 0 && stream.total_in == 0
                              ? "the gzip stream is empty"
                              : "the gzip stream ends early, after " + std::to_string(produced) +
                                    " decompressed bytes";
            }
            break;
        }
        if (finished)
        {
            // Another member follows the one that ended; anything else after it is not read.
            if (stream.next_in[0] != 0x1f)
            {
                // With no input and no source left, later Refill calls fail while finished stays
                // true, so trailing padding ends the stream without a problem.
                stream.avail_in = 0;
                memoryLeft = 0;
                source = nullptr;
                break;
            }
            // Leaves next_in and avail_in alone, so the next member's bytes already loaded are
            // kept.
            inflateReset(&stream);
            finished = false;
        }
        // Z_BUF_ERROR only means that no progress was possible with the bytes at hand; the loop
        // then refills.
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
        {
            finished = true;
        }
        else if (status != Z_OK && status != Z_BUF_ERROR)
        {
            problem = std::string("corrupt gzip stream (") + (stream.msg ? stream.msg : "zlib error") + ")";
            break;
        }
    }
    const size_t got = output.size() - stream.avail_out;
    produced += got;
    setg(output.data(), output.data(), output.data() + got);
    return got > 0 ? traits_type::to_int_type(output[0]) : traits_type::eof();
}
