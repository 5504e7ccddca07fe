// Xlib graphics binding and GLX context queries (see sim_glx.h).
#include "sim_glx.h"

#include <X11/Xlib.h>
#include <GL/glx.h>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

namespace xrsim
{
// The first Xlib binding in the chain wins. `out` is written only on success, and a null `next`
// simply gives false.
bool FindXlibBinding(const void* next, GlBinding& out)
{
    for (auto* item = static_cast<const XrBaseInStructure*>(next); item; item = item->next)
    {
        if (item->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR)
        {
            // The type tag checked above is what makes this cast valid.
            auto* binding = reinterpret_cast<const XrGraphicsBindingOpenGLXlibKHR*>(item);
            out.xDisplay = binding->xDisplay;
            out.glxContext = binding->glxContext;
            return true;
        }
    }
    return false;
}

// GLX keeps the current context per thread, so this answers for the calling thread and gives null
// when it has none.
void* CurrentGlxContext()
{
    return glXGetCurrentContext();
}

void* GlProcAddress(const char* name)
{
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}
} // namespace xrsim
