// Graphics binding of the OpenXR session: Xlib/GLX on Linux, WGL on Windows.
// Needs: a current GL context made by SDL (GLX on X11), app/log.h.
#include "xr/xr_platform_binding.h"

#include "app/log.h"

#if defined(_WIN32)

#include <windows.h>
#define XR_USE_PLATFORM_WIN32
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

// Reads the device and rendering contexts current on the calling thread, so it must be called on
// the thread that owns the GL context.
const void* CurrentOpenGLGraphicsBinding(const PlatformContext&)
{
    // Static because the caller gets its address and uses it after this returns. Each call
    // overwrites the same structure.
    static XrGraphicsBindingOpenGLWin32KHR binding;
    binding = {};
    binding.type = XR_TYPE_GRAPHICS_BINDING_OPENGL_WIN32_KHR;
    binding.next = nullptr;
    binding.hDC = wglGetCurrentDC();
    binding.hGLRC = wglGetCurrentContext();
    return &binding;
}

#else

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/glx.h>
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

// glXChooseFBConfig is asked for the exact config id; should a server not match on the id alone, the full
// list is searched instead.
static bool FindFBConfig(Display* display, int screen, int fbConfigId, GLXFBConfig& result)
{
    // Attribute and value pairs, ended by None as GLX expects.
    int attribs[] = {GLX_FBCONFIG_ID, fbConfigId, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, attribs, &count);
    if (configs && count > 0)
    {
        // The entry is a handle owned by the display; XFree releases only the array around it, so
        // the copy stays usable.
        result = configs[0];
        XFree(configs);
        return true;
    }
    // An array can come back non-null with a count of 0, and it still has to be freed.
    if (configs)
    {
        XFree(configs);
    }

    configs = glXGetFBConfigs(display, screen, &count);
    bool found = false;
    // A null list skips the loop, and found ends it at the first match, leaving result untouched
    // when nothing matches.
    for (int i = 0; configs && i < count && !found; i++)
    {
        int id = 0;
        if (glXGetFBConfigAttrib(display, configs[i], GLX_FBCONFIG_ID, &id) == Success && id == fbConfigId)
        {
            result = configs[i];
            found = true;
        }
    }
    if (configs)
    {
        XFree(configs);
    }
    return found;
}

const void* CurrentOpenGLGraphicsBinding(const PlatformContext&)
{
    Display* display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !context)
    {
        Log::Error("no current GLX context for the OpenXR graphics binding\n");
        return nullptr;
    }

    // The context itself knows which config and screen it was made with. The session must be given
    // that same config, so it is looked up by id rather than chosen anew.
    int fbConfigId = 0;
    int screen = 0;
    if (glXQueryContext(display, context, GLX_FBCONFIG_ID, &fbConfigId) != Success ||
        glXQueryContext(display, context, GLX_SCREEN, &screen) != Success)
    {
        Log::Error("glXQueryContext failed for the OpenXR graphics binding\n");
        return nullptr;
    }

    GLXFBConfig fbConfig = nullptr;
    if (!FindFBConfig(display, screen, fbConfigId, fbConfig))
    {
        Log::Error("GLX frame buffer config 0x%x of the current context not found\n", fbConfigId);
        return nullptr;
    }

    // GLX allocates this record for the caller. Only its id is needed, so it is copied out before
    // the record is freed.
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, fbConfig);
    if (!visual)
    {
        Log::Error("GLX frame buffer config 0x%x has no X visual\n", fbConfigId);
        return nullptr;
    }
    uint32_t visualId = (uint32_t)visual->visualid;
    XFree(visual);

    // Filled only after every lookup succeeded, so a failed call leaves the previous contents
    // alone. Static for the same reason as the address being returned: the caller reads it later.
    static XrGraphicsBindingOpenGLXlibKHR binding;
    binding = {};
    binding.type = XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR;
    binding.next = nullptr;
    binding.xDisplay = display;
    binding.visualid = visualId;
    binding.glxFBConfig = fbConfig;
    binding.glxDrawable = drawable;
    binding.glxContext = context;
    return &binding;
}

#endif
