/*
 * Writes small PNG files with pngwriter into a scratch folder, loads them with Image and compares
 * the size, format, bytes and log text that come out. The good files pin down the row order and
 * the truncating premultiplication. The bad ones, some made by editing the bytes of a good file,
 * must give a false result and a known message or message prefix. The fixture sets the log level
 * for the length of a test, and LoadCapturing narrows it around a single load so that the log text
 * can be compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/log.h"
#include "gl/image.h"
#include "gl/png_writer.h"
#include "test_paths.h"

namespace
{

class ImageTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The log level is shared by the whole process, so the old one is kept for TearDown to put
        // back.
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::DebugLevel);
        dir = testpaths::ScratchDir("image_test");
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    // Loads path into image and returns everything logged at warning level and above.
    bool LoadCapturing(Image& image, const std::string& path, std::string& logOut)
    {
        // Debug and info lines would otherwise join the captured text, which the callers compare
        // exactly or by its start.
        Log::SetLevel(Log::WarningLevel);
        testing::internal::CaptureStdout();
        bool ok = image.Load(path);
        logOut = testing::internal::GetCapturedStdout();
        // Back to the level SetUp chose; savedLevel is left for TearDown.
        Log::SetLevel(Log::DebugLevel);
        return ok;
    }

    int savedLevel = 0;
    // The test files go in here, and RefusesUnusableFiles also passes the folder itself as a path.
    std::string dir;
};

TEST_F(ImageTest, NewImageIsEmpty)
{
    Image image;
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_EQ(image.pixelFormat, Image::R);
    EXPECT_FALSE(image.srgbEncoded);
    EXPECT_TRUE(image.data.empty());
}

// Each colour type, 2 x 2, top row first in the file; data must come out bottom row first,
// with grey+alpha and RGBA premultiplied.
TEST_F(ImageTest, DecodesEveryColorTypeBottomRowFirst)
{
    // Worked values: grey 200 with alpha 128 gives 200 * 128 / 255 = 100.39, stored as 100, and
    // green 128 with alpha 64 gives 32.1, stored as 32. Alpha is stored unchanged, and a pixel
    // with alpha 0 loses its colour.
    struct Case
    {
        const char* name;
        int colorType;
        Image::PixelFormat format;
        std::vector<std::vector<uint8_t>> rows; // as in the file, top first
        std::vector<uint8_t> expected;          // bottom row first
    } cases[] = {
        {"grey", PNG_COLOR_TYPE_GRAY, Image::R, {{10, 20}, {30, 40}}, {30, 40, 10, 20}},
        {"grey_alpha",
         PNG_COLOR_TYPE_GRAY_ALPHA,
         Image::RA,
         {{255, 255, 200, 128}, {100, 0, 51, 5}},
         {0, 0, 1, 5, 255, 255, 100, 128}},
        {"rgb",
         PNG_COLOR_TYPE_RGB,
         Image::RGB,
         {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
         {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {"rgba",
         PNG_COLOR_TYPE_RGB_ALPHA,
         Image::RGBA,
         {{255, 255, 255, 128, 200, 100, 50, 0}, {10, 20, 30, 255, 255, 128, 1, 64}},
         {10, 20, 30, 255, 64, 32, 0, 64, 128, 128, 128, 128, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const std::string path = dir + "/" + c.name + ".png";
        ASSERT_TRUE(pngwriter::Write(path, 2, 2, c.colorType, 8, c.rows)) << c.name;
        Image image;
        ASSERT_TRUE(image.Load(path)) << c.name;
        EXPECT_EQ(image.width, 2u) << c.name;
        EXPECT_EQ(image.height, 2u) << c.name;
        EXPECT_EQ(image.pixelFormat, c.format) << c.name;
        EXPECT_TRUE(image.srgbEncoded) << c.name;
        EXPECT_EQ(image.data, c.expected) << c.name;
    }
}

TEST_F(ImageTest, TallRgbImageIsFlipped)
{
    // 1 x 2: red on top, blue below -> blue first.
    const std::string path = dir + "/red_over_blue.png";
    // A row is only 3 bytes long here, so padding to a multiple of four would show up in the
    // result.
    ASSERT_TRUE(pngwriter::Write(path, 1, 2, PNG_COLOR_TYPE_RGB, 8, {{255, 0, 0}, {0, 0, 255}}));
    Image image;
    ASSERT_TRUE(image.Load(path));
    EXPECT_EQ(image.data, (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
}

// Every (alpha, colour) byte pair: the premultiplied value truncates, never rounds up.
TEST_F(ImageTest, PremultiplyTruncatesForEveryAlphaAndColor)
{
    // The row index is the alpha and the column is the colour, so a 256 x 256 image holds each
    // pair once.
    std::vector<std::vector<uint8_t>> rgbaRows(256), greyAlphaRows(256);
    for (int a = 0; a < 256; a++)
    {
        for (int c = 0; c < 256; c++)
        {
            // Green runs opposite to red. The two never meet, since c = 255 - c has no whole
            // solution, so mixing up these channels cannot pass unnoticed.
            rgbaRows[a].insert(rgbaRows[a].end(), {(uint8_t)c, (uint8_t)(255 - c), (uint8_t)c, (uint8_t)a});
            greyAlphaRows[a].insert(greyAlphaRows[a].end(), {(uint8_t)c, (uint8_t)a});
        }
    }
    const std::string rgbaPath = dir + "/all_rgba.png";
    const std::string greyAlphaPath = dir + "/all_grey_alpha.png";
    ASSERT_TRUE(pngwriter::Write(rgbaPath, 256, 256, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgbaRows));
    ASSERT_TRUE(pngwriter::Write(greyAlphaPath, 256, 256, PNG_COLOR_TYPE_GRAY_ALPHA, 8, greyAlphaRows));

    Image rgba, greyAlpha;
    ASSERT_TRUE(rgba.Load(rgbaPath));
    ASSERT_TRUE(greyAlpha.Load(greyAlphaPath));
    int mismatches = 0;
    for (int a = 0; a < 256; a++)
    {
        // The row for alpha 0 is written first, at the top, and therefore comes out last, as row
        // 255.
        const size_t row = 255 - a; // bottom row first
        for (int c = 0; c < 256; c++)
        {
            // Pixels are tightly packed, 4 bytes here and 2 in the grey image. For a = 254 and c =
            // 3 the row is 1 and the pixel 259, so the offsets are 1036 and 518.
            const uint8_t* p = &rgba.data[(row * 256 + c) * 4];
            const uint8_t* q = &greyAlpha.data[(row * 256 + c) * 2];
            // Integer division gives the truncation. With a = 1 and c = 254 the result is 0, where
            // rounding would give 1.
            const int want = a * c / 255;
            const int wantInverse = a * (255 - c) / 255;
            if (p[0] != want || p[1] != wantInverse || p[2] != want || p[3] != a || q[0] != want || q[1] != a)
            {
                // A systematic error could touch tens of thousands of pairs, so only the first
                // five are printed while the count goes on.
                if (mismatches++ < 5)
                {
                    ADD_FAILURE() << "a=" << a << " c=" << c << " got rgba " << (int)p[0] << "," << (int)p[1]
                                  << "," << (int)p[2] << "," << (int)p[3] << " grey " << (int)q[0];
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ImageTest, RefusesUnusableFiles)
{
    const std::string sixteenBit = dir + "/sixteen.png";
    // A single pixel of three 16-bit samples, two bytes each, which makes a six-byte row.
    ASSERT_TRUE(pngwriter::Write(sixteenBit, 1, 1, PNG_COLOR_TYPE_RGB, 16, {{0, 1, 0, 2, 0, 3}}));
    const std::string palette = dir + "/palette.png";
    ASSERT_TRUE(pngwriter::Write(palette, 2, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 255}}));
    const std::string tiny = dir + "/tiny.png";
    // Five bytes are fewer than the eight of a PNG signature, so the length alone rules this file
    // out.
    pngwriter::WriteBytes(tiny, {0x89, 'P', 'N', 'G', '\r'});
    const std::string notPng = dir + "/not.png";
    // Sixteen bytes are enough for a signature, so this file has to be refused for its content and
    // not for its length.
    pngwriter::WriteBytes(notPng, {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string missing = dir + "/missing.png";

    struct Case
    {
        std::string path;
        std::string expectedLog;
    } cases[] = {
        {missing, "[ERROR] Failed to load texture \"" + missing + "\": No such file or directory\n"},
        {dir, "[ERROR] Failed to load texture \"" + dir + "\": it is a folder\n"},
        {tiny, "[ERROR] Texture \"" + tiny + "\" is not a valid PNG file\n"},
        {notPng, "[ERROR] Texture \"" + notPng + "\" is not a valid PNG file\n"},
        {sixteenBit, "[ERROR] bad bit depth for texture \"" + sixteenBit + "\n"},
        {palette, "[ERROR] unsupported pixel format 3 for image \"" + palette + "\n"},
    };
    for (const Case& c : cases)
    {
        Image image;
        std::string log;
        EXPECT_FALSE(LoadCapturing(image, c.path, log)) << c.path;
        EXPECT_EQ(log, c.expectedLog);
    }
}

// libpng raises its own errors for damaged data; those must end in a false result and a
// message, not in a crash or an abort.
TEST_F(ImageTest, DamagedPngIsALoggedFailure)
{
    const std::string good = dir + "/good.png";
    std::vector<std::vector<uint8_t>> rows(16);
    for (int y = 0; y < 16; y++)
    {
        for (int x = 0; x < 16 * 4; x++)
        {
            // The cast wraps at 256, so x = 40 in row 0 gives 280 and is stored as 24.
            rows[y].push_back((uint8_t)(x * 7 + y * 13));
        }
    }
    ASSERT_TRUE(pngwriter::Write(good, 16, 16, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows));
    const std::vector<uint8_t> bytes = pngwriter::ReadBytes(good);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"signature_only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8)});
    // The signature takes 8 bytes, the chunk length 4, the type 4 and the width 4, so the file
    // ends just before the height.
    cases.push_back({"cut_in_header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20)});
    cases.push_back({"cut_in_data", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2)});
    std::vector<uint8_t> flipped = bytes;
    // Offset 45 lies past the signature, the 25 bytes of IHDR and the length and type of the first
    // IDAT chunk, so the damage falls on compressed data. Stopping 20 bytes early spares the
    // closing IEND chunk and the CRC before it.
    for (size_t i = 45; i < flipped.size() - 20; i += 3)
    {
        flipped[i] ^= 0x5a;
    }
    cases.push_back({"scrambled_data", flipped});
    std::vector<uint8_t> hugeHeader = bytes;
    // Width 0x7fffffff in IHDR (bytes 16..19); the CRC no longer matches either.
    hugeHeader[16] = 0x7f;
    // PNG stores integers most significant byte first, and this is the largest width the format
    // permits.
    hugeHeader[17] = hugeHeader[18] = hugeHeader[19] = 0xff;
    cases.push_back({"absurd_width", hugeHeader});

    for (const Case& c : cases)
    {
        const std::string path = dir + "/" + c.name + ".png";
        pngwriter::WriteBytes(path, c.bytes);
        Image image;
        std::string log;
        EXPECT_FALSE(LoadCapturing(image, path, log)) << c.name;
        // A search that may only match at position 0 is a test for a prefix. The rest of the
        // message is left open, as it depends on the kind of damage.
        EXPECT_EQ(log.rfind("[ERROR] Failed to decode texture \"" + path + "\": ", 0), 0u)
            << c.name << ": " << log;
    }

    // The same Image object still loads a good file afterwards.
    Image image;
    std::string log;
    EXPECT_TRUE(LoadCapturing(image, good, log));
    EXPECT_EQ(image.data.size(), 16u * 16u * 4u);
}

// A damaged ancillary chunk is only a libpng warning: the image still loads, and the warning
// goes to libpng's own output on stderr, not into our log.
TEST_F(ImageTest, LibpngWarningKeepsTheImageAndStaysOutOfTheLog)
{
    const std::string good = dir + "/warn_source.png";
    ASSERT_TRUE(pngwriter::Write(good, 1, 2, PNG_COLOR_TYPE_RGB, 8, {{255, 0, 0}, {0, 0, 255}}));
    std::vector<uint8_t> bytes = pngwriter::ReadBytes(good);
    // The chunk is inserted at offset 33, which has to lie inside the file.
    ASSERT_GT(bytes.size(), 33u);
    // After the signature (8) and IHDR (4 length + 4 type + 13 data + 4 CRC): a tEXt chunk
    // "k\0v" whose CRC is wrong.
    const std::vector<uint8_t> chunk = {0, 0, 0, 3, 't', 'E', 'X', 't', 'k', 0, 'v', 0xde, 0xad, 0xbe, 0xef};
    // A lower-case first letter marks a chunk type as ancillary, so a reader may drop it and go
    // on. Placed here, it comes before the image data.
    bytes.insert(bytes.begin() + 33, chunk.begin(), chunk.end());
    const std::string path = dir + "/warn.png";
    pngwriter::WriteBytes(path, bytes);

    Image image;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = image.Load(path);
    // Both captures are ended before the first ASSERT. An early return with one still open would
    // break the next test that starts a capture.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("libpng warning: tEXt: CRC error"), std::string::npos) << err;
    EXPECT_EQ(image.data, (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
}

} // namespace
