// ParseColorOption: the background colour's command-line forms, and what is refused.
#include <gtest/gtest.h>

#include "app/color_option.h"

namespace
{

// The form is chosen per channel, not per text: in ".25,1.,007" the first two are fractions and
// the last is 7/255, so "1." gives full intensity where "1" gives 1/255.
TEST(ColorOption, ReadsHexWholeNumbersAndFractions)
{
    struct Case
    {
        const char* text;
        glm::vec3 expected;
    } cases[] = {
        {"#000000", {0, 0, 0}},
        {"#FFffFF", {1, 1, 1}},
        {"#ff8000", {1, 128 / 255.0f, 0}},
        {"255,128,0", {1, 128 / 255.0f, 0}},
        {"0,0,0", {0, 0, 0}},
        {"1,1,1", {1 / 255.0f, 1 / 255.0f, 1 / 255.0f}}, // whole numbers are 0-255
        {"1.0,0.5,0", {1, 0.5f, 0}},                     // a decimal point makes a fraction
        {".25,1.,007", {0.25f, 1, 7 / 255.0f}},
    };
    for (const Case& c : cases)
    {
        // Starts outside the 0 to 1 range of the expected values, so a channel left unwritten
        // fails the comparison.
        glm::vec3 color(-1.0f);
        ASSERT_TRUE(ParseColorOption(c.text, color)) << c.text;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_FLOAT_EQ(color[i], c.expected[i]) << c.text << " channel " << i;
        }
    }
}

TEST(ColorOption, RefusesAnythingElseAndLeavesTheColour)
{
    for (const char* text :
         {"",        "#",       "#fff",    "#ff80000", "#gg0000",   "ff8000",   "255,0", "255,0,0,0",
          "256,0,0", "1.5,0,0", "-1,0,0",  "+1,0,0",   "1e2,0,0",   "1..0,0,0", ",0,0",  "0,,0",
          "0,0,",    "0, 0, 0", "nan,0,0", "0x10,0,0", "1.0.0,0,0", "black"})
    {
        // Compared exactly afterwards: "255,0" or "0,0," begins with valid channels, so a parser
        // storing each channel as it reads would change this value before refusing.
        glm::vec3 color(0.25f);
        EXPECT_FALSE(ParseColorOption(text, color)) << "\"" << text << "\"";
        EXPECT_EQ(color, glm::vec3(0.25f)) << text;
    }
}

} // namespace
