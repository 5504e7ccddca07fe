// The Xlib graphics binding of the test's current GLX context, kept in this one file because the X11
// and GLX headers define macros (None, Bool, Status) that clash with other code.
#include <X11/Xlib.h>
#include <GL/glx.h>

// Before xr_sim_client.h, which includes the OpenXR platform header without the Xlib part.
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "xr_sim_client.h"

namespace xrsimtest
{
const void* XlibBinding(bool withDisplay, void* contextOverride)
{
    static XrGraphicsBindingOpenGLXlibKHR binding;
    binding = {};
    binding.type = XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR;
    binding.xDisplay = withDisplay ? glXGetCurrentDisplay() : nullptr;
    binding.glxDrawable = glXGetCurrentDrawable();
    binding.glxContext = contextOverride ? static_cast<GLXContext>(contextOverride) : glXGetCurrentContext();
    return &binding;
}
} // namespace xrsimtest
