#include "splat/formats/decompress.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <new>

#include "app/log.h"

namespace decompress
{
namespace
{

// The first block: a guess from the compressed size, so that typical streams need one or two
// doublings, and never beyond what the caller accepts.
uint64_t FirstBlock(size_t compressedSize, uint64_t maxBytes)
{
    return std::min<uint64_t>(maxBytes, std::max<uint64_t>(uint64_t(1) << 16, uint64_t(compressedSize) * 4));
}

// Makes room for more output; false when maxBytes is reached or memory runs out.
bool Grow(std::vector<uint8_t>& out, uint64_t maxBytes, const std::string& name)
{
    const uint64_t current = out.size();
    if (current >= maxBytes)
    {
        return false;
    }
    const uint64_t next = std::min<uint64_t>(maxBytes, std::max<uint64_t>(current * 2, 1 << 16));
    try
    {
        out.resize(size_t(next));
    }
    catch (const std::bad_alloc&)
    {
        Log::Error("\"%s\": %llu decompressed bytes do not fit in memory\n", name.c_str(),
                   (unsigned long long)next);
        return false;
    }
    return true;
}

} // namespace

Result Gunzip(const uint8_t* data, size_t size, uint64_t maxBytes, const std::string& name,
              std::vector<uint8_t>& out)
{
    Result result;
    out.clear();
    z_stream stream = {};
    // 16 + MAX_WBITS: a gzip wrapper, not a raw zlib stream.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
    {
        Log::Error("\"%s\": cannot start the gzip decoder\n", name.c_str());
        return result;
    }
    try
    {
        out.resize(size_t(FirstBlock(size, maxBytes)));
    }
    catch (const std::bad_alloc&)
    {
        inflateEnd(&stream);
        Log::Error("\"%s\": no memory for the gzip decoder\n", name.c_str());
        return result;
    }
    uint64_t produced = 0;
    uint64_t consumed = 0;
    int status = Z_OK;
    bool failed = false;
    while (status != Z_STREAM_END)
    {
        if (produced == out.size() && !Grow(out, maxBytes, name))
        {
            failed = produced < maxBytes;
            result.moreData = !failed;
            break;
        }
        // zlib counts in 32-bit units: feed and drain at most 1 GiB at a time.
        const uInt inChunk = uInt(std::min<uint64_t>(size - consumed, 1u << 30));
        const uInt outChunk = uInt(std::min<uint64_t>(out.size() - produced, 1u << 30));
        stream.next_in = const_cast<Bytef*>(data + consumed);
        stream.avail_in = inChunk;
        stream.next_out = out.data() + produced;
        stream.avail_out = outChunk;
        status = inflate(&stream, Z_NO_FLUSH);
        consumed += inChunk - stream.avail_in;
        produced += outChunk - stream.avail_out;
        if (status == Z_BUF_ERROR && consumed == size && produced < out.size())
        {
            Log::Error("\"%s\": the gzip stream ends early, after %llu decompressed bytes\n", name.c_str(),
                       (unsigned long long)produced);
            failed = true;
            break;
        }
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        {
            Log::Error("\"%s\": corrupt gzip stream (%s)\n", name.c_str(),
                       stream.msg ? stream.msg : "zlib error");
            failed = true;
            break;
        }
    }
    inflateEnd(&stream);
    out.resize(size_t(produced));
    result.ok = !failed;
    result.complete = status == Z_STREAM_END;
    return result;
}

Result Unzstd(const uint8_t* data, size_t size, uint64_t maxBytes, const std::string& name,
              std::vector<uint8_t>& out)
{
    Result result;
    out.clear();
    ZSTD_DStream* stream = ZSTD_createDStream();
    if (!stream)
    {
        Log::Error("\"%s\": cannot start the zstd decoder\n", name.c_str());
        return result;
    }
    try
    {
        out.resize(size_t(FirstBlock(size, maxBytes)));
    }
    catch (const std::bad_alloc&)
    {
        ZSTD_freeDStream(stream);
        Log::Error("\"%s\": no memory for the zstd decoder\n", name.c_str());
        return result;
    }
    ZSTD_inBuffer in = {data, size, 0};
    ZSTD_outBuffer target = {out.data(), out.size(), 0};
    size_t status = 1;
    bool failed = false;
    while (status != 0)
    {
        if (target.pos == target.size)
        {
            if (!Grow(out, maxBytes, name))
            {
                failed = target.pos < maxBytes;
                result.moreData = !failed;
                break;
            }
            target.dst = out.data();
            target.size = out.size();
        }
        const size_t inBefore = in.pos;
        const size_t outBefore = target.pos;
        status = ZSTD_decompressStream(stream, &target, &in);
        if (ZSTD_isError(status))
        {
            Log::Error("\"%s\": corrupt zstd stream (%s)\n", name.c_str(), ZSTD_getErrorName(status));
            failed = true;
            break;
        }
        if (status != 0 && in.pos == in.size && target.pos < target.size && in.pos == inBefore &&
            target.pos == outBefore)
        {
            Log::Error("\"%s\": the zstd stream ends early, after %llu decompressed bytes\n", name.c_str(),
                       (unsigned long long)target.pos);
            failed = true;
            break;
        }
    }
    ZSTD_freeDStream(stream);
    out.resize(target.pos);
    result.ok = !failed;
    result.complete = status == 0;
    return result;
}

bool Zstd(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out)
{
    out.resize(ZSTD_compressBound(size));
    const size_t written = ZSTD_compress(out.data(), out.size(), data, size, level);
    if (ZSTD_isError(written))
    {
        Log::Error("zstd compression failed (%s)\n", ZSTD_getErrorName(written));
        out.clear();
        return false;
    }
    out.resize(written);
    return true;
}

bool Gzip(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    z_stream stream = {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    {
        Log::Error("cannot start the gzip encoder\n");
        return false;
    }
    out.resize(deflateBound(&stream, uLong(size)) + 32);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
    {
        Log::Error("gzip compression failed\n");
        out.clear();
        return false;
    }
    return true;
}

} // namespace decompress
