// The compact scene formats without the oracle: our writers and the test's compressed PLY
// encoder round-trip through the readers within each format's quantisation, files are told
// apart by content, and broken files of every kind end in a clear Error without a crash or an
// allocation from an unchecked count.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "splat/gaussian_cloud.h"
#include "splat/formats/compressed_ply.h"
#include "splat/formats/decompress.h"
#include "splat/formats/splat_file.h"
#include "splat/formats/splat_records.h"
#include "splat/formats/spz.h"
#include "test_paths.h"
#include "tests/splat/formats/formats_fixture.h"
#include "tests/splat/formats/sog_fixture.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

using formatsfixture::Tolerance;

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. The bytes
// come back as a string so that the tests can cut, patch and join them.
std::string SpzBytes(const std::vector<GaussianRecord>& records, int version)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(spz::Write(records, version, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// Each record takes 32 bytes and there is no header, so these bytes alone say nothing about their
// format.
std::string SplatBytes(const std::vector<GaussianRecord>& records)
{
    const std::vector<uint8_t> bytes = splatrecords::Write(records);
    return std::string(bytes.begin(), bytes.end());
}

// Imports bytes as a file of the given name; returns the result and what was logged.
bool Import(const std::string& bytes, const std::string& name, GaussianCloud& cloud, std::string& logged)
{
    // The level drops to Debug so that every message reaches the captured text, and is put back
    // before returning. Capturing starts and ends here, so a caller must not have a capture of its
    // own running: gtest allows one at a time.
    const int saved = Log::GetLevel();
    Log::SetLevel(Log::DebugLevel);
    testing::internal::CaptureStdout();
    const bool ok =
        ImportSplatScene(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name, cloud);
    // Replaces whatever the string held, so one string can serve several imports in a row.
    logged = testing::internal::GetCapturedStdout();
    Log::SetLevel(saved);
    return ok;
}

// One row of the round-trip table. write turns records and a degree into file bytes, and file is
// the name the import is told. reorders stands last with a default so that most rows can leave it
// out.
struct RoundTrip
{
    const char* name;
    std::string file;
    int shDegree;
    std::function<std::string(const std::vector<GaussianRecord>&, int)> write;
    Tolerance tolerance;
    // The format stores the splats in an order of its own.
    bool reorders = false;
};

// Compresses with the project's own gzip writer, so these cases test the writer and the reader
// together.
std::string Gzipped(const std::string& bytes)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(decompress::Gzip(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out));
    return std::string(out.begin(), out.end());
}

// Passing version 1 builds the layout without a version number; the default is the versioned one.
std::string SogArchive(const std::vector<GaussianRecord>& records, int degree, int version = 2)
{
    return sogfixture::Zip(sogfixture::Scene(records, {version, degree, ""}));
}

// The scene's files in a folder; the bytes of its meta.json, which names the folder's files.
std::string SogFolder(const std::string& folder, const std::vector<GaussianRecord>& records, int degree)
{
    // The folder has to be on disk before the import runs: only the bytes of meta.json are handed
    // over, and the reader has to find the images beside the path it is told.
    const sogfixture::Files files = sogfixture::Scene(records, {2, degree, ""});
    EXPECT_TRUE(sogfixture::WriteFolder(folder, files));
    return files.at("meta.json");
}

// Half a code step of each encoding, plus float rounding.
const Tolerance splatTolerance = {
    1e-6f, 0.5f / 255 / 0.2820948f + 1e-5f, 0.5f / 255 + 1e-6f, 2e-6f, 0.012f, 0.0f, 0.0f, false};
// The values stand in the field order of Tolerance, where colour comes before opacity. Positions
// have a step of 1/4096 and log scales one of 1/16, each halved. The SH bound of bands 2 and 3 is
// twice that of band 1, as they are stored more coarsely.
const Tolerance spzTolerance = {0.5f / 4096 + 1e-6f,
                                0.5f / 255 / 0.15f + 1e-5f,
                                0.5f / 255 + 1e-6f,
                                0.5f / 16 + 1e-6f,
                                0.003f,
                                4.0f / 128 + 1e-5f,
                                8.0f / 128 + 1e-5f,
                                true};
// Version 2 derives w from three 8-bit components, which loses most where w is small.
const Tolerance spz2Tolerance = {spzTolerance.position,
                                 spzTolerance.color,
                                 spzTolerance.opacity,
                                 spzTolerance.scale,
                                 0.1f,
                                 spzTolerance.band1,
                                 spzTolerance.bands23,
                                 true};
// One chunk spans the whole test scene: 10 units over 11 bits, 9 log units over 10 bits.
const Tolerance compressedTolerance = {10.0f / 1023 / 2 + 1e-5f, 0.012f,  0.5f / 255 + 1e-6f,
                                       9.0f / 1023 / 2 + 1e-5f,  0.0025f, 1.0f / 64 + 1e-5f,
                                       1.0f / 64 + 1e-5f,        true};

// Half a float's rounding of the values, after a PLY's exact copy.
const Tolerance exactTolerance = {1e-6f, 1e-6f, 1e-6f, 1e-6f, 1e-6f, 1e-6f, 1e-6f, true};
// A half float keeps 11 bits: a relative 2^-11 of linear scales (an absolute 2^-11 of their log),
// of rotation components and of SH; positions of 16-bit codes over a block of 24.
const Tolerance ksplatHalfTolerance = {24.0f / 65534 + 1e-5f,
                                       0.5f / 255 / 0.2820948f + 1e-5f,
                                       0.5f / 255 + 1e-6f,
                                       1.0f / 2048,
                                       0.001f,
                                       1.0f / 1024,
                                       1.0f / 1024,
                                       true};
// Level 2 differs from level 1 in its SH alone: one byte over -1..1 is a step of 2/255, so half a
// step is 1/255.
const Tolerance ksplatByteTolerance = {ksplatHalfTolerance.position, ksplatHalfTolerance.color,
                                       ksplatHalfTolerance.opacity,  ksplatHalfTolerance.scale,
                                       ksplatHalfTolerance.rotation, 1.0f / 255 + 1e-6f,
                                       1.0f / 255 + 1e-6f,           true};
// A position tolerance of 0 asks for the same float back, as level 0 stores positions untouched.
// Scales still pass through exp and log and rotations through normalising, hence 1e-6 there.
const Tolerance ksplatFloatTolerance = {
    0.0f, ksplatHalfTolerance.color, ksplatHalfTolerance.opacity, 1e-6f, 1e-6f, 1e-6f, 1e-6f, true};
// The fixture's SOG: 16-bit log-transformed positions over -5..5 (at most e^1.8 times a step of
// 3.6 / 65535), 256-step codebooks over the scales' 9 and the colours' 3 log units, 8-bit rotation
// components, 8-bit SH over -1..1.
const Tolerance sogTolerance = {2e-4f,  3.0f / 255 / 2 + 1e-5f, 0.5f / 255 + 1e-6f, 9.0f / 255 / 2 + 1e-5f,
                                0.006f, 1.0f / 255 + 1e-6f,     1.0f / 255 + 1e-6f, true};

// The unversioned layout keeps the opacity's logit over its range (-4..4) in 8 bits.
const Tolerance sogUnversionedTolerance = {
    sogTolerance.position, sogTolerance.color, 8.0f / 255 / 2 / 4 + 1e-5f, sogTolerance.scale,
    sogTolerance.rotation, sogTolerance.band1, sogTolerance.bands23,       true};

// Each row encodes random records, imports the bytes under the row's file name and compares the
// cloud with the input. Adding a format means adding a row with a tolerance derived from its step
// sizes.
TEST(SplatFormats, EveryWriterRoundTripsThroughTheReaderWithinItsQuantisation)
{
    // Used twice: the SOG folder row writes its images here and gives the import a meta.json path
    // in the same folder. The two must agree for the images to be found.
    const std::string sogFolder = testpaths::ScratchDir("sog_folder");
    const RoundTrip cases[] = {
        {".splat", "scene.splat", 0, [](const auto& r, int) { return SplatBytes(r); }, splatTolerance},
        {".splat drops SH", "scene.splat", 3, [](const auto& r, int) { return SplatBytes(r); },
         splatTolerance},
        {".spz v4 degree 0", "scene.spz", 0, [](const auto& r, int) { return SpzBytes(r, 4); }, spzTolerance},
        {".spz v4 degree 1", "scene.spz", 1, [](const auto& r, int) { return SpzBytes(r, 4); }, spzTolerance},
        {".spz v4 degree 3", "scene.spz", 3, [](const auto& r, int) { return SpzBytes(r, 4); }, spzTolerance},
        {".spz v3 degree 2", "scene.spz", 2, [](const auto& r, int) { return SpzBytes(r, 3); }, spzTolerance},
        {".spz v2 degree 3", "scene.spz", 3, [](const auto& r, int) { return SpzBytes(r, 2); },
         spz2Tolerance},
        {"compressed PLY degree 0", "scene.ply", 0,
         [](const auto& r, int d) { return formatsfixture::CompressedPly(r, d); }, compressedTolerance},
        {"compressed PLY degree 3, 3 chunks", "scene.compressed.ply", 3,
         [](const auto& r, int d) { return formatsfixture::CompressedPly(r, d); }, compressedTolerance},
        {"compressed PLY without colour range", "x.ply", 1,
         [](const auto& r, int d) { return formatsfixture::CompressedPly(r, d, false); },
         compressedTolerance},
        {"compressed PLY of the converter, degree 2", "x.compressed.ply", 2,
         [](const auto& r, int d)
         {
             // The project's converter sorts the splats in its own way, so this row sets reorders
             // and the originals are matched by position before the comparison.
             const std::vector<uint8_t> bytes = compressedply::Write(r, d);
             return std::string(bytes.begin(), bytes.end());
         },
         compressedTolerance, true},
        {".ply.gz degree 3", "scene.ply.gz", 3,
         [](const auto& r, int d) { return Gzipped(formatsfixture::FloatPly(r, d)); }, exactTolerance},
        {"gzip-compressed compressed PLY", "scene.compressed.ply.gz", 1,
         [](const auto& r, int d) { return Gzipped(formatsfixture::CompressedPly(r, d)); },
         compressedTolerance},
        {".ksplat level 0 degree 2", "scene.ksplat", 2,
         [](const auto& r, int d) { return formatsfixture::Ksplat(r, 0, d); }, ksplatFloatTolerance},
        {".ksplat level 1 degree 1, 3 buckets", "scene.ksplat", 1,
         [](const auto& r, int d) { return formatsfixture::Ksplat(r, 1, d); }, ksplatHalfTolerance},
        {".ksplat level 2 degree 3", "x.bin", 3,
         [](const auto& r, int d) { return formatsfixture::Ksplat(r, 2, d); }, ksplatByteTolerance},
        {".sog archive degree 0", "scene.sog", 0, [](const auto& r, int d) { return SogArchive(r, d); },
         sogTolerance},
        {".sog archive degree 3", "scene.sog", 3, [](const auto& r, int d) { return SogArchive(r, d); },
         sogTolerance},
        {".sog archive, deflated, degree 2", "scene.sog", 2,
         [](const auto& r, int d) {
             // The second argument of Zip asks for deflated entries; the rows that go through
             // SogArchive leave it out.
             return sogfixture::Zip(sogfixture::Scene(r, {2, d, ""}), true);
         },
         sogTolerance},
        {".sog archive of the unversioned layout, degree 2", "scene.sog", 2,
         [](const auto& r, int d) { return SogArchive(r, d, 1); }, sogUnversionedTolerance},
        {"SOG folder degree 1", sogFolder + "/meta.json", 1,
         [&](const auto& r, int d) { return SogFolder(sogFolder, r, d); }, sogTolerance},
    };
    for (const RoundTrip& c : cases)
    {
        // The row's name chooses the size: "chunks" or "buckets" in it gives 700 records, two full
        // groups of 256 and one of 188, so that group borders and a partly filled last group are
        // crossed. Other rows use 97. Renaming a row can therefore change what it covers.
        const bool many = std::string(c.name).find("chunks") != std::string::npos ||
                          std::string(c.name).find("buckets") != std::string::npos;
        const std::vector<GaussianRecord> records =
            formatsfixture::RandomRecords(many ? 700 : 97, c.shDegree, 7);
        GaussianCloud cloud;
        std::string logged;
        // The writer runs while the arguments are evaluated, before Import starts capturing, so
        // logged holds the reader's messages and not the writer's. A failed import ends the test,
        // as there would be nothing to compare.
        ASSERT_TRUE(Import(c.write(records, c.shDegree), c.file, cloud, logged)) << c.name << "\n" << logged;
        // A successful return is not enough: a reader that logs an Error and still returns true
        // fails here.
        EXPECT_EQ(logged.find("[ERROR]"), std::string::npos) << c.name << "\n" << logged;
        const std::vector<GaussianRecord>& decoded = cloud.GetGaussians();
        formatsfixture::ExpectClose(c.reorders ? formatsfixture::InDecodedOrder(records, decoded) : records,
                                    decoded, c.tolerance, c.name);
        // ".splat" records keep no SH; the others keep the degree written.
        EXPECT_EQ(cloud.GetShDegree(), c.file == "scene.splat" ? 0 : c.shDegree) << c.name;
    }
}

// Calls the detection directly, without decoding. Most rows pair a format with a misleading name
// to show that the content wins. Headerless .splat records are the exception: the same bytes are
// Splat under ".splat" in either case, but Unknown under ".bin".
TEST(SplatFormats, TheContentDecidesTheFormatAndTheNameOnlyForHeaderlessRecords)
{
    // Three records are enough here, since the decision is made from the start of the data and the
    // name.
    const std::vector<GaussianRecord> records = formatsfixture::RandomRecords(3, 1, 3);
    const std::string ply = scenegen::BuildPly({{"x", "float", {1, 2, 3}}});
    // Some rows hold incomplete files on purpose. "plyx" is taken for a PLY although its name ends
    // in .splat, and the first 100 bytes of a .ksplat are recognised although its header takes
    // 4096. Whether such a file can be read is left to the reader.
    struct Case
    {
        std::string bytes;
        const char* name;
        SplatFormat format;
    } cases[] = {
        {ply, "scene.spz", SplatFormat::Ply},
        {formatsfixture::CompressedPly(records, 1), "scene.ply", SplatFormat::CompressedPly},
        {formatsfixture::CompressedPly(records, 0), "scene.splat", SplatFormat::CompressedPly},
        {SpzBytes(records, 4), "scene.ply", SplatFormat::Spz},
        {SpzBytes(records, 3), "scene", SplatFormat::Spz},
        {SplatBytes(records), "scene.splat", SplatFormat::Splat},
        {SplatBytes(records), "SCENE.SPLAT", SplatFormat::Splat},
        {SplatBytes(records), "scene.bin", SplatFormat::Unknown},
        {"plyx", "a.splat", SplatFormat::Ply},
        {"", "empty", SplatFormat::Unknown},
        {Gzipped(ply), "scene.spz", SplatFormat::GzipPly},
        {Gzipped(formatsfixture::CompressedPly(records, 0)), "scene.ply.gz", SplatFormat::GzipCompressedPly},
        {Gzipped("some text"), "scene.ply.gz", SplatFormat::Unknown},
        {formatsfixture::Ksplat(records, 1, 1), "scene.ply", SplatFormat::Ksplat},
        {formatsfixture::Ksplat(records, 0, 0).substr(0, 100), "scene.ksplat", SplatFormat::Ksplat},
        // Its level is the reader's to refuse, naming it.
        {[&]
         {
             std::string b = formatsfixture::Ksplat(records, 2, 1);
             // Byte 20 is the low byte of the compression level. The detection must not look at
             // it, or the user would be told of an unknown file instead of an unsupported level.
             b[20] = 3;
             return b;
         }(),
         "scene.bin", SplatFormat::Ksplat},
        {SogArchive(records, 0), "scene.zip", SplatFormat::SogArchive},
        {sogfixture::Scene(records, {2, 0, ""}).at("meta.json"), "x.json", SplatFormat::SogMeta},
        {" \n{\"version\":1,\"lodLevels\":2}", "lod-meta.json", SplatFormat::StreamedSog},
        {"{\"asset\":{\"version\":\"2.0\"},\"buffers\":[]}", "scene.gltf", SplatFormat::Unknown},
    };
    for (const Case& c : cases)
    {
        // The name is passed beside the bytes, and nothing is read from disk.
        EXPECT_EQ(DetectSplatFormat(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.name),
                  c.format)
            << c.name << " expected " << SplatFormatName(c.format);
    }
}

// Overwrites bytes in place and never makes the string longer, so at + sizeof(T) must lie within
// it. memcpy is used because the offset need not be aligned for T. Callers name T to fix the width
// of the field.
template <typename T> void Poke(std::string& bytes, size_t at, T value)
{
    std::memcpy(&bytes[at], &value, sizeof(T));
}

// The counterpart of Poke for four bytes, used to follow the directory offset in a zip. The four
// bytes must exist.
uint32_t Load32(const std::string& bytes, size_t at)
{
    uint32_t value;
    std::memcpy(&value, &bytes[at], 4);
    return value;
}

// Changes the first occurrence. If the fixture's header text ever changes and the pattern is gone,
// the expectation fails and names it, so a case cannot go on quietly with an intact file.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each row damages one thing in a well-formed file and names a piece of the message it must cause.
// Checking the message matters: a file refused for some other reason would otherwise pass while
// the intended check goes untested.
TEST(SplatFormats, BrokenFilesEndInAClearErrorWithoutAllocatingFromTheirCounts)
{
    // With 40 records there is one chunk in the compressed PLY and one partly filled bucket in the
    // .ksplat. Several messages quote that 40, so changing the count means changing those texts.
    const std::vector<GaussianRecord> records = formatsfixture::RandomRecords(40, 3, 11);
    const std::string v4 = SpzBytes(records, 4);
    const std::string v3 = SpzBytes(records, 3);
    const std::string compressed = formatsfixture::CompressedPly(records, 3);
    // 32 bytes of header and six table entries of 16 bytes put the first stream at byte 128. There
    // are six streams because the records have degree 3.
    const size_t stream0 = 32 + 6 * 16; // the first zstd stream, right after the table
    // Despite the name these are gzip bytes. The degree 3 records are written at degree 1, which
    // keeps the first three coefficients of each channel.
    const std::string ply = Gzipped(formatsfixture::FloatPly(records, 1));
    const std::string ksplat = formatsfixture::Ksplat(records, 1, 1);
    const std::string sog = SogArchive(records, 0);
    // The fixture's archive with meta.json changed.
    auto SogWithMeta = [&](std::function<void(nlohmann::json&)> change, int degree = 0)
    {
        // Rebuilds the scene, edits its parsed meta.json and zips everything again, so the archive
        // is consistent and the images are untouched. What the reader then refuses is the
        // contradiction between the metadata and the images, or the metadata itself.
        sogfixture::Files files = sogfixture::Scene(records, {2, degree, ""});
        nlohmann::json meta = nlohmann::json::parse(files["meta.json"]);
        change(meta);
        files["meta.json"] = meta.dump();
        return sogfixture::Zip(files);
    };
    // bytes is a function, so each file is built when its row is reached and the large ones are
    // not all held at once. what identifies the row in a failure, name is the file name given to
    // the import, and message is a substring of the log.
    struct Case
    {
        const char* what;
        std::function<std::string()> bytes;
        const char* name;
        const char* message;
    } cases[] = {
        {"spz version 1",
         [&]
         {
             auto b = v4;
             // In the .spz header the version is the word at byte 4. Versions 1 and 5 lie just
             // outside the 2 to 4 that the round trips cover.
             Poke<uint32_t>(b, 4, 1);
             return b;
         },
         "a.spz", "has version 1"},
        {"spz version 5",
         [&]
         {
             auto b = v4;
             Poke<uint32_t>(b, 4, 5);
             return b;
         },
         "a.spz", "has version 5"},
        {"spz SH degree 4",
         [&]
         {
             auto b = v4;
             // Byte 12 holds the SH degree; 4 is the first value above the highest degree that a
             // record can hold.
             b[12] = 4;
             return b;
         },
         "a.spz", "SH degree 4"},
        {"spz count beyond the table",
         [&]
         {
             auto b = v4;
             // Raises the splat count at byte 8 and leaves the table alone, so the size that
             // stream 0 declares no longer fits the count.
             Poke<uint32_t>(b, 8, 0xffffffffu);
             return b;
         },
         "a.spz", "stream 0 declares"},
        {"spz count and table beyond the data",
         [&]
         {
             auto b = v4;
             Poke<uint32_t>(b, 8, 0xffffffffu);
             // Raises the count and the decompressed size of stream 0 together, so the header and
             // the table agree and the frame itself has to contradict them. At 9 bytes a splat, 9
             // * 4294967295 = 38654705655 are needed, while the frame holds 9 * 40 = 360.
             Poke<uint64_t>(b, 32 + 8, 9ull * 0xffffffffu);
             return b;
         },
         "a.spz", "38654705655 decompressed bytes are needed, the zstd frame holds 360"},
        {"spz stream table outside",
         [&]
         {
             auto b = v4;
             // The word at byte 16 is the offset of the stream table, here moved far past the end
             // of the file.
             Poke<uint32_t>(b, 16, 0x7fffffff);
             return b;
         },
         "a.spz", "stream table"},
        {"spz too few streams",
         [&]
         {
             auto b = v4;
             // Byte 15 is the number of streams. Degree 3 data has six, so five is one too few.
             b[15] = 5;
             return b;
         },
         "a.spz", "has 5 streams"},
        {"spz stream sizes beyond the file",
         [&]
         {
             auto b = v4;
             // The sixth table entry starts at 32 + 16 * 5 = 112, and its first eight bytes are
             // the compressed size. A value of 2^40 runs past the end of the file.
             Poke<uint64_t>(b, 32 + 16 * 5, 1ull << 40);
             return b;
         },
         "a.spz", "is truncated"},
        {"spz corrupt zstd frame",
         [&]
         {
             auto b = v4;
             // Damages the first byte of the frame, which belongs to the zstd signature, while the
             // table and all sizes stay right.
             b[stream0] ^= 0x55;
             return b;
         },
         "a.spz", "corrupt zstd"},
        {"spz cut inside the streams", [&] { return v4.substr(0, v4.size() - 20); }, "a.spz", "truncated"},
        {"spz gzip count beyond the data",
         [&]
         {
             // Rewritten through the writer's own container: the same arrays under a huge count.
             std::vector<uint8_t> head(16, 0);
             // Three header words, then four zero bytes, make a degree 0 header with no splats
             // behind it. At 20 bytes a splat, 20 * 4294967280 + 16 = 85899345616 bytes are
             // needed. The message also quotes the 35 bytes that these 16 compress to, so a change
             // in the gzip output shows up here.
             const uint32_t header[3] = {spz::magic, 3, 0xfffffff0u};
             std::memcpy(head.data(), header, 12);
             std::vector<uint8_t> out;
             EXPECT_TRUE(decompress::Gzip(head.data(), head.size(), out));
             return std::string(out.begin(), out.end());
         },
         "a.spz", "85899345616 decompressed bytes are needed, a gzip stream of 35 bytes holds at most"},
        {"spz gzip cut", [&] { return v3.substr(0, v3.size() / 2); }, "a.spz", "gzip stream ends early"},
        {"spz gzip corrupt",
         [&]
         {
             auto b = v3;
             // A gzip stream ends with four checksum bytes and four size bytes, so this hits the
             // third byte of the checksum. The data inflates normally and the comparison at the
             // end has to catch it.
             b[b.size() - 6] ^= 0x5a;
             return b;
         },
         "a.spz", "gzip"},
        {"gzip of something else",
         [&]
         {
             const std::string text = "no splats in here, only some text";
             std::vector<uint8_t> out;
             // The gzip stream itself is intact, so the refusal has to come from looking at what
             // it inflates to.
             EXPECT_TRUE(decompress::Gzip(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out));
             return std::string(out.begin(), out.end());
         },
         "a.spz", "a gzip stream that holds neither a PLY nor a .spz"},
        {".splat not whole records", [&] { return SplatBytes(records).substr(0, 33); }, "a.splat",
         "no whole number of 32-byte records"},
        {".splat empty", [&] { return std::string(); }, "a.splat", "is empty"},
        {"compressed PLY huge vertex count",
         [&] { return Replace(compressed, "element vertex 40", "element vertex 4000000000000"); }, "a.ply",
         "is truncated: 4000000000000 vertex rows"},
        {"compressed PLY huge chunk count",
         [&] { return Replace(compressed, "element chunk 1", "element chunk 18446744073709551615"); },
         "a.ply", "chunk rows"},
        // The header goes through the PLY's strict reader: no lenient number parsing, no CRLF.
        {"compressed PLY hexadecimal count",
         [&] { return Replace(compressed, "element vertex 40\n", "element vertex 0x0BB8\n"); }, "a.ply",
         "element count is not a decimal number: \"element vertex 0x0BB8\""},
        {"compressed PLY negative zero count",
         [&] { return Replace(compressed, "element vertex 40\n", "element vertex -0\n"); }, "a.ply",
         "element count is not a decimal number: \"element vertex -0\""},
        {"compressed PLY count with letters",
         [&] { return Replace(compressed, "element vertex 40\n", "element vertex 3000abc\n"); }, "a.ply",
         "element count is not a decimal number: \"element vertex 3000abc\""},
        {"compressed PLY with CRLF line ends",
         [&]
         {
             // The 11 is the length of "end_header\n", so the cut falls exactly between the text
             // and the binary body.
             const size_t end = compressed.find("end_header\n") + 11;
             std::string header = compressed.substr(0, end), crlf;
             for (char ch : header)
             {
                 // Line ends are changed in the header alone. The body may contain bytes of value
                 // 10 as well, and altering those would break the data instead of the line ends.
                 crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
             }
             return crlf + compressed.substr(end);
         },
         "a.ply", "header lines end in CRLF"},
        {"compressed PLY list property",
         [&] {
             // Rows of an element with a list have no fixed size, so such a property must be
             // refused before offsets are computed from it.
             return Replace(compressed, "property uint packed_color",
                            "property list uchar uint packed_color");
         },
         "a.ply", "element \"vertex\" has the variable-length list property \"packed_color\""},
        {"compressed PLY without enough chunks",
         [&] { return Replace(compressed, "element chunk 1\n", "element chunk 0\n"); }, "a.ply",
         "0 chunks cannot cover 40 splats"},
        {"compressed PLY missing packed_color",
         [&] { return Replace(compressed, "property uint packed_color", "property uint packed_colour"); },
         "a.ply", "packed_color is missing"},
        {"compressed PLY chunk range of another type",
         [&] { return Replace(compressed, "property float max_z", "property int max_z"); }, "a.ply",
         "max_z is missing or not a float"},
        {"compressed PLY sh of another length",
         [&] { return Replace(compressed, "property uchar f_rest_44\n", ""); }, "a.ply",
         "the sh element needs"},
        // Without its end_header line nothing marks it as compressed: the PLY reader refuses it.
        {"compressed PLY without end_header", [&] { return compressed.substr(0, 300); }, "a.ply",
         "Error parsing ply file"},
        {"compressed PLY body cut", [&] { return compressed.substr(0, compressed.size() - 1); }, "a.ply",
         "truncated"},
        {"unknown bytes", [&] { return std::string(64, 'x'); }, "a.bin", "is no scene file"},
        {".ply.gz corrupt",
         [&]
         {
             auto b = ply;
             // Flips a bit in the second checksum byte, seven from the end. In contrast to a
             // stream cut short, which keeps its splats, a wrong checksum refuses the whole file.
             b[b.size() - 7] ^= 0x40;
             return b;
         },
         "a.ply.gz", "gzip-compressed PLY file \"a.ply.gz\": "},
        {".ply.gz with a broken PLY inside", [&] { return Gzipped("ply\nformat ascii 1.0\n"); }, "a.ply.gz",
         "only binary_little_endian supported"},
        {".ksplat version 1.0",
         [&]
         {
             auto b = ksplat;
             // Byte 0 is the major version. The minor version in byte 1 stays 1, so the message
             // speaks of 1.1.
             b[0] = 1;
             return b;
         },
         "a.ksplat", "has version 1.1"},
        {".ksplat level 3",
         [&]
         {
             auto b = ksplat;
             // The level is the 16-bit value at byte 20; the fixture writes 0, 1 and 2.
             Poke<uint16_t>(b, 20, 3);
             return b;
         },
         "a.ksplat", "compression level 3"},
        {".ksplat section headers beyond the file",
         [&]
         {
             auto b = ksplat;
             // The word at byte 4 counts the sections. At 1024 bytes each, 100000 headers would
             // take 102400000 bytes, far more than the file has.
             Poke<uint32_t>(b, 4, 100000);
             return b;
         },
         "a.ksplat", "100000 section headers do not fit"},
        {".ksplat splats beyond the file",
         [&]
         {
             auto b = ksplat;
             // Both counts in the section header and the total in the file header are raised
             // together. With one left at 40, the reader could stop at the disagreement and never
             // compare the size with the file.
             Poke<uint32_t>(b, 4096 + 4, 4000000);
             Poke<uint32_t>(b, 4096, 4000000);
             Poke<uint32_t>(b, 16, 4000000);
             return b;
         },
         "a.ksplat", "is truncated: section 0 needs"},
        {".ksplat buckets that do not cover the splats",
         [&]
         {
             auto b = ksplat;
             Poke<uint32_t>(b, 4096 + 36, 0); // no partly filled bucket for the last 40 of 40
             return b;
         },
         "a.ksplat", "the buckets of section 0 do not cover its 40 splats"},
        {".ksplat count unlike its sections",
         [&]
         {
             auto b = ksplat;
             // The reverse of the row on splats beyond the file: the section is right and the
             // total in the file header is off by one.
             Poke<uint32_t>(b, 16, 41);
             return b;
         },
         "a.ksplat", "its sections hold 40 splats, its header says 41"},
        {".ksplat cut", [&] { return ksplat.substr(0, ksplat.size() - 1); }, "a.ksplat", "is truncated"},
        {"zip without meta.json",
         [&]
         {
             sogfixture::Files files = sogfixture::Scene(records, {2, 0, ""});
             // The images remain, so the archive is a valid zip that lacks just the entry the
             // reader starts from.
             files.erase("meta.json");
             return sogfixture::Zip(files);
         },
         "a.sog", "is no \".sog\" archive: it has no meta.json"},
        {"zip cut before its directory", [&] { return sog.substr(0, sog.size() / 2); }, "a.sog",
         "its end record is missing"},
        {"zip directory outside",
         [&]
         {
             auto b = sog;
             // The end record of a zip without a comment is 22 bytes long and keeps the
             // directory's offset at byte 16, which is 6 bytes from the end of the file. The other
             // rows read the offset from the same place.
             Poke<uint32_t>(b, b.size() - 6, 0x7fffff00);
             return b;
         },
         "a.sog", "lies outside it"},
        {"zip entry of a wrong checksum",
         [&]
         {
             auto b = sog;
             b[60] ^= 0x01; // inside the first entry, means_l.webp, after its 42-byte header
             return b;
         },
         "a.sog", "is corrupt (wrong checksum)"},
        {"zip entry of another method",
         [&]
         {
             auto b = sog;
             const size_t directory = Load32(b, b.size() - 6);
             // In a directory entry the flags are at byte 8, the method at 10 and the uncompressed
             // size at 24. The directory starts with the first entry, means_l.webp, so that is the
             // entry changed here.
             Poke<uint16_t>(b, directory + 10, 12);
             return b;
         },
         "a.sog", "compression method 12"},
        {"deflated zip entry larger than its directory says",
         [&]
         {
             auto b = sogfixture::Zip(sogfixture::Scene(records, {2, 0, ""}), true);
             const size_t directory = Load32(b, b.size() - 6);
             // Understates the size by one, so the entry inflates to one byte more than the
             // directory allows. The message must name the entry.
             Poke<uint32_t>(b, directory + 24, Load32(b, directory + 24) - 1);
             return b;
         },
         "a.sog", "means_l.webp"},
        {"deflated image entry far larger than the count's images take",
         [&]
         {
             // A few kilobytes inflating to 24 MiB: refused by its stated size before it is inflated.
             sogfixture::Files files = sogfixture::Scene(records, {2, 0, ""});
             // Adds 25165824 zeros, which deflate to very little. The expected "25166" is the
             // start of the total, and holds while the fixture's own image is between 176 and 1175
             // bytes long.
             files["quats.webp"] += std::string(size_t(24) << 20, '\0');
             return sogfixture::Zip(files, true);
         },
         "a.sog", "entry \"quats.webp\" holds 25166"},
        {"encrypted zip entry",
         [&]
         {
             auto b = sog;
             const size_t directory = Load32(b, b.size() - 6);
             // Bit 0 of the flags marks an encrypted entry. The data is not actually encrypted;
             // the flag alone has to stop the reader.
             Poke<uint16_t>(b, directory + 8, 0x9);
             return b;
         },
         "a.sog", "is encrypted"},
        {"SOG version 3", [&] { return SogWithMeta([](nlohmann::json& m) { m["version"] = 3; }); }, "a.sog",
         "its version is 3"},
        {"SOG without means", [&] { return SogWithMeta([](nlohmann::json& m) { m.erase("means"); }); },
         "a.sog", "\"means\" needs"},
        {"SOG codebook too short",
         [&] { return SogWithMeta([](nlohmann::json& m) { m["scales"]["codebook"].erase(0); }); }, "a.sog",
         "need a codebook of 256 numbers"},
        {"SOG count beyond its images",
         [&] { return SogWithMeta([](nlohmann::json& m) { m["count"] = 1000; }); }, "a.sog",
         "the scene needs 1000 to"},
        {"SOG huge count",
         [&] { return SogWithMeta([](nlohmann::json& m) { m["count"] = 4000000000000ull; }); }, "a.sog",
         "the scene needs 4000000000000 to"},
        {"SOG without splats", [&] { return SogWithMeta([](nlohmann::json& m) { m["count"] = 0; }); },
         "a.sog", "holds no splats"},
        {"SOG meta.json no JSON",
         [&]
         {
             sogfixture::Files files = sogfixture::Scene(records, {2, 0, ""});
             // The text stops after a comma, so it starts like a SOG's metadata but cannot be
             // parsed.
             files["meta.json"] = "{\"version\": 2,";
             return sogfixture::Zip(files);
         },
         "a.sog", "is no valid JSON"},
        {"SOG image that is no WebP",
         [&]
         {
             sogfixture::Files files = sogfixture::Scene(records, {2, 0, ""});
             // The signature is that of a WebP, but what follows is no image, so looking at the
             // first bytes is not enough to accept it.
             files["quats.webp"] = "RIFF0000WEBPnothing";
             return sogfixture::Zip(files);
         },
         "a.sog", "quats.webp\" is no WebP image"},
        {"SOG palette of the wrong width",
         [&] { return SogWithMeta([](nlohmann::json& m) { m["shN"]["bands"] = 2; }, 3); }, "a.sog",
         "a palette of 2 SH bands is 512"},
    };
    for (const Case& c : cases)
    {
        GaussianCloud cloud;
        // Two records stand in the cloud before the import. If a reader cleared or partly filled
        // the cloud before it failed, the size checked at the end would no longer be 2.
        cloud.SetGaussians(std::vector<GaussianRecord>(2));
        std::string logged;
        EXPECT_FALSE(Import(c.bytes(), c.name, cloud, logged)) << c.what;
        EXPECT_NE(logged.find("[ERROR]"), std::string::npos) << c.what << "\n" << logged;
        // A substring is compared, so wording around the decisive part can change without breaking
        // the row.
        EXPECT_NE(logged.find(c.message), std::string::npos)
            << c.what << ": expected \"" << c.message << "\" in\n"
            << logged;
        EXPECT_EQ(cloud.GetGaussians().size(), 2u) << c.what << ": a failed import keeps the cloud";
    }
}

// Extension records between the header and the stream table are skipped by the table's offset,
// and the antialiasing flag changes nothing in the records.
TEST(SplatFormats, SpzExtensionRecordsAndFlagsLeaveTheDecodeAlone)
{
    // Degree 2 makes the file carry SH streams too, so the comparison covers every kind of stream.
    const std::vector<GaussianRecord> records = formatsfixture::RandomRecords(30, 2, 21);
    const std::string plain = SpzBytes(records, 4);
    std::string extended = plain.substr(0, 32);
    // Sets the two lowest bits of the flags byte. The exact comparison at the end shows that
    // neither affects the records.
    extended[14] = char(extended[14] | 0x3);
    // Sixteen bytes: the second word, 8, equals the length in bytes of the two words that follow
    // it.
    const uint32_t extension[4] = {0xabcd0001u, 8u, 0x12345678u, 0x9abcdef0u};
    extended.append(reinterpret_cast<const char*>(extension), sizeof(extension));
    // The table now starts at 32 + 16 = 48. A reader that assumed byte 32 would take the extension
    // for table entries.
    Poke<uint32_t>(extended, 16, uint32_t(32 + sizeof(extension)));
    // The table and the streams follow unchanged, so any difference in the result comes from the
    // header or the extension.
    extended += plain.substr(32);
    GaussianCloud a, b;
    std::string logged;
    ASSERT_TRUE(Import(plain, "a.spz", a, logged)) << logged;
    ASSERT_TRUE(Import(extended, "b.spz", b, logged)) << logged;
    // Zero tolerances ask for equal values. That is possible because both files hold the same
    // streams, so quantisation affects both sides alike.
    const Tolerance exact = {0, 0, 0, 0, 0, 0, 0, true};
    formatsfixture::ExpectClose(a.GetGaussians(), b.GetGaussians(), exact, "with an extension record");
}

// Every prefix of a small file of each kind: only the whole file (and, for headerless records,
// each whole number of records) loads; under the sanitizer build no cut reads outside its bytes.
TEST(SplatFormats, EveryCutOfASmallFileIsRefusedCleanlyOrKeepsWhatCameBefore)
{
    // Five records keep the files small, as every length of every file is imported once and the
    // work grows with the square of the size.
    const std::vector<GaussianRecord> records = formatsfixture::RandomRecords(5, 3, 5);
    const struct
    {
        std::string bytes;
        const char* name;
    } files[] = {{SpzBytes(records, 4), "a.spz"},
                 {SpzBytes(records, 3), "a.spz"},
                 {SpzBytes(records, 2), "a.spz"},
                 {formatsfixture::CompressedPly(records, 3), "a.ply"},
                 {SplatBytes(records), "a.splat"},
                 {Gzipped(formatsfixture::FloatPly(records, 2)), "a.ply.gz"},
                 {formatsfixture::Ksplat(records, 1, 2), "a.ksplat"},
                 {formatsfixture::Ksplat(records, 2, 3), "a.ksplat"},
                 {SogArchive(records, 1), "a.sog"}};
    const int saved = Log::GetLevel();
    // A threshold above Error silences the log, since nearly every prefix is refused with a
    // message. It is restored at the end; the checks in between are EXPECT and not ASSERT, because
    // an early return would leave later tests without their log.
    Log::SetLevel(Log::ErrorLevel + 1);
    for (const auto& file : files)
    {
        // Starts with no bytes at all and includes the full length, so the intact file is tested
        // as well.
        for (size_t length = 0; length <= file.bytes.size(); ++length)
        {
            GaussianCloud cloud;
            const bool ok = ImportSplatScene(reinterpret_cast<const uint8_t*>(file.bytes.data()), length,
                                             file.name, cloud);
            const bool splat = std::string(file.name) == "a.splat";
            // A cut .ply.gz may open with fewer splats, so it has its own rule: either it is
            // refused, or it holds between 1 and 5 splats. The complete file falls through to the
            // general check.
            if (std::string(file.name) == "a.ply.gz" && length < file.bytes.size())
            {
                // Kept, as a PLY cut short, where whole splats came before the cut: the first ones.
                const size_t kept = ok ? cloud.GetGaussians().size() : 0;
                EXPECT_TRUE(!ok || (kept >= 1 && kept <= records.size())) << "cut at " << length;
                for (size_t i = 0; i < kept; ++i)
                {
                    // Compared without tolerance because the float PLY stores the value as it is.
                    // It shows that the splats kept are the first ones, in order.
                    EXPECT_EQ(cloud.GetGaussians()[i].position[0], records[i].position[0])
                        << "cut at " << length;
                }
                continue;
            }
            // Headerless records have nothing that states their number, so each whole multiple of
            // 32 is a valid file. The 160 bytes of five records load at 32, 64, 96, 128 and 160,
            // but not at 0.
            const bool expected = length == file.bytes.size() || (splat && length > 0 && length % 32 == 0);
            EXPECT_EQ(ok, expected) << file.name << " cut at " << length << " of " << file.bytes.size();
            if (ok)
            {
                // A .splat cut at 96 bytes must give 3 splats; the other formats load at their
                // full length alone and must give all 5.
                EXPECT_EQ(cloud.GetGaussians().size(), splat ? length / 32 : records.size());
            }
        }
    }
    Log::SetLevel(saved);
}

// A .ply.gz cut short (a download that stopped) opens as the PLY it holds would, cut at the same
// place: its whole splats before the cut, with a Warning for each; a corrupt stream is still refused.
TEST(SplatFormats, AGzipPlyCutShortKeepsItsWholeSplatsAsAPlyDoes)
{
    // Enough records for half of the compressed bytes to contain many whole splats but not all of
    // them.
    const std::vector<GaussianRecord> records = formatsfixture::RandomRecords(400, 1, 17);
    const std::string gz = Gzipped(formatsfixture::FloatPly(records, 1));
    GaussianCloud cloud;
    std::string logged;
    ASSERT_TRUE(Import(gz.substr(0, gz.size() / 2), "a.ply.gz", cloud, logged)) << logged;
    const size_t kept = cloud.GetGaussians().size();
    // The exact number kept depends on how well the data compresses, so it is only bounded here.
    // The warning checked next must then quote the matching number of missing splats.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, records.size());
    EXPECT_NE(
        logged.find("[WARNING] PLY body ends early: " + std::to_string(records.size() - kept) + " of 400"),
        std::string::npos)
        << logged;
    EXPECT_NE(
        logged.find("[WARNING] gzip-compressed PLY file \"a.ply.gz\": the gzip stream ends early, after "),
        std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("[ERROR]"), std::string::npos) << logged;

    // Only its 8-byte trailer (checksum and size) missing: every splat, the checksum unchecked.
    ASSERT_TRUE(Import(gz.substr(0, gz.size() - 8), "a.ply.gz", cloud, logged)) << logged;
    EXPECT_EQ(cloud.GetGaussians().size(), records.size());
    EXPECT_NE(logged.find("its checksum unchecked"), std::string::npos) << logged;
}

// A gzip PLY's stream is inflated past the PLY for its checksum, but only as far as the PLY's header
// declares again: a few bytes left over (as trainers' files have) are fine, while a small file of
// megabytes of zeros after its PLY, which would keep start-up inflating 1032 bytes for each of its
// own, is refused naming the format.
TEST(SplatFormats, AGzipPlyIsInflatedPastItsPlyOnlyAsFarAsItsHeaderDeclaresAgain)
{
    // Eight records of 14 floats make a body of 448 bytes, small beside the trailing bytes tried
    // below.
    const std::vector<GaussianRecord> records = formatsfixture::RandomRecords(8, 0, 13);
    const std::string ply = formatsfixture::FloatPly(records, 0);
    // The first three rows open, so up to 1 MiB of trailing zeros is accepted even after so short
    // a body. At 24 MiB the file is refused.
    const struct
    {
        size_t trailing;
        bool opens;
    } cases[] = {{0, true}, {14029, true}, {size_t(1) << 20, true}, {size_t(24) << 20, false}};
    for (const auto& c : cases)
    {
        // Adds the number of trailing bytes to every failure message of this round.
        SCOPED_TRACE(c.trailing);
        const std::string gz = Gzipped(ply + std::string(c.trailing, '\0'));
        GaussianCloud cloud;
        std::string logged;
        EXPECT_EQ(Import(gz, "a.ply.gz", cloud, logged), c.opens) << logged;
        // Compares two truth values, so the message must appear when the file is refused and must
        // be absent when it opens.
        EXPECT_EQ(logged.find("its stream goes on past") != std::string::npos, !c.opens) << logged;
        if (c.opens)
        {
            // Trailing bytes must not be taken for further splats.
            EXPECT_EQ(cloud.GetGaussians().size(), records.size());
        }
        else
        {
            EXPECT_NE(logged.find("Error reading gzip-compressed PLY file \"a.ply.gz\""), std::string::npos);
        }
    }
}

// A ".splat" is refused by its size before it is read: a terabyte that is no whole number of
// records (sparse, so it costs no disk) is never allocated.
TEST(SplatFormats, SplatFilesAreCheckedByTheirSizeBeforeTheyAreRead)
{
    const std::string path = testpaths::ScratchDir("formats_splat_size") + "/huge.splat";
    // The file must exist before resize_file can extend it.
    ASSERT_TRUE(scenegen::WriteFile(path, ""));
    std::error_code ec;
    // 2^40 + 1 = 1099511627777 leaves a remainder of 1 when divided by 32. The same number is
    // expected in the message.
    std::filesystem::resize_file(path, (uint64_t(1) << 40) + 1, ec);
    // Not every filesystem allows a file of this size, and that says nothing about the reader, so
    // the test is skipped there.
    if (ec)
    {
        GTEST_SKIP() << "this filesystem holds no sparse terabyte file: " << ec.message();
    }
    GaussianCloud cloud;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ImportSplatScene(path, cloud));
    const std::string logged = testing::internal::GetCapturedStdout();
    // Removed before the output is compared, so the file is gone whatever the comparison finds.
    std::filesystem::remove(path);
    // The whole output is compared, not a part of it: first the reason with the size, then the
    // line naming the file, and nothing else.
    EXPECT_EQ(logged, "[ERROR] \".splat\" file \"" + path +
                          "\" is broken: 1099511627777 bytes are no whole number of 32-byte records\n"
                          "[ERROR] Error reading .splat file \"" +
                          path + "\"\n");
}

// The file on disk goes through the same detection, whatever its name says.
TEST(SplatFormats, AFileOnDiskOpensByContent)
{
    const std::string dir = testpaths::ScratchDir("formats");
    const std::vector<GaussianRecord> records = formatsfixture::RandomRecords(20, 2, 9);
    // The name claims a PLY while the content is a .spz, so opening it by its extension would
    // fail.
    const std::string path = dir + "/misnamed.ply";
    ASSERT_TRUE(scenegen::WriteFile(path, SpzBytes(records, 4)));
    GaussianCloud cloud;
    ASSERT_TRUE(ImportSplatScene(path, cloud));
    // The tolerance belongs to the real format of the bytes, not to the one in the name.
    formatsfixture::ExpectClose(records, cloud.GetGaussians(), spzTolerance, "misnamed .spz");
    GaussianCloud missing;
    testing::internal::CaptureStdout();
    // A missing file must be reported as one that could not be opened, rather than as a file of an
    // unknown format.
    EXPECT_FALSE(ImportSplatScene(dir + "/absent.spz", missing));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to open"), std::string::npos);
}

} // namespace

namespace
{

// A file of no format the viewer reads is named for what it looks like, with the command that
// converts it where a tool does, in one Error.
TEST(SplatFormats, AFileOfNoSceneFormatIsNamedForWhatItLooksLike)
{
    // looksLike is the part of the message that depends on the content. Rows with zero bytes
    // inside give std::string an explicit length, because a plain literal would end at the first
    // zero. In the gzip row "6e 6f" are the first two letters of the inflated text.
    const struct
    {
        std::string bytes;
        const char* name;
        const char* looksLike;
    } cases[] = {
        {std::string("glTF\x02\0\0\0", 8) + std::string(64, '\0'), "scene.glb", "glTF"},
        {"{\"asset\": {\"version\": \"2.0\"}, \"buffers\": [], \"meshes\": []}", "scene.gltf", "glTF"},
        {"{\"version\": \"1.0\", \"splats\": 12}", "scene.lcc",
         "an XGRIDS .lcc scene, which is not read; splat-transform converts it: npx "
         "@playcanvas/splat-transform "
         "\"scene.lcc\" scene.ply"},
        {"{\"cameras\": []}", "x.json", "neither a SOG's meta.json"},
        {Gzipped("no splats in here"), "x.gz",
         "a gzip stream that holds neither a PLY nor a .spz (it starts with 6e 6f"},
        {Gzipped(""), "empty.ply.gz",
         "a gzip stream that holds neither a PLY nor a .spz (nothing inflates from it"},
        {std::string("RIFF\x10\0\0\0WEBPVP8L", 16), "means_l.webp",
         "a WebP image, such as one of a SOG scene's"},
        {"\x89PNG\r\n\x1a\n", "shot.png", "an image (PNG or JPEG)"},
        {std::string("\x28\xb5\x2f\xfd\0\0", 6), "x.zst", "a zstd stream"},
        {"", "empty.bin", "an empty file"},
        {"just some text", "notes.txt",
         "none of the scene formats (PLY, compressed PLY, .ply.gz, .spz, .sog"},
    };
    for (const auto& c : cases)
    {
        GaussianCloud cloud;
        std::string logged;
        EXPECT_FALSE(Import(c.bytes, c.name, cloud, logged)) << c.name;
        // A search that may match at position 0 alone tests how the text begins, so nothing may be
        // logged before this Error.
        EXPECT_EQ(logged.rfind("[ERROR] \"" + std::string(c.name) +
                                   "\" is no scene file the viewer reads: it looks like ",
                               0),
                  0u)
            << logged;
        EXPECT_NE(logged.find(c.looksLike), std::string::npos) << c.name << ": " << logged;
        // The search starts at 1 to pass over the Error at the beginning; finding another would
        // mean that the failure was reported twice.
        EXPECT_EQ(logged.find("[ERROR]", 1), std::string::npos) << "one Error: " << logged;
    }
}

} // namespace
