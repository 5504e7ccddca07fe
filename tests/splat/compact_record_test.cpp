// The compact GPU record: half-precision and signed-normalised conversions as the GL reads them,
// and where each value of a Gaussian lands in the record at every SH degree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "splat/compact_record.h"
#include "splat/gaussian_cloud.h"
#include "splat/splat_renderer.h"

namespace
{

using namespace compactrecord;

// Reads a 16-bit unit of the record, the low half of each word first: unit 5 is the high half of
// word 2. The unit must be below twice the number of words.
uint16_t Unit(const std::vector<uint32_t>& words, size_t unit)
{
    return uint16_t(words[unit / 2] >> (16 * (unit % 2)));
}

// The next float above v, for inputs that lie just past a rounding tie.
float NextUp(float v)
{
    return std::nextafter(v, std::numeric_limits<float>::infinity());
}

// Checks chosen values against their exact bit patterns, then converts every finite half to float
// and back, which must lose nothing.
TEST(CompactRecord, HalvesRoundToNearestEvenLikeTheGl)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The ties show the rule: 1 + 1/2048 lies midway between 0x3C00 and 0x3C01 and goes to the
    // even 0x3C00, while 1 + 3/2048 lies between 0x3C01 and 0x3C02 and goes up. Midway above
    // 0x3FFF the carry runs into the exponent and gives 0x4000, which is 2.
    struct Case
    {
        const char* name;
        float value;
        uint16_t half;
    } cases[] = {
        {"zero", 0.0f, 0x0000},
        {"negative zero", -0.0f, 0x8000},
        {"one", 1.0f, 0x3C00},
        {"minus two", -2.0f, 0xC000},
        {"a third rounds down", 1.0f / 3.0f, 0x3555},
        {"largest half", 65504.0f, 0x7BFF},
        {"half way to 65536 rounds to even: infinity", 65520.0f, 0x7C00},
        {"just below that stays finite", std::nextafter(65520.0f, 0.0f), 0x7BFF},
        {"overflow", 1.0e6f, 0x7C00},
        {"infinity", -inf, 0xFC00},
        {"smallest normal", 6.103515625e-05f, 0x0400},
        {"largest subnormal", 6.097555160522461e-05f, 0x03FF},
        {"smallest subnormal", 5.960464477539063e-08f, 0x0001},
        {"half of it rounds to even: zero", 2.9802322387695312e-08f, 0x0000},
        {"just above half of it rounds up", NextUp(2.9802322387695312e-08f), 0x0001},
        {"below every subnormal", 1.0e-10f, 0x0000},
        {"tie between 1 and the next half rounds to even", 1.0f + 1.0f / 2048.0f, 0x3C00},
        {"tie above an odd mantissa rounds up", 1.0f + 3.0f / 2048.0f, 0x3C02},
        {"a carry into the exponent", 2047.0f / 1024.0f + 1.0f / 2048.0f, 0x4000},
        {"a subnormal carry into the smallest normal", 6.100535392761230e-05f, 0x0400},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HalfFromFloat(c.value), c.half);
        const float back = FloatFromHalf(c.half);
        if (std::isfinite(back) && c.half != 0x0000 && c.half != 0x8000)
        {
            // 1/2048 of the value is the most a normal half can be off, and 3.0e-8 is just over
            // half the smallest subnormal, for values where the step no longer shrinks. One third
            // reads back as 0.33325, off by 0.00008 where 0.00016 is allowed.
            EXPECT_LE(std::fabs(back - c.value), std::fabs(c.value) * (1.0f / 2048.0f) + 3.0e-8f);
        }
    }
    // Tested with isnan because a NaN has many bit patterns and never equals itself.
    EXPECT_TRUE(std::isnan(FloatFromHalf(HalfFromFloat(std::nanf("")))));
    // Every finite half reads back as itself.
    for (uint32_t h = 0; h < 0x10000; ++h)
    {
        // An exponent of all ones marks the infinities and NaNs, which are left out; the other
        // 63488 patterns are checked, both zeros included.
        if ((h & 0x7C00u) != 0x7C00u)
        {
            ASSERT_EQ(HalfFromFloat(FloatFromHalf(uint16_t(h))), h) << std::hex << h;
        }
    }
}

TEST(CompactRecord, SignedNormalisedRoundsAndClamps)
{
    EXPECT_EQ(SnormFromFloat(1.0f), 0x7FFF);
    // -1 becomes -32767, which is 0x8001 in two's complement. The range is symmetric, so 0x8000 is
    // not what -1 maps to.
    EXPECT_EQ(SnormFromFloat(-1.0f), 0x8001);
    EXPECT_EQ(SnormFromFloat(2.0f), 0x7FFF);
    EXPECT_EQ(SnormFromFloat(0.0f), 0x0000);
    EXPECT_EQ(SnormFromFloat(0.5f), 16384); // 16383.5 rounds away from zero
    EXPECT_EQ(SnormFromFloat(std::nanf("")), 0x0000);
}

// A Gaussian whose values can be told apart in the record, so that one written to the wrong place
// is noticed.
GaussianRecord Sample()
{
    GaussianRecord g{};
    g.position[0] = 1.0f;
    // Scales are held as logarithms and the record holds their exponentials. These come out as
    // powers of two, which a half stores exactly, so the tests can compare for equality.
    g.scale[0] = std::log(0.5f);
    g.scale[1] = std::log(0.25f);
    g.scale[2] = std::log(2.0f);
    // Twice a unit quaternion: stored normalised.
    g.rot[0] = 1.2f;
    g.rot[1] = -1.6f;
    g.f_dc[0] = 0.5f;
    g.f_dc[1] = -1.0f;
    g.f_dc[2] = 2.0f;
    for (int i = 0; i < 45; ++i)
    {
        // Multiples of 1/64 up to 45/64 are all different and exact as halves, so two swapped
        // coefficients cannot go unseen.
        g.f_rest[i] = float(i + 1) / 64.0f;
    }
    return g;
}

TEST(CompactRecord, EveryValueHasItsPlaceAtEveryDegree)
{
    const GaussianRecord g = Sample();
    for (int degree = 0; degree <= 3; ++degree)
    {
        SCOPED_TRACE(degree);
        // Starts with a marker word to show that Append adds to the vector instead of replacing
        // its content.
        std::vector<uint32_t> words = {0xDEADBEEFu};
        Append(g, degree, true, 0.75f, words);
        const size_t perChannel = size_t((degree + 1) * (degree + 1));
        ASSERT_EQ(words.size(), 1 + Words(degree));
        EXPECT_EQ(words.front(), 0xDEADBEEFu) << "appended after what was there";
        std::vector<uint32_t> record(words.begin() + 1, words.end());
        EXPECT_EQ(Words(degree) % 2, 0u) << "whole pairs of words";
        // Four rotation units, three scales, the colour coefficients and one last value, rounded
        // up to a multiple of four units. Degree 0 needs 7 + 3 + 1 = 11 and takes 12 units, or 6
        // words; degree 3 needs exactly 56, or 28 words.
        EXPECT_GE(Words(degree) * 2, 7 + 3 * perChannel + 1);
        EXPECT_LT(Words(degree) * 2, 7 + 3 * perChannel + 1 + 4);

        EXPECT_EQ(Unit(record, 0), SnormFromFloat(0.6f));
        EXPECT_EQ(Unit(record, 1), SnormFromFloat(-0.8f));
        EXPECT_EQ(Unit(record, 2), 0);
        EXPECT_EQ(Unit(record, 3), 0);
        EXPECT_EQ(FloatFromHalf(Unit(record, 4)), 0.5f);
        EXPECT_EQ(FloatFromHalf(Unit(record, 5)), 0.25f);
        EXPECT_EQ(FloatFromHalf(Unit(record, 6)), 2.0f);
        for (size_t j = 0; j < perChannel; ++j)
        {
            for (int c = 0; c < 3; ++c)
            {
                // The source keeps 15 coefficients per channel, one channel after another at every
                // degree, while the record interleaves the channels. For j = 2 and c = 1,
                // f_rest[16] = 17/64 goes to unit 7 + 6 + 1 = 14.
                const float want = j == 0 ? g.f_dc[c] : g.f_rest[15 * c + j - 1];
                EXPECT_EQ(Unit(record, 7 + 3 * j + size_t(c)), HalfFromFloat(want)) << j << " " << c;
            }
        }
        EXPECT_EQ(FloatFromHalf(Unit(record, 7 + 3 * perChannel)), 0.75f);
        // Only degrees 0 and 2 have padding, a single unit each (11 and 35); at degrees 1 and 3
        // the loop does not run.
        for (size_t unit = 8 + 3 * perChannel; unit < 2 * record.size(); ++unit)
        {
            EXPECT_EQ(Unit(record, unit), 0) << "padding " << unit;
        }

        std::vector<uint32_t> culled;
        // With false the record is still appended at full length but all zero, so the records
        // after it keep their places.
        Append(g, degree, false, 0.75f, culled);
        EXPECT_EQ(culled, std::vector<uint32_t>(Words(degree), 0u)) << "nothing of a splat left out";
    }
    // No rotation at all reads as the identity, as in the full-precision covariance.
    GaussianRecord unrotated = Sample();
    std::memset(unrotated.rot, 0, sizeof(unrotated.rot));
    std::vector<uint32_t> words;
    Append(unrotated, 0, true, 0.0f, words);
    // A zero quaternion has no length to divide by, so the first component has to come out as 1,
    // not as a NaN.
    EXPECT_EQ(Unit(words, 0), 0x7FFF);
}

// A channel with a coefficient beyond the largest half (65504) is scaled down as a whole, so that
// none reads back as an infinity and their balance stays; the other channels keep their values.
TEST(CompactRecord, ChannelsBeyondTheHalfRangeAreScaledDownTogether)
{
    GaussianRecord g = Sample();
    g.f_dc[0] = 1.0e6f;
    g.f_rest[0] = -2.0e5f;       // red, band 1
    g.f_rest[15 + 2] = 65520.0f; // green: the first float that rounds to an infinite half
    std::vector<uint32_t> record;
    Append(g, 1, true, 0.0f, record);
    // Coefficient j of channel c, decoded. At degree 1, j runs from 0 to 3.
    auto coefficient = [&](int j, int c) { return FloatFromHalf(Unit(record, size_t(7 + 3 * j + c))); };
    EXPECT_EQ(coefficient(0, 0), 65504.0f);
    // The red factor is 65504 / 1e6 = 0.0655, set by the largest coefficient. It turns -2e5 into
    // about -13100, and the small f_rest[1] on the next line shrinks by the same factor.
    EXPECT_EQ(coefficient(1, 0), FloatFromHalf(HalfFromFloat(-2.0e5f * (65504.0f / 1.0e6f))));
    EXPECT_EQ(coefficient(2, 0), FloatFromHalf(HalfFromFloat(g.f_rest[1] * (65504.0f / 1.0e6f))));
    EXPECT_EQ(coefficient(3, 1), 65504.0f);
    EXPECT_EQ(coefficient(0, 1), FloatFromHalf(HalfFromFloat(-1.0f * (65504.0f / 65520.0f))));
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ(Unit(record, size_t(7 + 3 * j + 2)),
                  HalfFromFloat(j == 0 ? g.f_dc[2] : g.f_rest[30 + j - 1]))
            << "blue is in range: " << j;
    }
}

TEST(CompactRecord, AtMostHalfTheBytesTheProjectionReadsAtEveryDegree)
{
    // Per splat the projection reads its centre and opacity (a vec4 of floats) and its record.
    using Precision = SplatRenderer::RecordPrecision;
    // With the record lengths checked above, the compact side is 16 + 40 = 56 bytes at degree 1
    // and 16 + 112 = 128 at degree 3, exactly half of 112 and 256, so the record cannot grow there
    // by even one word.
    const size_t full[] = {112, 112, 208, 256};
    for (int degree = 0; degree <= 3; ++degree)
    {
        const size_t fullBytes = 16 + SplatRenderer::RecordBytes(Precision::Full, degree);
        const size_t compactBytes = 16 + SplatRenderer::RecordBytes(Precision::Compact, degree);
        EXPECT_EQ(fullBytes, full[degree]) << degree;
        EXPECT_LE(2 * compactBytes, fullBytes) << degree;
        printf("SH degree %d: %zu bytes per splat full, %zu compact (%.2f)\n", degree, fullBytes,
               compactBytes, double(compactBytes) / double(fullBytes));
    }
}

} // namespace
