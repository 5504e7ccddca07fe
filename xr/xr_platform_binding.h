// The OpenXR session's OpenGL graphics binding for the GL context current on the calling thread.
// Kept apart from xr_buddy.cpp because the window-system headers (X11/GLX, windows.h) define macros
// such as None and Bool that clash with ordinary code.
#pragma once

struct PlatformContext;

// Fills the binding structure of this platform (XrGraphicsBindingOpenGLXlibKHR on Linux,
// XrGraphicsBindingOpenGLWin32KHR on Windows) from the current GL context and returns its address, to be
// chained as XrSessionCreateInfo::next. The structure stays valid until the next call. Returns nullptr
// after logging an error when no usable context is current. The App's platform context carries nothing
// on the platforms supported so far: everything is read from the current context.
const void* CurrentOpenGLGraphicsBinding(const PlatformContext& platformContext);
