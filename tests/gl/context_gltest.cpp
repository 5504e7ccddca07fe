/*
 * Asks the context for its version and accepts 4.3 or later, compared as 43.
 */
#include <gtest/gtest.h>

#include "gl_context.h"

TEST(GlContext, OffersComputeShaders)
{
    REQUIRE_GL_CONTEXT();
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    EXPECT_GE(major * 10 + minor, 43) << "compute shaders need GL 4.3";
}
