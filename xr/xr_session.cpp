// XrBuddy's session: made on the GL context current at Init (after checking the runtime's minimum GL
// version), its colour space where the runtime lets it be chosen, and its lifecycle: the events of the
// runtime, beginning the session when it is ready and ending it when it stops.
// Needs: the OpenXR loader, GLEW with a current GL context, app/log.h, the platform graphics binding of
// xr/xr_platform_binding.cpp.
#include "xr/xr_buddy.h"

#include <GL/glew.h>

#include "app/log.h"
#include "xr/xr_common.h"
#include "xr/xr_platform_binding.h"

// Needs instance and systemId, and a GL context current on this thread. The order is fixed: OpenXR
// refuses to create a GL session unless the graphics requirements were queried first.
bool XrBuddy::CreateSession()
{
    PFN_xrVoidFunction function = nullptr;
    // Extension functions are not exported by the loader like the core ones, so the address is
    // asked for at run time.
    XrResult result = xrGetInstanceProcAddr(instance, "xrGetOpenGLGraphicsRequirementsKHR", &function);
    if (!ReportXrResult(instance, result, "xrGetInstanceProcAddr"))
    {
        return false;
    }
    PFN_xrGetOpenGLGraphicsRequirementsKHR getRequirements = (PFN_xrGetOpenGLGraphicsRequirementsKHR)function;

    XrGraphicsRequirementsOpenGLKHR requirements = {};
    requirements.type = XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR;
    requirements.next = nullptr;
    // A null address is turned into an error code, so the check below handles it like a failed
    // call.
    result =
        getRequirements ? getRequirements(instance, systemId, &requirements) : XR_ERROR_FUNCTION_UNSUPPORTED;
    if (!ReportXrResult(instance, result, "GetOpenGLGraphicsRequirementsPKR"))
    {
        return false;
    }

    // The version comes from the current context, so it is the one actually obtained. The patch
    // number is taken as 0.
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    const XrVersion glVersion = XR_MAKE_VERSION(major, minor, 0);
    Log::Debug("current OpenGL version: %d.%d.%d\n", (int)major, (int)minor, 0);
    LogVersionLine("minimum OpenGL version: %d.%d.%d\n", requirements.minApiVersionSupported);
    // The packed form holds major in the top bits, then minor, then patch, so a plain integer
    // comparison orders versions. With a minimum of 4.3, a 4.6 context passes because major is
    // equal and 6 > 3, while 3.3 fails on major alone.
    if (requirements.minApiVersionSupported > glVersion)
    {
        Log::Error("Runtime does not support desired Graphics API and/or version\n");
        return false;
    }

    // Returns the address of static storage that the next call overwrites, so it is used for
    // xrCreateSession right away and not kept.
    const void* graphicsBinding = CurrentOpenGLGraphicsBinding(platformContext);
    if (!graphicsBinding)
    {
        return false;
    }

    XrSessionCreateInfo createInfo = {};
    createInfo.type = XR_TYPE_SESSION_CREATE_INFO;
    // The chained binding is how the runtime learns which GL context to share its swapchain
    // textures with.
    createInfo.next = graphicsBinding;
    createInfo.createFlags = 0;
    createInfo.systemId = systemId;
    result = xrCreateSession(instance, &createInfo, &session);
    if (!ReportXrResult(instance, result, "xrCreateSession"))
    {
        // Keeps the member at "no session" after a failure.
        session = XR_NULL_HANDLE;
        return false;
    }
    return true;
}

// Needs the session from CreateSession. The function exists only when CreateInstance could enable
// XR_FB_color_space; without it the lookup fails, and this warns and returns false.
bool XrBuddy::SetColorSpace()
{
    PFN_xrVoidFunction function = nullptr;
    XrResult result = xrGetInstanceProcAddr(instance, "xrSetColorSpaceFB", &function);
    // Both the result and the address are tested, since the pointer is called below.
    if (!ReportXrResult(instance, result, "xrGetInstanceProcAddr(xrSetColorSpaceFB)") || !function)
    {
        Log::Warning("get proc addr xrSetColorSpaceFB() failed\n");
        return false;
    }
    PFN_xrSetColorSpaceFB setColorSpace = (PFN_xrSetColorSpaceFB)function;
    result = setColorSpace(session, XR_COLOR_SPACE_REC2020_FB);
    if (!ReportXrResult(instance, result, "xrSetColorSpaceFB"))
    {
        Log::Warning("xrSetColorSpaceFB(XR_COLOR_SPACE_REC2020_FB) failed\n");
        return false;
    }
    return true;
}

// Returns false only when beginning or ending the session failed; later events then stay queued.
static bool HandleSessionStateChange(XrInstance instance, XrSession session, XrSessionState state,
                                     bool& sessionRunning)
{
    switch (state)
    {
    case XR_SESSION_STATE_IDLE:
        Log::Debug("XR_SESSION_STATE_IDLE\n");
        break;
    // OpenXR accepts xrBeginSession only in this state, so the session is begun here and not right
    // after it is created.
    case XR_SESSION_STATE_READY:
    {
        Log::Debug("XR_SESSION_STATE_READY\n");
        XrSessionBeginInfo beginInfo = {};
        beginInfo.type = XR_TYPE_SESSION_BEGIN_INFO;
        beginInfo.next = nullptr;
        // Must be the same view type that ReadViewConfigurations used to size the swapchains.
        beginInfo.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        XrResult result = xrBeginSession(session, &beginInfo);
        if (!ReportXrResult(instance, result, "xrBeginSession"))
        {
            return false;
        }
        // Set only once the session has really begun; it stays true through the synchronized,
        // visible and focused states until STOPPING.
        sessionRunning = true;
        break;
    }
    case XR_SESSION_STATE_SYNCHRONIZED:
        Log::Debug("XR_SESSION_STATE_SYNCHRONIZED\n");
        break;
    case XR_SESSION_STATE_VISIBLE:
        Log::Debug("XR_SESSION_STATE_VISIBLE\n");
        break;
    // Nothing to do here beyond the log: PollEvents has already stored the state, and
    // UpdateTrackedSpaces locates the head and the pose actions only while it is FOCUSED.
    case XR_SESSION_STATE_FOCUSED:
        Log::Debug("XR_SESSION_STATE_FOCUSED\n");
        break;
    // The runtime waits for the session to be ended in this state. A later READY event can begin
    // it again, so the session handle is kept.
    case XR_SESSION_STATE_STOPPING:
    {
        Log::Debug("XR_SESSION_STATE_STOPPING\n");
        XrResult result = xrEndSession(session);
        if (!ReportXrResult(instance, result, "xrEndSession"))
        {
            return false;
        }
        sessionRunning = false;
        break;
    }
    case XR_SESSION_STATE_LOSS_PENDING:
        Log::Debug("XR_SESSION_STATE_LOSS_PENDING\n");
        break;
    case XR_SESSION_STATE_EXITING:
        // The headset goes idle; the viewer ends only through its desktop window.
        Log::Debug("XR_SESSION_STATE_EXITING\n");
        break;
    default:
        Log::Debug("XR_SESSION_STATE_??? %d\n", (int)state);
        break;
    }
    return true;
}

// Handles every queued event before returning, so several state changes in one call are applied in
// order. Needs the instance; session events also use the session handle.
bool XrBuddy::PollEvents()
{
    XrEventDataBuffer buffer = {};
    while (true)
    {
        // xrPollEvent overwrites type with that of the event it delivers, so it must be set back
        // before each call.
        buffer.type = XR_TYPE_EVENT_DATA_BUFFER;
        buffer.next = nullptr;
        // An empty queue answers XR_EVENT_UNAVAILABLE, which is not an error. Any other code but
        // XR_SUCCESS also ends the loop here, without a report.
        if (xrPollEvent(instance, &buffer) != XR_SUCCESS)
        {
            return true;
        }

        switch (buffer.type)
        {
        case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
            Log::Debug("xrEvent: XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING\n");
            break;
        case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED:
        {
            // No line break: the state name logged by HandleSessionStateChange finishes the line.
            Log::Debug("xrEvent: XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED -> ");
            // Every event struct starts with the same type and next fields, and the buffer is
            // large enough for each of them, so it can be read as the struct its type names.
            const XrEventDataSessionStateChanged* changed = (const XrEventDataSessionStateChanged*)&buffer;
            // Stored before it is handled, so sessionState shows the new state even when beginning
            // or ending the session fails.
            sessionState = changed->state;
            if (!HandleSessionStateChange(instance, session, sessionState, sessionRunning))
            {
                return false;
            }
            break;
        }
        case XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING:
            Log::Debug("XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING\n");
            break;
        case XR_TYPE_EVENT_DATA_EVENTS_LOST:
            Log::Debug("xrEvent: XR_TYPE_EVENT_DATA_EVENTS_LOST\n");
            break;
        case XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED:
            Log::Debug("XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED\n");
            break;
        default:
            Log::Debug("Unhandled event type %d\n", (int)buffer.type);
            break;
        }
    }
}
