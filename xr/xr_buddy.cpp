// XrBuddy's lifetime: what it makes and in which order, and the release in reverse. Each concern has
// a file of its own: the instance and system (xr/xr_instance.cpp), the session and its lifecycle
// (xr_session.cpp), the controller actions (xr_actions.cpp), the reference spaces (xr_spaces.cpp), the
// eyes' swapchains (xr_swapchains.cpp) and the frame loop (xr_frame_loop.cpp).
// Needs: the OpenXR loader, GLEW with a current GL context (Init, destructor).
#include "xr/xr_buddy.h"

#include <GL/glew.h>

#include "xr/xr_common.h"

// The instance, its system and the system's views; a runtime that refuses any of them leaves the
// buddy unconstructed, and Init then fails.
XrBuddy::XrBuddy(PlatformContext& platformContextIn, const glm::vec2& nearFarIn)
    : platformContext(platformContextIn), nearFar(nearFarIn)
{
    constructed = CreateInstance() && FindSystem() && ReadViewConfigurations();
}

// Releases in reverse order of creation; the App destroys us while the GL context is still current.
XrBuddy::~XrBuddy()
{
    for (const auto& pair : depthByColor)
    {
        GLuint depthTexture = pair.second;
        glDeleteTextures(1, &depthTexture);
    }
    depthByColor.clear();
    if (eyeFramebuffer != 0)
    {
        glDeleteFramebuffers(1, &eyeFramebuffer);
        eyeFramebuffer = 0;
    }

    for (SwapchainSet& swapchain : swapchains)
    {
        if (swapchain.handle != XR_NULL_HANDLE)
        {
            xrDestroySwapchain(swapchain.handle);
        }
    }
    swapchains.clear();
    if (viewSpace != XR_NULL_HANDLE)
    {
        xrDestroySpace(viewSpace);
    }
    if (stageSpace != XR_NULL_HANDLE)
    {
        xrDestroySpace(stageSpace);
    }
    for (auto& pair : actionTable)
    {
        if (pair.second.space != XR_NULL_HANDLE)
        {
            xrDestroySpace(pair.second.space);
        }
    }
    actionTable.clear();
    if (actionSet != XR_NULL_HANDLE)
    {
        xrDestroyActionSet(actionSet);
    }
    if (session != XR_NULL_HANDLE)
    {
        xrDestroySession(session);
    }
    if (instance != XR_NULL_HANDLE)
    {
        xrDestroyInstance(instance);
    }
}

bool XrBuddy::Init()
{
    if (!constructed)
    {
        return false;
    }
    if (!CreateSession())
    {
        return false;
    }
    if (ExtensionOffered(extensionList, "XR_FB_color_space"))
    {
        SetColorSpace();
    }
    if (!SetupActions())
    {
        return false;
    }
    if (!CreateSpaces())
    {
        return false;
    }
    glGenFramebuffers(1, &eyeFramebuffer);
    return CreateSwapchains();
}
