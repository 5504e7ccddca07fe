/*
 * Raises GL errors on purpose and checks LogGlErrors through its return count, the captured output
 * and the flag state it leaves behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/log.h"
#include "gl/gl_errors.h"
#include "gl_context.h"

// Each flag set is logged once with its name, and the flags are clear afterwards.
TEST(GlErrors, LogsEachFlagAndClearsThem)
{
    REQUIRE_GL_CONTEXT();
    // Errors left over from earlier calls in the same context would be counted below, so they are
    // drained first.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    testing::internal::CaptureStdout();
    // With no flag set the count is 0 and nothing is printed.
    EXPECT_EQ(LogGlErrors("after the first frame"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    struct Case
    {
        void (*provoke)();
        const char* line;
    } cases[] = {
        {[] { glBindBuffer(0x1234, 0); },
         "[ERROR] GL error 0x0500 (GL_INVALID_ENUM) after the first frame\n"},
        {[] { glBindVertexArray(987654321); },
         "[ERROR] GL error 0x0502 (GL_INVALID_OPERATION) after the first frame\n"},
    };
    for (const Case& c : cases)
    {
        c.provoke();
        testing::internal::CaptureStdout();
        EXPECT_EQ(LogGlErrors("after the first frame"), 1) << c.line;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.line;
    }
}
