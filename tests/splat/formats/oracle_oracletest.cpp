// Our readers and writers against an independent implementation, splat-transform, run as a
// command-line black box: it writes .spz and compressed PLY from our PLY files and converts them
// back to PLY, which gives its decode of each file; ours must equal it up to float rounding, and
// lie within the format's quantisation of the original (so both keep the PLY's axes). It must
// also read the .splat, .spz and PLY files we write as we read them. Skips when the oracle is
// not installed (see install_oracle.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/log.h"
#include "splat/gaussian_cloud.h"
#include "splat/formats/splat_file.h"
#include "splat/formats/splat_records.h"
#include "splat/formats/spz.h"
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

    void Oracle(const std::string& in, const std::string& out)
    {
        const std::string command =
            "'" + oracle + "' -q -w '" + in + "' '" + out + "' > '" + dir + "/oracle.log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadText(dir + "/oracle.log");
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

} // namespace
