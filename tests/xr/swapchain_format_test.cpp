// The eye swapchain format choice: preferred formats by preference, else the first renderable colour
// format in the runtime's order, never depth, stencil or integer formats.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xr/swapchain_format.h"

namespace
{

// Values of the OpenGL constants with the same names, spelled out here so that no GL header is
// needed.
const int64_t RGBA = 0x1908, RGBA8 = 0x8058, SRGB8_ALPHA8 = 0x8C43, SRGB8 = 0x8C41, RGBA16 = 0x805B,
              RGBA16F = 0x881A, RGB16F = 0x881B, R11F_G11F_B10F = 0x8C3A, RGB10_A2 = 0x8059, RGBA8UI = 0x8D7C,
              DEPTH16 = 0x81A5, DEPTH24 = 0x81A6, DEPTH32F = 0x8CAC, DEPTH24_STENCIL8 = 0x88F0,
              DEPTH32F_STENCIL8 = 0x8CAD, STENCIL8 = 0x8D48;

// Preference beats position: R11F_G11F_B10F wins although offered last, then RGB16F, then RGBA.
// Without any of these the offered order decides, so RGB10_A2 ahead of RGBA8 is taken.
TEST(SwapchainFormat, PrefersItsListThenTakesTheFirstRenderableColourFormat)
{
    struct Case
    {
        const char* what;
        std::vector<int64_t> offered;
        // 0 together with an empty name means that no offered format was usable.
        int64_t format;
        const char* name;
        bool srgb;
        // False for a fallback and also when nothing was chosen, so it cannot tell the two apart;
        // format does.
        bool preferred;
    };
    // The "nothing usable" case ends with 0x1234, which matches none of the constants above: an
    // unrecognised value is skipped, not taken as a last resort.
    const Case cases[] = {
        {"best preferred, whatever the order",
         {RGBA8, RGB16F, RGBA, R11F_G11F_B10F},
         R11F_G11F_B10F,
         "GL_R11F_G11F_B10F",
         false,
         true},
        {"second preferred", {RGBA, RGBA8, RGB16F}, RGB16F, "GL_RGB16F", false, true},
        {"the unsized preferred one", {RGBA8, RGBA}, RGBA, "GL_RGBA", false, true},
        {"depth and stencil first are passed over",
         {DEPTH24, DEPTH32F_STENCIL8, STENCIL8, DEPTH24_STENCIL8, SRGB8_ALPHA8, RGBA8},
         SRGB8_ALPHA8,
         "GL_SRGB8_ALPHA8",
         true,
         false},
        {"integer colour is passed over", {RGBA8UI, RGBA16F}, RGBA16F, "GL_RGBA16F", false, false},
        {"16-bit normalised alone", {RGBA16}, RGBA16, "GL_RGBA16", false, false},
        {"runtime order among fallbacks", {RGB10_A2, RGBA8, SRGB8}, RGB10_A2, "GL_RGB10_A2", false, false},
        {"sRGB without alpha", {DEPTH16, SRGB8}, SRGB8, "GL_SRGB8", true, false},
        {"nothing usable",
         {DEPTH16, DEPTH24, DEPTH32F, DEPTH24_STENCIL8, STENCIL8, RGBA8UI, 0x1234},
         0,
         "",
         false,
         false},
        {"nothing offered", {}, 0, "", false, false},
    };
    for (const Case& c : cases)
    {
        // Adds the case name to each failure below, which would otherwise show only the values.
        SCOPED_TRACE(c.what);
        const SwapchainFormat choice = ChooseSwapchainFormat(c.offered);
        EXPECT_EQ(choice.format, c.format);
        // Converting to std::string compares the characters and not the pointers.
        EXPECT_EQ(std::string(choice.name), c.name);
        EXPECT_EQ(choice.srgb, c.srgb);
        EXPECT_EQ(choice.preferred, c.preferred);
    }
}

} // namespace
