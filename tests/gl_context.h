// A real GL context for the GL tests: one hidden SDL window on the X display, made once per
// test process and kept current. Under CI this is Mesa's llvmpipe inside Xvfb.
#pragma once

#include <GL/glew.h>

namespace glcontext
{
// Creates the window and context on first use; false (with a printed reason) when there is no display.
bool Ensure();
// Reads back the default framebuffer's (or the bound read framebuffer's) RGBA pixels, bottom row first.
void ReadPixelsRGBA(int x, int y, int width, int height, unsigned char* out);
} // namespace glcontext

// For the body of a GL test: fails the test when no context could be made.
#define REQUIRE_GL_CONTEXT() ASSERT_TRUE(glcontext::Ensure()) << "no GL context (is DISPLAY set?)"
