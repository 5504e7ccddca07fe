// The decompressor's bounds: a stream that cannot hold what the caller needs is refused before a
// byte is allocated, inflating never makes more than the limit, and exact, short and cut streams
// of each codec report what they hold.
#include <gtest/gtest.h>

#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "app/log.h"
#include "splat/formats/decompress.h"

namespace
{

using decompress::Bounds;
using decompress::Codec;

// Bytes that compress well but not to nothing: runs of zeros between short counters.
std::vector<uint8_t> Payload(size_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    for (size_t i = 0; i < size; i += 1000)
    {
        // The counter is one byte and wraps after 256 steps, so payloads above 256000 bytes repeat
        // their counters.
        bytes[i] = uint8_t(i / 1000);
    }
    return bytes;
}

// Compresses in a single call. The output buffer has the size deflateBound gives for these
// settings, so Z_FINISH can reach the end of the stream without being called again.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& in)
{
    z_stream stream = {};
    // Negative window bits make zlib write bare deflate data, without a header or a checksum
    // trailer.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&stream, uLong(in.size())));
    // zlib declares its input pointer without const by default, but deflate does not write through
    // it.
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = uInt(in.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// One zstd frame that does not state its content size, as a streaming writer leaves it.
std::vector<uint8_t> ZstdWithoutSize(const std::vector<uint8_t>& in)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // Must be set before compressing: ZSTD_compress2 knows the whole input size and would
    // otherwise state it in the frame header.
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
    const size_t written = ZSTD_compress2(context, out.data(), out.size(), in.data(), in.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(written));
    out.resize(written);
    return out;
}

// A compressed stream with its codec and a label for failure messages. The label is also compared
// as text in the refusal test to pick out the zstd stream that states its size, so the two strings
// must stay the same.
struct Stream
{
    const char* what;
    Codec codec;
    std::vector<uint8_t> bytes;
};

// The same payload in every form the tests cover. Zstd appears twice because a frame that states
// its size gives an exact bound, and one that does not gives only an upper limit.
std::vector<Stream> EveryCodec(const std::vector<uint8_t>& payload)
{
    std::vector<Stream> streams;
    std::vector<uint8_t> gzip, zstd;
    EXPECT_TRUE(decompress::Gzip(payload.data(), payload.size(), gzip));
    EXPECT_TRUE(decompress::Zstd(payload.data(), payload.size(), 3, zstd));
    streams.push_back({"gzip", Codec::Gzip, gzip});
    streams.push_back({"raw deflate", Codec::Deflate, RawDeflate(payload)});
    streams.push_back({"zstd stating its size", Codec::Zstd, zstd});
    streams.push_back({"zstd without its size", Codec::Zstd, ZstdWithoutSize(payload)});
    return streams;
}

// Lowers the log level to debug for each test and puts the old one back afterwards, so that checks
// for an empty log also cover minor messages.
class DecompressTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::DebugLevel);
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    // Decompresses the first length bytes of the stream and returns the log in logged. The length
    // is separate from the stream's own size so that a test can pass a cut stream.
    decompress::Result Run(const Stream& stream, size_t length, Bounds bounds, std::vector<uint8_t>& out,
                           std::string& logged)
    {
        // The log is read from standard output. Only one capture may be active at a time, so each
        // call ends its own before returning.
        testing::internal::CaptureStdout();
        const decompress::Result result =
            decompress::Decompress(stream.codec, stream.bytes.data(), length, bounds, "s.bin", out);
        logged = testing::internal::GetCapturedStdout();
        return result;
    }

    int savedLevel = 0;
};

TEST_F(DecompressTest, WhatAStreamCannotHoldIsRefusedBeforeAnythingIsAllocated)
{
    const std::vector<uint8_t> payload = Payload(1 << 20);
    for (const Stream& stream : EveryCodec(payload))
    {
        const uint64_t most = decompress::MostOutput(stream.codec, stream.bytes.data(), stream.bytes.size());
        EXPECT_GE(most, payload.size()) << stream.what;
        const bool stated = std::string(stream.what) == "zstd stating its size";
        if (stated)
        {
            EXPECT_EQ(most, payload.size());
        }
        std::vector<uint8_t> out;
        std::string logged;
        // One byte more than the stream could hold is the smallest request that has to be refused.
        const decompress::Result result =
            Run(stream, stream.bytes.size(), Bounds::Exactly(most + 1), out, logged);
        EXPECT_FALSE(result.ok) << stream.what;
        // Capacity rather than size, since a vector that was filled and then cleared would have
        // size 0 but still show its allocation.
        EXPECT_EQ(out.capacity(), 0u) << stream.what << ": nothing may be allocated for the refused count";
        const std::string needed =
            "\"s.bin\": " + std::to_string(most + 1) + " decompressed bytes are needed, ";
        const std::string holds = stated ? "the zstd frame holds " + std::to_string(most) + "\n"
                                         : std::string("a ") + decompress::CodecName(stream.codec) +
                                               " stream of " + std::to_string(stream.bytes.size()) +
                                               " bytes holds at most " + std::to_string(most) + "\n";
        // The whole log is compared, so the refusal must be this one line and nothing else.
        EXPECT_EQ(logged, "[ERROR] " + needed + holds) << stream.what;
    }
}

// The bound of deflate is its ratio: a stream of zeros comes close to it, and never passes it.
TEST_F(DecompressTest, DeflateNeverPassesItsRatioBound)
{
    // 64 MiB of zeros is about the best case for deflate, which cannot shrink data by much more
    // than 1000 to 1. The bound must be no smaller than this real size, or valid streams would be
    // refused, and less than twice it.
    const std::vector<uint8_t> zeros(64 << 20, 0);
    std::vector<uint8_t> gzip;
    ASSERT_TRUE(decompress::Gzip(zeros.data(), zeros.size(), gzip));
    const uint64_t most = decompress::MostOutput(Codec::Gzip, gzip.data(), gzip.size());
    EXPECT_GE(most, zeros.size());
    EXPECT_LT(most, 2 * zeros.size()) << "the bound should stay close to the best deflate can do";
}

TEST_F(DecompressTest, OutputStopsAtTheLimitAndTellsExactShortAndCutStreams)
{
    const std::vector<uint8_t> payload = Payload(300000);
    const uint64_t n = payload.size();
    for (const Stream& stream : EveryCodec(payload))
    {
        // Declared inside the loop because the lengths depend on the stream. Exactly(n - 100)
        // yields n - 99 bytes: one byte beyond the need is inflated, and that byte is how longer
        // data is noticed. AtMost(16) accepts a partial result and stops at 16.
        struct Case
        {
            const char* what;
            size_t length;
            Bounds bounds;
            bool ok, complete, moreData;
            uint64_t size;
            const char* message;
        } cases[] = {
            {"exact", stream.bytes.size(), Bounds::Exactly(n), true, true, false, n, ""},
            {"a header's worth", stream.bytes.size(), Bounds::AtMost(16), true, false, true, 16, ""},
            {"more than the stream needs", stream.bytes.size(), Bounds::Exactly(n - 100), true, false, true,
             n - 99, ""},
            {"cut in half", stream.bytes.size() / 2, Bounds::Exactly(n), false, false, false, 0,
             "ends early"},
        };
        for (const Case& c : cases)
        {
            const std::string what = std::string(stream.what) + ", " + c.what;
            std::vector<uint8_t> out;
            std::string logged;
            const decompress::Result result = Run(stream, c.length, c.bounds, out, logged);
            EXPECT_EQ(result.ok, c.ok) << what << "\n" << logged;
            // The buffer may reach the limit or 64 KiB, whichever is larger, so the 16-byte
            // request may still use a 64 KiB buffer.
            EXPECT_LE(out.capacity(), std::max(c.bounds.limit, uint64_t(1) << 16)) << what;
            if (!c.ok)
            {
                EXPECT_NE(logged.find(c.message), std::string::npos) << what << "\n" << logged;
                // After a failure only the message is checked; the output and the other flags are
                // not looked at.
                continue;
            }
            EXPECT_EQ(logged, "") << what;
            EXPECT_EQ(result.complete, c.complete) << what;
            EXPECT_EQ(result.moreData, c.moreData) << what;
            // ASSERT, because the comparison below reads as many bytes from the payload as out
            // holds.
            ASSERT_EQ(out.size(), c.size) << what;
            EXPECT_TRUE(std::equal(out.begin(), out.end(), payload.begin())) << what;
        }
    }
}

TEST_F(DecompressTest, CorruptStreamsNameTheirCodec)
{
    const std::vector<uint8_t> payload = Payload(50000);
    // Taken by value, since the bytes are damaged in place.
    for (Stream stream : EveryCodec(payload))
    {
        // Past the gzip header, inside the compressed blocks.
        for (size_t i = 12; i < stream.bytes.size() - 8; i += 3)
        {
            // XOR with a nonzero value changes every byte it touches. The loop stops 8 bytes
            // before the end, which in gzip is the checksum and length trailer, so the damage is
            // in the data itself.
            stream.bytes[i] ^= 0xa5;
        }
        std::vector<uint8_t> out;
        std::string logged;
        EXPECT_FALSE(Run(stream, stream.bytes.size(), Bounds::Exactly(payload.size()), out, logged).ok)
            << stream.what;
        // The wording differs by codec, so only the codec's name is required in the log.
        EXPECT_NE(logged.find(decompress::CodecName(stream.codec)), std::string::npos) << stream.what << "\n"
                                                                                       << logged;
    }
}

} // namespace
