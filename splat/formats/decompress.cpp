/*
 * Turns one compressed stream into bytes and, the other way, packs bytes as a zstd frame or a gzip
 * stream. Decompress weighs the caller's need against the most the input could yield, and only
 * then hands over to the zlib loop or the zstd loop. Both loops start from a guessed buffer,
 * double it through Grow until the stream ends or the limit is met, and trim it to what was
 * produced. The calls share no state: each creates its own codec object and must release it on
 * every way out.
 */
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

using ull = unsigned long long;

// Deflate codes a 258-byte match in two bits at best.
constexpr uint64_t deflateMostRatio = 1032;
// A zstd block makes at most ZSTD_BLOCKSIZE_MAX bytes and takes at least four: a three-byte header
// and the one byte of a run.
constexpr uint64_t zstdSmallestBlock = 4;

// The first block: a guess from the compressed size, so that typical streams need one or two
// doublings, and never beyond what the caller accepts.
uint64_t FirstBlock(size_t compressedSize, uint64_t limit)
{
    // With a high limit, 10,000 compressed bytes start at the 65,536 floor and 100,000 start at
    // 400,000; a limit of 1,001 cuts either to 1,001.
    return std::min<uint64_t>(limit, std::max<uint64_t>(uint64_t(1) << 16, uint64_t(compressedSize) * 4));
}

// Makes room for more output; false when the limit is reached or memory runs out.
bool Grow(std::vector<uint8_t>& out, uint64_t limit, const std::string& name)
{
    const uint64_t current = out.size();
    // This false is silent and the one for lack of memory is logged; callers tell them apart by
    // whether their output is still below the limit.
    if (current >= limit)
    {
        return false;
    }
    // The last step is cut to the limit: with a limit of 100,000, a full buffer of 65,536 grows to
    // 100,000, not 131,072.
    const uint64_t next = std::min<uint64_t>(limit, std::max<uint64_t>(current * 2, 1 << 16));
    try
    {
        // Reserved first: a plain resize may take up to twice what it was asked for.
        out.reserve(size_t(next));
        out.resize(size_t(next));
    }
    catch (const std::bad_alloc&)
    {
        Log::Error("\"%s\": %llu decompressed bytes do not fit in memory\n", name.c_str(), ull(next));
        return false;
    }
    return true;
}

// False, after an Error, when the stream cannot hold what the caller needs.
bool CanHold(Codec codec, const uint8_t* data, size_t size, uint64_t needed, const std::string& name)
{
    // A need of 0 passes for any stream. For deflate, 100 input bytes give 100 * 1032 + 258 =
    // 103,458, so a need of 103,459 is refused here, before any output is allocated.
    const uint64_t most = MostOutput(codec, data, size);
    if (needed <= most)
    {
        return true;
    }
    // Equality means the bound came from the frame's own header, so the message can quote it as
    // fact rather than as an estimate.
    if (codec == Codec::Zstd && ZSTD_getFrameContentSize(data, size) == most)
    {
        Log::Error("\"%s\": %llu decompressed bytes are needed, the zstd frame holds %llu\n", name.c_str(),
                   ull(needed), ull(most));
    }
    else
    {
        Log::Error(
            "\"%s\": %llu decompressed bytes are needed, a %s stream of %llu bytes holds at most %llu\n",
            name.c_str(), ull(needed), CodecName(codec), ull(size), ull(most));
    }
    return false;
}

// One gzip or raw deflate stream, by zlib's window bits.
Result Inflate(Codec codec, const uint8_t* data, size_t size, uint64_t limit, const std::string& name,
               std::vector<uint8_t>& out)
{
    Result result;
    const char* kind = CodecName(codec);
    // The zeroed fields matter: null allocator hooks make zlib use its default ones.
    z_stream stream = {};
    // 16 + MAX_WBITS: a gzip wrapper; -MAX_WBITS: no wrapper at all.
    if (inflateInit2(&stream, codec == Codec::Gzip ? 16 + MAX_WBITS : -MAX_WBITS) != Z_OK)
    {
        Log::Error("\"%s\": cannot start the %s decoder\n", name.c_str(), kind);
        return result;
    }
    try
    {
        out.resize(size_t(FirstBlock(size, limit)));
    }
    catch (const std::bad_alloc&)
    {
        inflateEnd(&stream);
        Log::Error("\"%s\": no memory for the %s decoder\n", name.c_str(), kind);
        return result;
    }
    uint64_t produced = 0;
    uint64_t consumed = 0;
    int status = Z_OK;
    bool failed = false;
    while (status != Z_STREAM_END)
    {
        // Room is made before each call, so inflate gets a non-empty output window and a
        // Z_BUF_ERROR cannot come from a full buffer.
        if (produced == out.size() && !Grow(out, limit, name))
        {
            // Output short of the limit means that Grow ran out of memory; at the limit, the stop
            // is a normal one and ok stays true.
            failed = produced < limit;
            result.moreData = !failed;
            break;
        }
        // zlib counts in 32-bit units: feed and drain at most 1 GiB at a time.
        const uInt inChunk = uInt(std::min<uint64_t>(size - consumed, 1u << 30));
        const uInt outChunk = uInt(std::min<uint64_t>(out.size() - produced, 1u << 30));
        // The pointers are worked out afresh on each pass because Grow may have moved the buffer.
        stream.next_in = const_cast<Bytef*>(data + consumed);
        stream.avail_in = inChunk;
        stream.next_out = out.data() + produced;
        stream.avail_out = outChunk;
        status = inflate(&stream, Z_NO_FLUSH);
        consumed += inChunk - stream.avail_in;
        produced += outChunk - stream.avail_out;
        // Input that runs out is first consumed with Z_OK; the next call gets nothing, makes no
        // progress and returns Z_BUF_ERROR. With all input used and room left, that can only be a
        // truncated stream.
        if (status == Z_BUF_ERROR && consumed == size && produced < out.size())
        {
            Log::Error("\"%s\": the %s stream ends early, after %llu decompressed bytes\n", name.c_str(),
                       kind, ull(produced));
            failed = true;
            break;
        }
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        {
            Log::Error("\"%s\": corrupt %s stream (%s)\n", name.c_str(), kind,
                       stream.msg ? stream.msg : "zlib error");
            failed = true;
            break;
        }
    }
    inflateEnd(&stream);
    // Drops the unused tail of the buffer. After a failure, the bytes decoded so far stay in out,
    // so callers must look at ok.
    out.resize(size_t(produced));
    result.ok = !failed;
    result.complete = status == Z_STREAM_END;
    return result;
}

// Follows the same plan as Inflate, but the library keeps the positions in the two buffer structs.
// A status of 0 means that a frame is fully decoded and flushed, so decoding ends with the first
// frame.
Result Unzstd(const uint8_t* data, size_t size, uint64_t limit, const std::string& name,
              std::vector<uint8_t>& out)
{
    Result result;
    ZSTD_DStream* stream = ZSTD_createDStream();
    if (!stream)
    {
        Log::Error("\"%s\": cannot start the zstd decoder\n", name.c_str());
        return result;
    }
    try
    {
        out.resize(size_t(FirstBlock(size, limit)));
    }
    catch (const std::bad_alloc&)
    {
        ZSTD_freeDStream(stream);
        Log::Error("\"%s\": no memory for the zstd decoder\n", name.c_str());
        return result;
    }
    ZSTD_inBuffer in = {data, size, 0};
    ZSTD_outBuffer target = {out.data(), out.size(), 0};
    // Any non-zero value would do to enter the loop; 0 is the end mark.
    size_t status = 1;
    bool failed = false;
    while (status != 0)
    {
        if (target.pos == target.size)
        {
            if (!Grow(out, limit, name))
            {
                failed = target.pos < limit;
                result.moreData = !failed;
                break;
            }
            // Growing may move the storage, so the old pointer could dangle. pos is an offset and
            // stays valid.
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
        // Used-up input alone does not prove truncation, since the decoder may still hold output
        // to flush. Only a call that moves neither position, with room left in the target, does.
        if (status != 0 && in.pos == in.size && target.pos < target.size && in.pos == inBefore &&
            target.pos == outBefore)
        {
            Log::Error("\"%s\": the zstd stream ends early, after %llu decompressed bytes\n", name.c_str(),
                       ull(target.pos));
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

} // namespace

// Zstd leaves the switch for the final return, so every path yields a string. The strings are
// literals, which callers must not free.
const char* CodecName(Codec codec)
{
    switch (codec)
    {
    case Codec::Gzip:
        return "gzip";
    case Codec::Deflate:
        return "deflate";
    case Codec::Zstd:
        break;
    }
    return "zstd";
}

uint64_t MostOutput(Codec codec, const uint8_t* data, size_t size)
{
    if (codec != Codec::Zstd)
    {
        // The slack covers the first literals, which a match cannot yet copy.
        return uint64_t(size) * deflateMostRatio + 258;
    }
    const unsigned long long stated = ZSTD_getFrameContentSize(data, size);
    // Both sentinels are huge unsigned values; taken as sizes, they would let any need pass.
    if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != ZSTD_CONTENTSIZE_ERROR)
    {
        return stated;
    }
    // The added 1 covers a partial block: 10 bytes count as 10 / 4 + 1 = 3 blocks, or 393,216
    // bytes at 128 KiB each.
    return (uint64_t(size) / zstdSmallestBlock + 1) * ZSTD_BLOCKSIZE_MAX;
}

Result Decompress(Codec codec, const uint8_t* data, size_t size, Bounds bounds, const std::string& name,
                  std::vector<uint8_t>& out)
{
    // Cleared before the check, so a refused stream leaves out empty rather than holding earlier
    // data.
    out.clear();
    if (!CanHold(codec, data, size, bounds.needed, name))
    {
        return Result{};
    }
    // Keeps the limit from falling below the need when the caller fills in only needed.
    const uint64_t limit = std::max(bounds.limit, bounds.needed);
    return codec == Codec::Zstd ? Unzstd(data, size, limit, name, out)
                                : Inflate(codec, data, size, limit, name, out);
}

bool Zstd(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out)
{
    // Sized for the worst case, so one call is enough; the surplus is cut off afterwards.
    out.resize(ZSTD_compressBound(size));
    const size_t written = ZSTD_compress(out.data(), out.size(), data, size, level);
    // The return value is either a length or an error code, so it must be tested before it is used
    // as a size.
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
    // deflateBound depends on the settings chosen above, so it comes after deflateInit2. With room
    // for the worst case, a single Z_FINISH call can complete the stream, and any status but
    // Z_STREAM_END counts as failure.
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
