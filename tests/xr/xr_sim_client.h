// A small hello_xr-style OpenXR client for the tests of the simulated runtime (tools/xr_sim_runtime): it
// points the real OpenXR loader at the runtime's manifest, hands the runtime a script, and makes the
// OpenXR objects a VR app makes. Each step returns the XrResult so that tests can expect refusals.
#pragma once

#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "test_paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// OpenXR structures are set up as `XrThing thing{XR_TYPE_THING};`, leaving the rest zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace xrsimtest
{
#ifdef TRIVELMONT_XR_SIM_RUNTIME_JSON
constexpr const char* kManifest = TRIVELMONT_XR_SIM_RUNTIME_JSON;
#else
constexpr const char* kManifest = "";
#endif

// Writes `script` into a fresh folder and points the loader and the runtime at it; the runtime's log goes
// to "runtime.log" in the same folder. Returns the folder.
inline std::string UseScript(const std::string& name, const std::string& script)
{
    std::string dir = testpaths::ScratchDir("xr_sim_" + name);
    std::ofstream(dir + "/script.json") << script;
    setenv("XR_RUNTIME_JSON", kManifest, 1);
    setenv("TRIVELMONT_XR_SIM_SCRIPT", (dir + "/script.json").c_str(), 1);
    setenv("TRIVELMONT_XR_SIM_LOG", (dir + "/runtime.log").c_str(), 1);
    return dir;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// An XrGraphicsBindingOpenGLXlibKHR of the current GLX context (GL tests only; see xr_sim_xlib_binding.cpp).
// `withDisplay` false leaves xDisplay null; a non-null `contextOverride` replaces the GLX context.
const void* XlibBinding(bool withDisplay = true, void* contextOverride = nullptr);

class Client
{
  public:
    XrInstance instance = XR_NULL_HANDLE;
    XrSystemId systemId = XR_NULL_SYSTEM_ID;
    XrSession session = XR_NULL_HANDLE;

    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // Destroying the instance destroys everything made from it.
    ~Client()
    {
        if (instance != XR_NULL_HANDLE)
        {
            xrDestroyInstance(instance);
        }
    }

    XrResult CreateInstance(std::vector<const char*> extensions = {"XR_KHR_opengl_enable"})
    {
        XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
        snprintf(info.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "xr_sim_test");
        info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 31);
        info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
        info.enabledExtensionNames = extensions.data();
        return xrCreateInstance(&info, &instance);
    }

    XrResult GetSystem()
    {
        XrSystemGetInfo info{XR_TYPE_SYSTEM_GET_INFO};
        info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
        return xrGetSystem(instance, &info, &systemId);
    }

    XrResult GetGraphicsRequirements(XrGraphicsRequirementsOpenGLKHR& requirements)
    {
        PFN_xrGetOpenGLGraphicsRequirementsKHR get = nullptr;
        XrResult result = xrGetInstanceProcAddr(instance, "xrGetOpenGLGraphicsRequirementsKHR",
                                                reinterpret_cast<PFN_xrVoidFunction*>(&get));
        if (XR_FAILED(result))
        {
            return result;
        }
        requirements = {XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
        return get(instance, systemId, &requirements);
    }

    // Instance, system, graphics requirements and a session on `binding`.
    XrResult StartSession(const void* binding)
    {
        XrResult result = CreateInstance();
        if (XR_SUCCEEDED(result))
        {
            result = GetSystem();
        }
        XrGraphicsRequirementsOpenGLKHR requirements;
        if (XR_SUCCEEDED(result))
        {
            result = GetGraphicsRequirements(requirements);
        }
        if (XR_SUCCEEDED(result))
        {
            result = CreateSession(binding);
        }
        return result;
    }

    XrResult CreateSession(const void* binding)
    {
        XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
        info.next = binding;
        info.systemId = systemId;
        return xrCreateSession(instance, &info, &session);
    }

    XrResult CreateReferenceSpace(XrReferenceSpaceType type, XrSpace& space)
    {
        XrReferenceSpaceCreateInfo info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        info.referenceSpaceType = type;
        info.poseInReferenceSpace.orientation.w = 1.0f;
        return xrCreateReferenceSpace(session, &info, &space);
    }

    XrPath Path(const char* text)
    {
        XrPath path = XR_NULL_PATH;
        xrStringToPath(instance, text, &path);
        return path;
    }

    // Every queued session state, in order; other events are skipped.
    std::vector<XrSessionState> PollStates()
    {
        std::vector<XrSessionState> states;
        XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
        while (xrPollEvent(instance, &event) == XR_SUCCESS)
        {
            if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED)
            {
                states.push_back(reinterpret_cast<XrEventDataSessionStateChanged&>(event).state);
            }
            event = {XR_TYPE_EVENT_DATA_BUFFER};
        }
        return states;
    }

    XrResult BeginSession()
    {
        XrSessionBeginInfo info{XR_TYPE_SESSION_BEGIN_INFO};
        info.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        return xrBeginSession(session, &info);
    }

    XrResult WaitFrame(XrFrameState& state)
    {
        XrFrameWaitInfo info{XR_TYPE_FRAME_WAIT_INFO};
        state = {XR_TYPE_FRAME_STATE};
        return xrWaitFrame(session, &info, &state);
    }

    XrResult BeginFrame()
    {
        XrFrameBeginInfo info{XR_TYPE_FRAME_BEGIN_INFO};
        return xrBeginFrame(session, &info);
    }

    XrResult EndFrame(XrTime displayTime, std::vector<const XrCompositionLayerBaseHeader*> layers = {})
    {
        XrFrameEndInfo info{XR_TYPE_FRAME_END_INFO};
        info.displayTime = displayTime;
        info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        info.layerCount = static_cast<uint32_t>(layers.size());
        info.layers = layers.data();
        return xrEndFrame(session, &info);
    }

    // A frame with no layers; returns the first failure or the frame's state.
    XrResult EmptyFrame(XrFrameState& state)
    {
        XrResult result = WaitFrame(state);
        if (XR_SUCCEEDED(result))
        {
            result = BeginFrame();
        }
        if (XR_SUCCEEDED(result))
        {
            result = EndFrame(state.predictedDisplayTime);
        }
        return result;
    }
};
} // namespace xrsimtest
