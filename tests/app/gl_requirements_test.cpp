// Which driver versions the viewer accepts, and what it says about the others.
#include <gtest/gtest.h>

#include "app/gl_requirements.h"

namespace
{

// The version pair is compared major first, so 5.0 passes although its minor number is below 6.
// OpenGL is judged before GLSL: 4.5 with "4.50" falls short on both but reports only OpenGL, and
// 0.0 with a null GLSL string does the same. Text after the GLSL number, as in "4.60 NVIDIA via Cg
// compiler", does not count against it.
TEST(GlRequirements, VersionsBelowTheNeededOnesAreNamed)
{
    struct Case
    {
        int major, minor;
        const char* glsl;
        std::string problem;
    } cases[] = {
        {4, 6, "4.60", ""},
        {4, 6, "4.60 NVIDIA via Cg compiler", ""},
        {5, 0, "5.00", ""},
        {4, 7, "4.70", ""},
        {4, 5, "4.50", "OpenGL 4.6 is needed, but the driver offers OpenGL 4.5"},
        {3, 3, "3.30", "OpenGL 4.6 is needed, but the driver offers OpenGL 3.3"},
        {0, 0, nullptr, "OpenGL 4.6 is needed, but the driver offers OpenGL 0.0"},
        {4, 6, "4.50", "GLSL 4.60 is needed, but the driver offers GLSL \"4.50\""},
        {4, 6, "4.6", "GLSL 4.60 is needed, but the driver offers GLSL \"4.6\""}, // 4.06, not 4.60
        {4, 6, "", "GLSL 4.60 is needed, but the driver offers GLSL \"\""},
        {4, 6, nullptr, "GLSL 4.60 is needed, but the driver offers GLSL \"(none)\""},
    };
    for (const Case& c : cases)
    {
        // The null check is needed because streaming a null char pointer is undefined.
        EXPECT_EQ(GlRequirements::VersionProblem(c.major, c.minor, c.glsl), c.problem)
            << c.major << "." << c.minor << " " << (c.glsl ? c.glsl : "null");
    }
}

// The hint depends on the renderer string. The word "Mesa" alone does not earn it, as the Intel
// case shows, and an empty or null string gives an empty answer.
TEST(GlRequirements, OnlyMesasSoftwareRenderersAreToldHowToRunAnyway)
{
    const std::string hint =
        "Mesa's software renderer runs the viewer when started with "
        "MESA_GL_VERSION_OVERRIDE=4.6COMPAT MESA_GLSL_VERSION_OVERRIDE=460 in the environment";
    struct Case
    {
        const char* renderer;
        bool told;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GlRequirements::HowToRunAnyway(c.renderer), c.told ? hint : "")
            << (c.renderer ? c.renderer : "null");
    }
}

} // namespace
