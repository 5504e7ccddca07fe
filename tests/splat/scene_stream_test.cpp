// SceneStream against the whole import: the blocks it hands over, back to back in file order, are
// the splat renderer's conversion of exactly what ImportSplatScene reads, for every format and for
// any number of workers and block size; refused files fail with the import's own messages; at
// most the window of converted blocks waits; a file cut short while it streams fails. (A worker
// stuck in a read is left behind: tests/e2e/load_e2e.py holds one with a read gate.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "app/scene_framing.h"
#include "splat/gaussian_cloud.h"
#include "splat/scene_stream.h"
#include "splat/splat_renderer.h"
#include "splat/formats/splat_file.h"
#include "splat/formats/splat_records.h"
#include "splat/formats/spz.h"
#include "test_paths.h"
#include "tests/splat/formats/formats_fixture.h"
#include "tools/scenegen/random_scene.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Fixture for the streaming tests. Logging runs at debug level because the tests compare the
// captured output of the stream and of the import as whole strings, so debug lines have to match
// as well as errors.
class SceneStreamTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The old level is read before it is replaced, and TearDown puts it back so that later
        // tests in the same process do not log at debug level.
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::DebugLevel);
        dir = testpaths::ScratchDir("scene_stream");
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    // Writes the bytes as they are into the scratch directory and returns the full path. A failed
    // write is recorded but does not stop the test, so the path comes back even then and the
    // failures that follow stem from the first one.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(scenegen::WriteFile(path, bytes));
        return path;
    }

    int savedLevel = 0;
    std::string dir;
};

// A binary Gaussian PLY of count random splats with the given degree. The same seed is meant to
// give the same scene, and a count of 0 gives a header without a body.
std::string GaussianPly(int degree, size_t count, uint64_t seed)
{
    scenegen::GaussianSplats splats = scenegen::RandomGaussianSplats(count, seed);
    splats.shDegree = degree;
    // The coefficient array has to fit the degree set above: three channels times the coefficients
    // per channel for each splat. At degree 3 that is 3 * 15 = 45 values a splat, at degree 0
    // none.
    splats.shRest.resize(count * size_t(3 * scenegen::RestCoefficientsPerChannel(degree)));
    return scenegen::GaussianPlyBytes(splats);
}

// Built from iterators and not from a C string, so zero bytes inside the binary data are kept.
std::string Bytes(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Waits (up to 10 s) until done() holds, polling.
bool WaitFor(const std::function<bool()>& done)
{
    // A steady clock, so a change of the system time can neither shorten nor stretch the wait. The
    // condition is tested before the deadline, so one that already holds succeeds without a sleep.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!done())
    {
        if (Clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Takes every block until the stream ends; each must start where the one before ended.
SceneStream::State Drain(SceneStream& stream, SplatRenderer::UploadBlock& all, size_t& blocks,
                         SplatSample* sample = nullptr)
{
    // Only the block count is reset. The splats and the sample are appended to what the caller
    // passes in, so both have to start empty for the order check and the later comparisons to
    // hold.
    blocks = 0;
    SceneStream::Block block;
    auto takeReady = [&]
    {
        while (stream.Pop(block))
        {
            // Checked before the block is appended, while Count() is still the number of splats
            // taken so far. Blocks of 256 splats must therefore start at 0, 256, 512 and so on; a
            // gap, a repeat or a swap shows here.
            EXPECT_EQ(block.first, all.Count());
            const SplatRenderer::UploadArrays& arrays = block.splats.arrays;
            all.arrays.positions.insert(all.arrays.positions.end(), arrays.positions.begin(),
                                        arrays.positions.end());
            all.arrays.reaches.insert(all.arrays.reaches.end(), arrays.reaches.begin(), arrays.reaches.end());
            all.arrays.records.insert(all.arrays.records.end(), arrays.records.begin(), arrays.records.end());
            all.arrays.compactRecords.insert(all.arrays.compactRecords.end(), arrays.compactRecords.begin(),
                                             arrays.compactRecords.end());
            all.leaves.insert(all.leaves.end(), block.splats.leaves.begin(), block.splats.leaves.end());
            all.neverDrawn.Add(block.splats.neverDrawn);
            if (sample)
            {
                sample->centres.insert(sample->centres.end(), block.sample.centres.begin(),
                                       block.sample.centres.end());
                sample->opacities.insert(sample->opacities.end(), block.sample.opacities.begin(),
                                         block.sample.opacities.end());
            }
            ++blocks;
        }
    };
    // Blocks are taken inside the wait itself. The workers pause once the window of converted
    // blocks is full, so waiting for the end without popping would never finish on a scene larger
    // than the window.
    EXPECT_TRUE(WaitFor(
        [&]
        {
            takeReady();
            // Read after the pop, so a last block can become ready between the two. That is why
            // the blocks are taken once more after the wait.
            const SceneStream::State state = stream.GetState();
            return state == SceneStream::State::Finished || state == SceneStream::State::Failed;
        }));
    // Blocks converted before a failure still come.
    takeReady();
    return stream.GetState();
}

using Precision = SplatRenderer::RecordPrecision;

// Each block carries its splats of a sample of 101 through the file.
SceneStream::Options Options(unsigned threads, size_t blockSplats, size_t blocksPerThread, bool fullSH = true,
                             Precision precision = Precision::Compact)
{
    SceneStream::Options options;
    options.sampleSplats = 101;
    options.fullSH = fullSH;
    options.precision = precision;
    options.threads = threads;
    // A block size of 0 leaves the choice to the stream. The case of 16384 splats below expects 64
    // blocks from it, which is 256 splats each.
    options.blockSplats = blockSplats;
    options.blocksPerThread = blocksPerThread;
    return options;
}

// The same for a scene that gets a level of detail: the blocks carry the leaves, the records are kept.
SceneStream::Options ForHierarchy(SceneStream::Options options)
{
    // A scene gets leaves when its splat count is at least hierarchyFrom, so 0 turns them on for
    // scenes of any size, also the small ones used here.
    options.hierarchyFrom = 0;
    return options;
}

// A PLY whose vertices follow another element's records, which are skipped.
std::string AfterAnotherElement(const std::string& ply)
{
    std::string bytes = ply;
    const std::string format = "format binary_little_endian 1.0\n";
    // Placed right after the format line, so the element comes before the vertices in the header
    // and its records must come first in the body too. Two records of one float take 8 bytes.
    bytes.insert(bytes.find(format) + format.size(), "element camera 2\nproperty float fx\n");
    const std::string end = "end_header\n";
    // The 8 bytes announced above, put where the body begins. The search runs on the text with the
    // longer header, so the position already accounts for the first insertion. A reader that
    // failed to skip them would shift every vertex by 8 bytes.
    bytes.insert(bytes.find(end) + end.size(), std::string(8, '\x7f'));
    return bytes;
}

// Compares bytes and not values, so a NaN equals the same NaN and 0 differs from -0. The sizes are
// compared first, and empty vectors never reach memcmp because their data pointer may be null.
template <typename T> bool SameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Each case reads one file twice, first through ImportSplatScene with one conversion of the whole
// cloud, then through the stream, and demands the same arrays, leaves, kept records, sample,
// counts and log.
TEST_F(SceneStreamTest, BlocksComeInFileOrderAsTheWholeImportConverted)
{
    const std::vector<GaussianRecord> records = formatsfixture::RandomRecords(700, 2, 5);
    // Mixed property types and a body cut short in its last record: converted from what they are,
    // the complete records kept.
    std::string mixed = scenegen::BuildPly({{"x", "uchar", {1, 2, 3, 4, 5}},
                                            {"y", "double", {0.5, 1.5, 2.5, 3.5, 4.5}},
                                            {"z", "float", {-1, -2, -3, -4, -5}},
                                            {"opacity", "short", {1, 2, 3, 4, 5}},
                                            {"scale_0", "float", {-2, -2, -2, -2, -2}}},
                                           7);
    // One vertex here takes 1 + 8 + 4 + 2 + 4 = 19 bytes, so 9 more bytes begin a sixth record
    // without completing it. The header announces 7 vertices, and 5 are expected to remain.
    mixed += std::string(9, '\0');
    scenegen::GaussianSplats surfels = scenegen::RandomGaussianSplats(300, 9);
    surfels.shDegree = 0;
    surfels.shRest.clear();
    std::string surfelPly = scenegen::GaussianPlyBytes(surfels);
    // 23 is the length of the replaced line with its newline. The new property is a float as well,
    // so the body keeps its layout and the former third scale is now read as the filter. Without
    // scale_2 the splats are flat.
    surfelPly.replace(surfelPly.find("property float scale_2\n"), 23, "property float filter_3D\n");
    std::string commented = GaussianPly(1, 600, 8);
    // Inserted into the header before the vertex element, where a PLY comment is allowed. The body
    // stays as it was; only the antialiased flag compared below can depend on it.
    commented.insert(commented.find("element vertex"), "comment SplatRenderMode: mip\n");
    std::vector<scenegen::PlyColumn> points = {{"x", "float", {}},     {"y", "float", {}},
                                               {"z", "float", {}},     {"red", "uchar", {}},
                                               {"green", "uchar", {}}, {"blue", "uchar", {}}};
    // Coordinates cycle through 0 to 16 and colours through 0 to 255, so the values fit their
    // column types. Row 10 has x = 30 % 17 = 13 and red = (370 + 3) % 256 = 117.
    for (int i = 0; i < 500; ++i)
    {
        for (int k = 0; k < 6; ++k)
        {
            points[size_t(k)].values.push_back(k < 3 ? double((i * (k + 3)) % 17)
                                                     : double((i * 37 + k) % 256));
        }
    }
    std::vector<uint8_t> spzBytes;
    ASSERT_TRUE(spz::Write(records, 4, spzBytes));
    struct Case
    {
        const char* name;
        const char* file;
        std::string bytes;
        SceneStream::Options options;
        // The splat count divided by the block size, rounded up: 1000 splats in blocks of 256 give
        // 4, the last one holding 232. An empty scene gives 0 blocks and still finishes.
        size_t expectedBlocks;
    };
    // The cases differ in format, degree, precision, number of workers and window, since none of
    // the last two may change the result. Block sizes are chosen so that some scenes fill their
    // last block and others do not.
    const Case cases[] = {
        {"degree 3, 3 workers, 256-splat blocks", "sh3.ply", GaussianPly(3, 1000, 1), Options(3, 256, 2), 4},
        {"degree 1 for a level of detail", "sh1_lod.ply", GaussianPly(1, 900, 12),
         ForHierarchy(Options(3, 256, 1)), 4},
        {"degree 3 drawn to band 1", "sh3_band1.ply", GaussianPly(3, 300, 2), Options(2, 256, 1, false), 2},
        {"degree 2 in full precision", "sh2_full.ply", GaussianPly(2, 700, 10),
         Options(2, 256, 1, true, Precision::Full), 3},
        {"degree 0, one worker, a block a 64th", "sh0.ply", GaussianPly(0, 16384, 3), Options(1, 0, 2), 64},
        {"degree 1, a block larger than the scene", "sh1.ply", GaussianPly(1, 100, 4), Options(4, 4096, 2),
         1},
        {"mixed types, cut short", "mixed.ply", mixed, Options(2, 256, 2), 1},
        {"after another element", "camera_first.ply", AfterAnotherElement(GaussianPly(0, 600, 11)),
         Options(2, 256, 2), 3},
        {"2D surfels with Mip-Splatting's filter", "surfels.ply", surfelPly, Options(2, 256, 2), 2},
        {"antialiased by its comment", "mip.ply", commented, Options(2, 256, 2), 3},
        {"a point cloud, read whole", "points.ply", scenegen::BuildPly(points), Options(2, 256, 2), 2},
        {"empty", "empty.ply", GaussianPly(0, 0, 5), Options(2, 256, 2), 0},
        {".spz", "scene.spz", Bytes(spzBytes), Options(3, 256, 2), 3},
        {".spz for a level of detail", "lod.spz", Bytes(spzBytes), ForHierarchy(Options(2, 256, 2)), 3},
        {".splat", "scene.splat", Bytes(splatrecords::Write(records)), Options(2, 512, 2), 2},
        {"compressed PLY", "compressed.ply", formatsfixture::CompressedPly(records, 2), Options(2, 256, 2),
         3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.file, c.bytes);

        GaussianCloud cloud;
        // Only one capture of stdout can be active at a time, so the import's log is fetched
        // before the capture for the stream begins.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(ImportSplatScene(path, cloud));
        const std::string importLog = testing::internal::GetCapturedStdout();
        SplatRenderer::UploadBlock expected;
        // The degree that is uploaded depends on fullSH and can be lower than the file's. The
        // expected conversion has to use the same one, or the records of the case drawn to band 1
        // would not match.
        const int degree = SplatRenderer::UploadShDegree(cloud.GetShDegree(), c.options.fullSH);
        // The rule by which the stream decides on leaves, repeated here so that the whole
        // conversion produces them for exactly the same cases.
        const bool withLeaves = cloud.GetGaussianCount() >= c.options.hierarchyFrom;
        SplatRenderer::ConvertForUpload(cloud.GetGaussians().data(), cloud.GetGaussianCount(), degree,
                                        c.options.precision, withLeaves, expected);

        testing::internal::CaptureStdout();
        SplatRenderer::UploadBlock streamed;
        size_t blocks = 0;
        SceneStream::State end = SceneStream::State::Failed;
        SplatSample sample;
        std::shared_ptr<GaussianCloud> kept;
        {
            // The stream lives in its own scope, so it is destroyed before the captured log is
            // read and no worker can still be writing to it. What is needed later is taken out
            // before the scope ends.
            SceneStream stream(path, c.options);
            end = Drain(stream, streamed, blocks, &sample);
            kept = stream.TakeRecords();
            EXPECT_EQ(stream.GetScene().count, cloud.GetGaussianCount());
            EXPECT_EQ(stream.GetScene().shDegree, cloud.GetShDegree());
            EXPECT_EQ(stream.GetScene().antialiased, cloud.IsAntialiased());
            EXPECT_EQ(stream.GetFileBytes(), c.bytes.size());
            // Every byte is read but the cut record's.
            EXPECT_EQ(stream.GetBytesRead(), c.bytes.size() - (c.bytes == mixed ? 9 : 0));
        }
        const std::string streamLog = testing::internal::GetCapturedStdout();
        EXPECT_EQ(end, SceneStream::State::Finished);
        EXPECT_EQ(blocks, c.expectedBlocks);
        EXPECT_TRUE(SameBits(streamed.arrays.positions, expected.arrays.positions));
        EXPECT_TRUE(SameBits(streamed.arrays.reaches, expected.arrays.reaches));
        EXPECT_TRUE(SameBits(streamed.arrays.records, expected.arrays.records));
        EXPECT_TRUE(SameBits(streamed.arrays.compactRecords, expected.arrays.compactRecords));
        // Stops the test on a mismatch, because the loop below indexes both vectors by the
        // expected size.
        ASSERT_EQ(streamed.leaves.size(), expected.leaves.size());
        for (size_t i = 0; i < expected.leaves.size(); ++i)
        {
            // Compared member by member, since comparing the structs as bytes would also take in
            // any padding between or after their members.
            const SplatHierarchy::Leaf &a = streamed.leaves[i], &b = expected.leaves[i];
            EXPECT_TRUE(a.centre == b.centre && a.reach == b.reach && a.deviation == b.deviation &&
                        a.shows == b.shows)
                << "leaf " << i;
        }
        // Kept for a level of detail: every record as the import reads it.
        if (kept)
        {
            ASSERT_EQ(kept->GetGaussianCount(), cloud.GetGaussianCount());
            EXPECT_EQ(kept->GetShDegree(), cloud.GetShDegree());
            // Compared as bytes against the import, so the records assembled from separate blocks
            // must be in file order, complete and unrounded.
            EXPECT_TRUE(SameBits(kept->GetGaussians(), cloud.GetGaussians()));
        }
        // The checks above are skipped when nothing was kept, so this one states when records must
        // be there: leaves were asked for and the scene is not empty.
        EXPECT_EQ(kept != nullptr, withLeaves && cloud.GetGaussianCount() > 0);
        // Kinds follows the last reason and serves as the loop's end. The counts summed over the
        // blocks must equal those of the one conversion for each reason, including the splats that
        // can be drawn.
        for (int kind = 0; kind < int(NeverDrawn::Kinds); ++kind)
        {
            EXPECT_EQ(streamed.neverDrawn.Of(NeverDrawn(kind)), expected.neverDrawn.Of(NeverDrawn(kind)))
                << kind;
        }
        // The sample the whole cloud gives, in the same order.
        const SplatSample whole = SampleSplats(cloud, 101);
        // The order matters as well as the values: each block brings its own part of the sample,
        // and joined in file order the parts must equal one pass over the whole cloud. The 101 has
        // to agree with sampleSplats in Options.
        EXPECT_EQ(sample.centres, whole.centres);
        EXPECT_EQ(sample.opacities, whole.opacities);
        // A scene with fewer splats than asked for is sampled whole: 5 for the mixed file, 100 for
        // the scene of 100, none for the empty one.
        EXPECT_EQ(sample.centres.size(), std::min<size_t>(cloud.GetGaussianCount(), 101));
        // The same messages (missing properties, the early end, the degree) as the import.
        EXPECT_EQ(streamLog, importLog);
    }
}

// Each file must be refused by both paths. The stream has to end as Failed without handing over a
// block, and its log must equal the import's.
TEST_F(SceneStreamTest, RefusedFilesFailWithTheImportsMessages)
{
    std::vector<uint8_t> spzBytes;
    ASSERT_TRUE(spz::Write(formatsfixture::RandomRecords(50, 1, 3), 4, spzBytes));
    // Half of a valid file, so its beginning is intact and the error only shows while the data is
    // read.
    const std::string cutSpz = Bytes(spzBytes).substr(0, spzBytes.size() / 2);
    struct Case
    {
        const char* name;
        const char* file;
        std::string bytes;
        const char* message;
    };
    // The last string is given its length because it holds a zero byte, at which a plain C string
    // would end. The 12 bytes are the 4 escaped ones, the 7 letters and the literal's own
    // terminator.
    const Case cases[] = {
        {"no z", "no_z.ply", scenegen::BuildPly({{"x", "float", {1}}, {"y", "float", {2}}}),
         "missing position property"},
        {"no body", "no_body.ply",
         scenegen::BuildPly({{"x", "float", {}}, {"y", "float", {}}, {"z", "float", {}}}, 4),
         "no complete vertex follows"},
        {"broken header", "header.ply", "ply\nformat ascii 1.0\nend_header\n", "Error parsing ply file"},
        {"not a scene", "notes.txt", "just text", "is no scene file"},
        {"a .spz cut in half", "cut.spz", cutSpz, "Error reading .spz file"},
        {"a gzip stream of neither", "broken.spz", std::string("\x1f\x8b\x08\x00garbage", 12),
         "a gzip stream that holds neither a PLY nor a .spz"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.file, c.bytes);
        GaussianCloud cloud;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ImportSplatScene(path, cloud));
        const std::string importLog = testing::internal::GetCapturedStdout();

        testing::internal::CaptureStdout();
        SplatRenderer::UploadBlock streamed;
        size_t blocks = 0;
        {
            // Default options, so the number of workers and the block size are the stream's own
            // choice and the log must not depend on them.
            SceneStream stream(path, SceneStream::Options());
            EXPECT_EQ(Drain(stream, streamed, blocks), SceneStream::State::Failed);
        }
        const std::string streamLog = testing::internal::GetCapturedStdout();
        EXPECT_EQ(blocks, 0u);
        // Checked in addition to the equality below, which would also hold if both paths logged
        // the same wrong message or nothing.
        EXPECT_NE(streamLog.find(c.message), std::string::npos) << streamLog;
        EXPECT_EQ(streamLog, importLog);
    }
    testing::internal::CaptureStdout();
    {
        // Constructing a stream on a missing file does not fail by itself. The failure is found
        // through the state, which is therefore polled.
        SceneStream missing(dir + "/absent.ply", SceneStream::Options());
        EXPECT_TRUE(WaitFor([&] { return missing.GetState() == SceneStream::State::Failed; }));
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to open"), std::string::npos);
}

// Blocks of 256 degree-0 splats, 68 bytes each.
constexpr size_t BLOCK_BYTES = 256 * 68;

// Watches the number of bytes read from outside, since that shows how far the workers have gone
// without taking a block from them.
TEST_F(SceneStreamTest, AtMostTheWindowWaitsConvertedAndTakingABlockLetsOneMoreIn)
{
    const std::string bytes = GaussianPly(0, 4096, 6);
    const std::string path = Write("window.ply", bytes);
    // The header's length varies with its text, so it is found as what remains after the body of
    // 4096 records of 68 bytes.
    const uint64_t header = bytes.size() - 4096 * 68;
    SceneStream stream(path, Options(2, 256, 2));
    // Two workers, two blocks each: four blocks read, then the workers wait.
    ASSERT_TRUE(WaitFor([&] { return stream.GetBytesRead() == header + 4 * BLOCK_BYTES; }));
    // Reaching four blocks does not prove that the workers stopped there. The count is read again
    // after a pause in which a fifth block could have come.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stream.GetBytesRead(), header + 4 * BLOCK_BYTES);
    SceneStream::Block block;
    ASSERT_TRUE(stream.Pop(block));
    EXPECT_EQ(block.first, 0u);
    // Taking one block frees one place in the window, so exactly one more block is read, and the
    // second pause shows that it stays at one.
    EXPECT_TRUE(WaitFor([&] { return stream.GetBytesRead() == header + 5 * BLOCK_BYTES; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stream.GetBytesRead(), header + 5 * BLOCK_BYTES);
    // Five of the 16 blocks have been read, so the stream is neither finished nor failed when the
    // test lets it go.
    EXPECT_EQ(stream.GetState(), SceneStream::State::Streaming);
    // Dropped half way: the waiting workers stop at once.
}

// The full window is used to hold the worker still, so that the file can be shortened at a known
// point of the read.
TEST_F(SceneStreamTest, AFileCutShortWhileItStreamsFailsWithAReadError)
{
    const std::string bytes = GaussianPly(0, 4096, 7);
    const std::string path = Write("shrinks.ply", bytes);
    const uint64_t header = bytes.size() - 4096 * 68;
    // Capturing starts before the stream exists, because its worker may log from the moment it is
    // constructed.
    testing::internal::CaptureStdout();
    SceneStream stream(path, Options(1, 256, 2));
    // One worker with two blocks in its window stops after two, and nothing is popped until Drain.
    // Without this wait the worker could be past the cut already.
    ASSERT_TRUE(WaitFor([&] { return stream.GetBytesRead() == header + 2 * BLOCK_BYTES; }));
    // Leaves three whole blocks of the body. The third can still be read once a place is free, and
    // the fourth begins exactly at the new end of the file.
    std::filesystem::resize_file(path, header + 3 * BLOCK_BYTES);
    SplatRenderer::UploadBlock streamed;
    size_t blocks = 0;
    EXPECT_EQ(Drain(stream, streamed, blocks), SceneStream::State::Failed);
    // Fetched while the stream still lives, so the error has to be logged by the time the state
    // reads Failed.
    const std::string logged = testing::internal::GetCapturedStdout();
    // The two blocks that waited and the third that was still complete are handed over despite the
    // failure.
    EXPECT_EQ(blocks, 3u);
    EXPECT_NE(logged.find("[ERROR] failed to read " + path + "\n"), std::string::npos) << logged;
}

} // namespace
