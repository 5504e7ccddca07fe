// The simulated runtime's only contact with X11 and GLX (their headers define macros such as None and
// Bool, so they stay inside sim_glx.cpp): the Xlib graphics binding and the current GLX context.
#pragma once

namespace xrsim
{
struct GlBinding
{
    void* xDisplay = nullptr;
    void* glxContext = nullptr;
};

// Finds an XrGraphicsBindingOpenGLXlibKHR in a structure chain; false when the chain has none.
bool FindXlibBinding(const void* next, GlBinding& out);
// glXGetCurrentContext(), as an opaque pointer.
void* CurrentGlxContext();
// A GL entry point beyond the 1.1 ones that libGL exports directly; null when missing.
void* GlProcAddress(const char* name);
} // namespace xrsim
