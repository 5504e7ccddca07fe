// Our readers and writers against an independent implementation, splat-transform, run as a
// command-line black box: it writes .spz, compressed PLY, SOG (bundled, unbundled and streamed)
// from our PLY files and converts them back to PLY, which gives its decode of each file; ours must
// equal it up to float rounding, and lie within the format's quantisation of the original (so both
// keep the PLY's axes). The three.js viewer's own tools write the .ksplat files. It must also read
// the .splat, .spz, compressed PLY and PLY files we write as we read them. Skips when the oracle is
// not installed (see install_oracle.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/log.h"
#include "splat/gaussian_cloud.h"
#include "splat/formats/compressed_ply.h"
#include "splat/formats/splat_file.h"
#include "splat/formats/splat_records.h"
#include "splat/formats/spz.h"
#include "splat/formats/streamed_sog.h"
#include "test_paths.h"
#include "tests/splat/formats/formats_fixture.h"
#include "tools/convert/gaussian_ply_writer.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

using formatsfixture::Tolerance;

// Float rounding only: the decoders compute in different precisions and orders.
const Tolerance sameDecode = {2e-6f, 2e-5f, 2e-6f, 2e-5f, 2e-6f, 1e-6f, 1e-6f, true};
// Its writer rounds SH to 8 bits and then to 5-bit (band 1) or 4-bit buckets: up to half a byte
// step more than one rounding.
const Tolerance spzQuantisation = {0.5f / 4096 + 1e-6f,
                                   0.5f / 255 / 0.15f + 1e-5f,
                                   0.5f / 255 + 1e-6f,
                                   0.5f / 16 + 1e-6f,
                                   0.003f,
                                   4.5f / 128 + 1e-5f,
                                   8.5f / 128 + 1e-5f,
                                   true};

class FormatOracle : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        oracle = TRIVELMONT_ORACLE;
        if (access(oracle.c_str(), X_OK) != 0)
        {
            GTEST_SKIP() << "splat-transform is not installed in the build tree (npm or the registry was "
                            "unavailable to formats.oracle_install)";
        }
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::WarningLevel);
        dir = testpaths::ScratchDir("oracle");
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    // Runs the oracle with these arguments (each quoted) after -q -w.
    void RunOracle(const std::vector<std::string>& args)
    {
        std::string command = "'" + oracle + "' -q -w";
        for (const std::string& arg : args)
        {
            command += " '" + arg + "'";
        }
        command += " > '" + dir + "/oracle.log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadText(dir + "/oracle.log");
    }

    // Converts in to out; SOG output without a GPU needs -g cpu first.
    void Oracle(const std::string& in, const std::string& out, bool cpu = false)
    {
        RunOracle(cpu ? std::vector<std::string>{"-g", "cpu", in, out} : std::vector<std::string>{in, out});
    }

    // A .ksplat of the PLY by the three.js viewer's own generator.
    void MakeKsplat(const std::string& ply, const std::string& out, int level, int degree)
    {
        const std::string command =
            std::string("node '") + TRIVELMONT_BINARY_DIR + "/oracle/make_ksplat.mjs' '" + ply + "' '" + out +
            "' " + std::to_string(level) + " " + std::to_string(degree) + " > '" + dir + "/ksplat.log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadText(dir + "/ksplat.log");
    }

    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string WritePly(const std::string& name, const std::vector<GaussianRecord>& records)
    {
        const std::string path = dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        EXPECT_TRUE(WriteGaussianPly(out, records));
        return path;
    }

    std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(scenegen::WriteFile(path, std::string(bytes.begin(), bytes.end())));
        return path;
    }

    std::vector<GaussianRecord> Ours(const std::string& path)
    {
        GaussianCloud cloud;
        EXPECT_TRUE(ImportSplatScene(path, cloud)) << path;
        return cloud.GetGaussians();
    }

    // The oracle's decode of a file: its conversion to an ordinary PLY, read by our PLY reader.
    std::vector<GaussianRecord> Theirs(const std::string& path)
    {
        const std::string ply = path + ".decoded.ply";
        Oracle(path, ply);
        GaussianCloud cloud;
        EXPECT_TRUE(cloud.ImportPly(ply)) << ply;
        return cloud.GetGaussians();
    }

    std::string oracle;
    std::string dir;
    int savedLevel = 0;
};

// A scene of two chunks plus the values at the ends of every encoding's range.
std::vector<GaussianRecord> Scene(int shDegree)
{
    std::vector<GaussianRecord> records = formatsfixture::RandomRecords(300, shDegree, 100 + shDegree);
    GaussianRecord edge = records[0];
    const float extremes[][6] = {{20.0f, -12.0f, 8.0f, 5.0f, -5.0f, 0.0f},
                                 {-20.0f, 0.0f, -30.0f, -0.5f, 0.5f, 3.0f}};
    for (const auto& e : extremes)
    {
        edge.opacity = e[0];
        edge.scale[0] = e[1];
        edge.scale[1] = e[2];
        edge.f_dc[0] = e[3];
        edge.f_dc[1] = e[4];
        edge.f_dc[2] = e[5];
        records.push_back(edge);
    }
    // Axis-aligned and negative-w rotations, where the smallest-three index and sign matter.
    const float rotations[][4] = {{0, 0, 0, -1}, {-1, 0, 0, 0}, {0, 1, 0, 0}, {0.5f, -0.5f, 0.5f, -0.5f}};
    for (const auto& q : rotations)
    {
        std::copy(q, q + 4, edge.rot);
        records.push_back(edge);
    }
    return records;
}

TEST_F(FormatOracle, ItsSpzAndCompressedPlyDecodeAsOursInThePlyAxes)
{
    for (int degree = 0; degree <= 3; ++degree)
    {
        const std::vector<GaussianRecord> original = Scene(degree);
        const std::string ply = WritePly("scene" + std::to_string(degree) + ".ply", original);
        const std::string what = "degree " + std::to_string(degree);

        const std::string spzFile = dir + "/scene" + std::to_string(degree) + ".spz";
        Oracle(ply, spzFile);
        const std::vector<GaussianRecord> ours = Ours(spzFile);
        formatsfixture::ExpectClose(Theirs(spzFile), ours, sameDecode, ".spz, " + what);
        // Only the 300 random ones: the edge values lie outside the format's range on purpose.
        formatsfixture::ExpectClose(std::vector<GaussianRecord>(original.begin(), original.begin() + 300),
                                    std::vector<GaussianRecord>(ours.begin(), ours.begin() + 300),
                                    spzQuantisation, ".spz against the original, " + what);

        // The compressed PLY reorders the splats, so it is held to the oracle's decode only.
        const std::string compressed = dir + "/scene" + std::to_string(degree) + ".compressed.ply";
        Oracle(ply, compressed);
        formatsfixture::ExpectClose(Theirs(compressed), Ours(compressed), sameDecode,
                                    "compressed PLY, " + what);
    }
}

TEST_F(FormatOracle, ItReadsTheSplatAndSpzFilesWeWriteAsWeDo)
{
    const std::vector<GaussianRecord> original = Scene(3);
    const std::string splat = WriteBytes("ours.splat", splatrecords::Write(original));
    formatsfixture::ExpectClose(Theirs(splat), Ours(splat), sameDecode, "our .splat");
    for (int version : {4, 3, 2})
    {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(spz::Write(original, version, bytes));
        const std::string path = WriteBytes("ours_v" + std::to_string(version) + ".spz", bytes);
        formatsfixture::ExpectClose(Theirs(path), Ours(path), sameDecode,
                                    "our .spz version " + std::to_string(version));
    }
}

TEST_F(FormatOracle, ItReadsThePlyThatConvertWritesFromEachFormat)
{
    const std::vector<GaussianRecord> original = Scene(2);
    const std::string ply = WritePly("scene.ply", original);
    const std::string spzFile = dir + "/scene.spz";
    Oracle(ply, spzFile);
    const std::string back = dir + "/back.ply";
    const std::string command =
        std::string("'") + TRIVELMONT_CONVERT + "' '" + spzFile + "' '" + back + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    formatsfixture::ExpectClose(Theirs(back), Ours(spzFile), sameDecode, "convert's PLY of a .spz");
}

// Levels 0 to 2 at every SH degree the viewer's tool writes (0 to 2). Its generator drops the
// splats of alpha below 1/255 and orders the rest by bucket: held to the oracle's decode, and
// each splat matched to its original by position within the level's quantisation.
TEST_F(FormatOracle, ItsKsplatAndTheViewersToolsAgreeWithUs)
{
    // The tool rounds colours and opacities down: up to a whole step.
    const Tolerance ksplatHalf = {5.0f / 32767 + 1e-5f,
                                  1.0f / 255 / 0.2820948f + 1e-5f,
                                  1.0f / 255 + 1e-6f,
                                  1.0f / 1024,
                                  0.002f,
                                  1.0f / 512,
                                  1.0f / 512,
                                  true};
    const Tolerance ksplatByte = {
        ksplatHalf.position, ksplatHalf.color,   ksplatHalf.opacity, ksplatHalf.scale,
        ksplatHalf.rotation, 3.0f / 255 + 1e-3f, 3.0f / 255 + 1e-3f, true};
    const Tolerance ksplatFloat = {1e-6f, ksplatHalf.color, ksplatHalf.opacity, 1e-5f, 1e-6f, 1e-6f, 1e-6f,
                                   true};
    for (int degree = 0; degree <= 2; ++degree)
    {
        // The random 300, within every level's range.
        const std::vector<GaussianRecord> original = formatsfixture::RandomRecords(300, degree, 200 + degree);
        const std::string ply = WritePly("ksplat" + std::to_string(degree) + ".ply", original);
        for (int level = 0; level <= 2; ++level)
        {
            const std::string what = "level " + std::to_string(level) + ", degree " + std::to_string(degree);
            const std::string path =
                dir + "/scene_" + std::to_string(level) + "_" + std::to_string(degree) + ".ksplat";
            MakeKsplat(ply, path, level, degree);
            const std::vector<GaussianRecord> ours = Ours(path);
            formatsfixture::ExpectClose(Theirs(path), ours, sameDecode, ".ksplat, " + what);
            const Tolerance& quantisation = level == 0 ? ksplatFloat : level == 1 ? ksplatHalf : ksplatByte;
            formatsfixture::ExpectClose(formatsfixture::InDecodedOrder(original, ours), ours, quantisation,
                                        ".ksplat against the original, " + what);
        }
    }
}

// SOG as the web editors write it: bundled and unbundled without SH bands (quick to write), and a
// small scene with two bands through the SH palette.
TEST_F(FormatOracle, ItsSogDecodesAsOurs)
{
    const std::vector<GaussianRecord> plain = formatsfixture::RandomRecords(600, 0, 300);
    const std::string plainPly = WritePly("sog0.ply", plain);
    const std::string archive = dir + "/scene.sog";
    Oracle(plainPly, archive, true);
    formatsfixture::ExpectClose(Theirs(archive), Ours(archive), sameDecode, ".sog archive");
    const std::string folder = dir + "/unbundled";
    Oracle(plainPly, folder + "/meta.json", true);
    const std::vector<GaussianRecord> theirs = Theirs(folder + "/meta.json");
    formatsfixture::ExpectClose(theirs, Ours(folder + "/meta.json"), sameDecode, "meta.json");
    formatsfixture::ExpectClose(theirs, Ours(folder), sameDecode, "the SOG folder");

    const std::vector<GaussianRecord> banded = formatsfixture::RandomRecords(200, 2, 301);
    const std::string bandedArchive = dir + "/banded.sog";
    Oracle(WritePly("sog2.ply", banded), bandedArchive, true);
    const std::vector<GaussianRecord> ours = Ours(bandedArchive);
    formatsfixture::ExpectClose(Theirs(bandedArchive), ours, sameDecode, ".sog archive with SH");
    GaussianCloud cloud;
    ASSERT_TRUE(ImportSplatScene(bandedArchive, cloud));
    EXPECT_EQ(cloud.GetShDegree(), 2);
}

// A streamed SOG of two levels (the coarser one another scene: any scene makes a level), its units
// about a thousand splats: our finest level is its level 0.
TEST_F(FormatOracle, ItsStreamedSogDecodesAsOursAtTheFinestLevel)
{
    const std::string fine = WritePly("lod0.ply", formatsfixture::RandomRecords(2200, 0, 400));
    const std::string coarse = WritePly("lod1.ply", formatsfixture::RandomRecords(400, 0, 401));
    const std::string index = dir + "/streamed/lod-meta.json";
    RunOracle({"-g", "cpu", fine, "-l", "0", coarse, "-l", "1", "--lod-chunk-count", "1", "--lod-chunk-min",
               "0", index});
    const std::string decoded = dir + "/streamed_lod0.ply";
    RunOracle({index, "-L", "0", decoded});
    GaussianCloud theirs;
    ASSERT_TRUE(theirs.ImportPly(decoded));
    const std::vector<GaussianRecord> ours = Ours(index);
    EXPECT_EQ(ours.size(), 2200u);
    formatsfixture::ExpectClose(theirs.GetGaussians(), ours, sameDecode, "streamed SOG, level 0");
    std::unique_ptr<streamedsog::StreamedScene> scene = streamedsog::StreamedScene::Open(index);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->LevelCount(), 2);
    EXPECT_EQ(scene->LevelSplats(1), 400u);
    EXPECT_GE(scene->UnitFiles().size(), 3u) << "two units of level 0, one of level 1";
}

TEST_F(FormatOracle, ItReadsTheCompressedPlyWeWriteAsWeDo)
{
    for (int degree : {0, 3})
    {
        const std::vector<GaussianRecord> original = Scene(degree);
        const std::string path = WriteBytes("ours" + std::to_string(degree) + ".compressed.ply",
                                            compressedply::Write(original, degree));
        formatsfixture::ExpectClose(Theirs(path), Ours(path), sameDecode,
                                    "our compressed PLY, degree " + std::to_string(degree));
    }
}

} // namespace
