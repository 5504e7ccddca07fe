// XrBuddy: instance, system, session, actions, spaces, swapchains, events and the frame loop.
// Needs: the OpenXR loader, GLEW with a current GL context, app/log.h, gl/math_helpers.h and the
// platform graphics binding of xr/xr_platform_binding.cpp.
#include "xr/xr_buddy.h"

#include <cmath>
#include <cstring>

#include <GL/glew.h>

#include "app/log.h"
#include "gl/math_helpers.h"
#include "xr/xr_platform_binding.h"

// Logs a failed call once, with the result's name when an instance exists to translate it.
static bool ReportXrResult(XrInstance instance, XrResult result, const char* text)
{
    if (XR_SUCCEEDED(result))
    {
        return true;
    }
    if (instance != XR_NULL_HANDLE)
    {
        char resultString[XR_MAX_RESULT_STRING_SIZE] = {};
        xrResultToString(instance, result, resultString);
        Log::Error("%s [%s]\n", text, resultString);
    }
    else
    {
        Log::Error("%s\n", text);
    }
    return false;
}

static const XrPosef IDENTITY_POSE = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};

// XR_EXT_local_floor is newer than some OpenXR headers.
static const char* const LOCAL_FLOOR_EXTENSION = "XR_EXT_local_floor";
static const XrReferenceSpaceType LOCAL_FLOOR_SPACE = (XrReferenceSpaceType)1000426000;
// Without a floor from the runtime, LOCAL's origin (the head at start) is taken as a standing eye.
static const float STANDING_EYE_HEIGHT = 1.6f;

static bool ExtensionOffered(const std::vector<XrExtensionProperties>& extensionList, const char* name)
{
    for (const XrExtensionProperties& extension : extensionList)
    {
        if (strcmp(extension.extensionName, name) == 0)
        {
            return true;
        }
    }
    return false;
}

static void LogVersionLine(const char* fmt, XrVersion version)
{
    Log::Debug(fmt, (int)XR_VERSION_MAJOR(version), (int)XR_VERSION_MINOR(version),
               (int)XR_VERSION_PATCH(version));
}

// Succeeds at the first primary-stereo entry whose properties agree that it is primary stereo.
static bool SupportsPrimaryStereo(XrInstance instance, XrSystemId systemId)
{
    uint32_t count = 0;
    XrResult result = xrEnumerateViewConfigurations(instance, systemId, 0, &count, nullptr);
    if (!ReportXrResult(instance, result, "xrEnumerateViewConfigurations"))
    {
        return false;
    }
    std::vector<XrViewConfigurationType> types(count);
    result = xrEnumerateViewConfigurations(instance, systemId, count, &count, types.data());
    if (!ReportXrResult(instance, result, "xrEnumerateViewConfigurations"))
    {
        return false;
    }
    types.resize(count);

    for (XrViewConfigurationType type : types)
    {
        XrViewConfigurationProperties properties = {};
        properties.type = XR_TYPE_VIEW_CONFIGURATION_PROPERTIES;
        properties.next = nullptr;
        result = xrGetViewConfigurationProperties(instance, systemId, type, &properties);
        if (!ReportXrResult(instance, result, "xrGetViewConfigurationProperties"))
        {
            return false;
        }
        if (type == XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO &&
            properties.viewConfigurationType == XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        {
            return true;
        }
    }
    return false;
}

XrBuddy::XrBuddy(PlatformContext& platformContextIn, const glm::vec2& nearFarIn)
    : platformContext(platformContextIn), nearFar(nearFarIn)
{
    const std::vector<const char*> requiredExtensions = {"XR_KHR_opengl_enable"};
    const std::vector<const char*> optionalExtensions = {"XR_FB_color_space", LOCAL_FLOOR_EXTENSION};

    uint32_t count = 0;
    XrResult result = xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr);
    if (XR_SUCCEEDED(result))
    {
        extensionList.resize(count);
        for (XrExtensionProperties& extension : extensionList)
        {
            extension = {};
            extension.type = XR_TYPE_EXTENSION_PROPERTIES;
            extension.next = nullptr;
        }
        result = xrEnumerateInstanceExtensionProperties(nullptr, count, &count, extensionList.data());
    }
    if (!ReportXrResult(XR_NULL_HANDLE, result, "xrEnumerateInstanceExtensionProperties failed"))
    {
        return;
    }
    extensionList.resize(count);
    Log::Debug("%d extensions:\n", (int)count);
    for (const XrExtensionProperties& extension : extensionList)
    {
        Log::Debug("    %s\n", extension.extensionName);
    }

    std::vector<const char*> enabledExtensions;
    for (const char* name : requiredExtensions)
    {
        if (!ExtensionOffered(extensionList, name))
        {
            Log::Warning("required extension \"%s\" not supported!\n", name);
            return;
        }
        enabledExtensions.push_back(name);
    }
    for (const char* name : optionalExtensions)
    {
        if (ExtensionOffered(extensionList, name))
        {
            enabledExtensions.push_back(name);
        }
    }

    result = xrEnumerateApiLayerProperties(0, &count, nullptr);
    if (XR_SUCCEEDED(result))
    {
        apiLayerList.resize(count);
        for (XrApiLayerProperties& layer : apiLayerList)
        {
            layer = {};
            layer.type = XR_TYPE_API_LAYER_PROPERTIES;
            layer.next = nullptr;
        }
        result = xrEnumerateApiLayerProperties(count, &count, apiLayerList.data());
    }
    if (!ReportXrResult(XR_NULL_HANDLE, result, "xrEnumerateApiLayerProperties"))
    {
        return;
    }
    apiLayerList.resize(count);
    Log::Debug("%d XrApiLayerProperties:\n", (int)count);
    for (const XrApiLayerProperties& layer : apiLayerList)
    {
        Log::Debug("    %s, %s\n", layer.layerName, layer.description);
    }

    Log::Debug("Attempting to enable the following extensions:\n");
    for (const char* name : enabledExtensions)
    {
        Log::Debug("    %s\n", name);
    }

    XrInstanceCreateInfo createInfo = {};
    createInfo.type = XR_TYPE_INSTANCE_CREATE_INFO;
    createInfo.next = nullptr;
    createInfo.createFlags = 0;
    strncpy(createInfo.applicationInfo.applicationName, "vorna", XR_MAX_APPLICATION_NAME_SIZE - 1);
    createInfo.applicationInfo.applicationVersion = 1;
    createInfo.applicationInfo.engineName[0] = '\0';
    createInfo.applicationInfo.engineVersion = 0;
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 31);
    createInfo.enabledApiLayerCount = 0;
    createInfo.enabledApiLayerNames = nullptr;
    createInfo.enabledExtensionCount = (uint32_t)enabledExtensions.size();
    createInfo.enabledExtensionNames = enabledExtensions.data();
    result = xrCreateInstance(&createInfo, &instance);
    if (!ReportXrResult(XR_NULL_HANDLE, result, "xrCreateInstance failed"))
    {
        instance = XR_NULL_HANDLE;
        return;
    }

    XrInstanceProperties instanceProperties = {};
    instanceProperties.type = XR_TYPE_INSTANCE_PROPERTIES;
    instanceProperties.next = nullptr;
    result = xrGetInstanceProperties(instance, &instanceProperties);
    if (!ReportXrResult(instance, result, "xrGetInstanceProperties failed"))
    {
        return;
    }
    Log::Debug("Runtime Name: %s\n", instanceProperties.runtimeName);
    LogVersionLine("Runtime Version: %d.%d.%d\n", instanceProperties.runtimeVersion);

    XrSystemGetInfo systemInfo = {};
    systemInfo.type = XR_TYPE_SYSTEM_GET_INFO;
    systemInfo.next = nullptr;
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    result = xrGetSystem(instance, &systemInfo, &systemId);
    if (!ReportXrResult(instance, result, "xrGetSystemFailed"))
    {
        return;
    }

    systemProperties = {};
    systemProperties.type = XR_TYPE_SYSTEM_PROPERTIES;
    systemProperties.next = nullptr;
    systemProperties.graphicsProperties = {};
    systemProperties.trackingProperties = {};
    result = xrGetSystemProperties(instance, systemId, &systemProperties);
    if (!ReportXrResult(instance, result, "xrGetSystemProperties failed"))
    {
        return;
    }
    Log::Debug("System properties for system \"%s\":\n", systemProperties.systemName);
    Log::Debug("    maxLayerCount: %d\n", (int)systemProperties.graphicsProperties.maxLayerCount);
    Log::Debug("    maxSwapChainImageHeight: %d\n",
               (int)systemProperties.graphicsProperties.maxSwapchainImageHeight);
    Log::Debug("    maxSwapChainImageWidth: %d\n",
               (int)systemProperties.graphicsProperties.maxSwapchainImageWidth);
    Log::Debug("    Orientation Tracking: %s\n",
               systemProperties.trackingProperties.orientationTracking ? "true" : "false");
    Log::Debug("    Position Tracking: %s\n",
               systemProperties.trackingProperties.positionTracking ? "true" : "false");

    if (!SupportsPrimaryStereo(instance, systemId))
    {
        Log::Error("System doesn't support VR\n");
        return;
    }

    result = xrEnumerateViewConfigurationViews(instance, systemId, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                               0, &count, nullptr);
    if (!ReportXrResult(instance, result, "xrEnumerateViewConfigurationViews"))
    {
        return;
    }
    viewConfigs.resize(count);
    for (XrViewConfigurationView& view : viewConfigs)
    {
        view = {};
        view.type = XR_TYPE_VIEW_CONFIGURATION_VIEW;
        view.next = nullptr;
    }
    result = xrEnumerateViewConfigurationViews(instance, systemId, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                               count, &count, viewConfigs.data());
    if (!ReportXrResult(instance, result, "xrEnumerateViewConfigurationViews"))
    {
        return;
    }
    viewConfigs.resize(count);
    Log::Debug("%d viewConfigs:\n", (int)count);
    for (uint32_t i = 0; i < count; i++)
    {
        const XrViewConfigurationView& view = viewConfigs[i];
        Log::Debug("    viewConfigs[%d]:\n", (int)i);
        Log::Debug("        recommendedImageRectWidth: %d\n", (int)view.recommendedImageRectWidth);
        Log::Debug("        maxImageRectWidth: %d\n", (int)view.maxImageRectWidth);
        Log::Debug("        recommendedImageRectHeight: %d\n", (int)view.recommendedImageRectHeight);
        Log::Debug("        maxImageRectHeight: %d\n", (int)view.maxImageRectHeight);
        Log::Debug("        recommendedSwapchainSampleCount: %d\n",
                   (int)view.recommendedSwapchainSampleCount);
        Log::Debug("        maxSwapchainSampleCount: %d\n", (int)view.maxSwapchainSampleCount);
    }

    constructed = true;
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

bool XrBuddy::CreateSession()
{
    PFN_xrVoidFunction function = nullptr;
    XrResult result = xrGetInstanceProcAddr(instance, "xrGetOpenGLGraphicsRequirementsKHR", &function);
    if (!ReportXrResult(instance, result, "xrGetInstanceProcAddr"))
    {
        return false;
    }
    PFN_xrGetOpenGLGraphicsRequirementsKHR getRequirements = (PFN_xrGetOpenGLGraphicsRequirementsKHR)function;

    XrGraphicsRequirementsOpenGLKHR requirements = {};
    requirements.type = XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR;
    requirements.next = nullptr;
    result =
        getRequirements ? getRequirements(instance, systemId, &requirements) : XR_ERROR_FUNCTION_UNSUPPORTED;
    if (!ReportXrResult(instance, result, "GetOpenGLGraphicsRequirementsPKR"))
    {
        return false;
    }

    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    const XrVersion glVersion = XR_MAKE_VERSION(major, minor, 0);
    Log::Debug("current OpenGL version: %d.%d.%d\n", (int)major, (int)minor, 0);
    LogVersionLine("minimum OpenGL version: %d.%d.%d\n", requirements.minApiVersionSupported);
    if (requirements.minApiVersionSupported > glVersion)
    {
        Log::Error("Runtime does not support desired Graphics API and/or version\n");
        return false;
    }

    const void* graphicsBinding = CurrentOpenGLGraphicsBinding(platformContext);
    if (!graphicsBinding)
    {
        return false;
    }

    XrSessionCreateInfo createInfo = {};
    createInfo.type = XR_TYPE_SESSION_CREATE_INFO;
    createInfo.next = graphicsBinding;
    createInfo.createFlags = 0;
    createInfo.systemId = systemId;
    result = xrCreateSession(instance, &createInfo, &session);
    if (!ReportXrResult(instance, result, "xrCreateSession"))
    {
        session = XR_NULL_HANDLE;
        return false;
    }
    return true;
}

bool XrBuddy::SetColorSpace()
{
    PFN_xrVoidFunction function = nullptr;
    XrResult result = xrGetInstanceProcAddr(instance, "xrSetColorSpaceFB", &function);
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

struct ActionDef
{
    const char* name;
    XrActionType type;
};

static const ActionDef ACTION_DEFS[] = {
    {"l_select_click", XR_ACTION_TYPE_BOOLEAN_INPUT},   {"r_select_click", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"l_menu_click", XR_ACTION_TYPE_BOOLEAN_INPUT},     {"r_menu_click", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"l_squeeze_click", XR_ACTION_TYPE_BOOLEAN_INPUT},  {"r_squeeze_click", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"l_trackpad_click", XR_ACTION_TYPE_BOOLEAN_INPUT}, {"r_trackpad_click", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"l_trackpad_x", XR_ACTION_TYPE_FLOAT_INPUT},       {"r_trackpad_x", XR_ACTION_TYPE_FLOAT_INPUT},
    {"l_trackpad_y", XR_ACTION_TYPE_FLOAT_INPUT},       {"r_trackpad_y", XR_ACTION_TYPE_FLOAT_INPUT},
    {"l_grip_pose", XR_ACTION_TYPE_POSE_INPUT},         {"r_grip_pose", XR_ACTION_TYPE_POSE_INPUT},
    {"l_aim_pose", XR_ACTION_TYPE_POSE_INPUT},          {"r_aim_pose", XR_ACTION_TYPE_POSE_INPUT},
    {"l_haptic", XR_ACTION_TYPE_VIBRATION_OUTPUT},      {"r_haptic", XR_ACTION_TYPE_VIBRATION_OUTPUT},
    {"l_stick", XR_ACTION_TYPE_VECTOR2F_INPUT},         {"r_stick", XR_ACTION_TYPE_VECTOR2F_INPUT},
};

struct BindingDef
{
    const char* action;
    const char* path;
};

// The simple controller's one button grabs. It does not also drive the trigger actions: a trigger held
// as a double grab begins makes it scale, so every two-hand turn would scale the world too.
static const std::vector<BindingDef> SIMPLE_BINDINGS = {
    {"l_squeeze_click", "/user/hand/left/input/select/click"},
    {"r_squeeze_click", "/user/hand/right/input/select/click"},
    {"l_menu_click", "/user/hand/left/input/menu/click"},
    {"r_menu_click", "/user/hand/right/input/menu/click"},
    {"l_grip_pose", "/user/hand/left/input/grip/pose"},
    {"r_grip_pose", "/user/hand/right/input/grip/pose"},
    {"l_aim_pose", "/user/hand/left/input/aim/pose"},
    {"r_aim_pose", "/user/hand/right/input/aim/pose"},
    {"l_haptic", "/user/hand/left/output/haptic"},
    {"r_haptic", "/user/hand/right/output/haptic"},
};

// The Touch controller's right hand has no menu button.
static const std::vector<BindingDef> TOUCH_BINDINGS = {
    {"l_select_click", "/user/hand/left/input/trigger/value"},
    {"r_select_click", "/user/hand/right/input/trigger/value"},
    {"l_menu_click", "/user/hand/left/input/menu/click"},
    {"l_squeeze_click", "/user/hand/left/input/squeeze/value"},
    {"r_squeeze_click", "/user/hand/right/input/squeeze/value"},
    {"l_grip_pose", "/user/hand/left/input/grip/pose"},
    {"r_grip_pose", "/user/hand/right/input/grip/pose"},
    {"l_aim_pose", "/user/hand/left/input/aim/pose"},
    {"r_aim_pose", "/user/hand/right/input/aim/pose"},
    {"l_haptic", "/user/hand/left/output/haptic"},
    {"r_haptic", "/user/hand/right/output/haptic"},
    {"l_stick", "/user/hand/left/input/thumbstick"},
    {"r_stick", "/user/hand/right/input/thumbstick"},
};

static const std::vector<BindingDef> VIVE_BINDINGS = {
    {"l_menu_click", "/user/hand/left/input/menu/click"},
    {"r_menu_click", "/user/hand/right/input/menu/click"},
    {"l_select_click", "/user/hand/left/input/trigger/click"},
    {"r_select_click", "/user/hand/right/input/trigger/click"},
    {"l_squeeze_click", "/user/hand/left/input/squeeze/click"},
    {"r_squeeze_click", "/user/hand/right/input/squeeze/click"},
    {"l_trackpad_click", "/user/hand/left/input/trackpad/click"},
    {"r_trackpad_click", "/user/hand/right/input/trackpad/click"},
    {"l_trackpad_x", "/user/hand/left/input/trackpad/x"},
    {"r_trackpad_x", "/user/hand/right/input/trackpad/x"},
    {"l_trackpad_y", "/user/hand/left/input/trackpad/y"},
    {"r_trackpad_y", "/user/hand/right/input/trackpad/y"},
    {"l_grip_pose", "/user/hand/left/input/grip/pose"},
    {"r_grip_pose", "/user/hand/right/input/grip/pose"},
    {"l_aim_pose", "/user/hand/left/input/aim/pose"},
    {"r_aim_pose", "/user/hand/right/input/aim/pose"},
    {"l_haptic", "/user/hand/left/output/haptic"},
    {"r_haptic", "/user/hand/right/output/haptic"},
};

struct ProfileDef
{
    const char* profilePath;
    const std::vector<BindingDef>* bindings;
    const char* failureText;
};

bool XrBuddy::SetupActions()
{
    XrActionSetCreateInfo setInfo = {};
    setInfo.type = XR_TYPE_ACTION_SET_CREATE_INFO;
    setInfo.next = nullptr;
    strncpy(setInfo.actionSetName, "default", XR_MAX_ACTION_SET_NAME_SIZE - 1);
    strncpy(setInfo.localizedActionSetName, "Default", XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE - 1);
    setInfo.priority = 0;
    XrResult result = xrCreateActionSet(instance, &setInfo, &actionSet);
    if (!ReportXrResult(instance, result, "xrCreateActionSet"))
    {
        actionSet = XR_NULL_HANDLE;
        return false;
    }

    for (const ActionDef& def : ACTION_DEFS)
    {
        XrActionCreateInfo actionInfo = {};
        actionInfo.type = XR_TYPE_ACTION_CREATE_INFO;
        actionInfo.next = nullptr;
        strncpy(actionInfo.actionName, def.name, XR_MAX_ACTION_NAME_SIZE - 1);
        actionInfo.actionType = def.type;
        actionInfo.countSubactionPaths = 0;
        actionInfo.subactionPaths = nullptr;
        strncpy(actionInfo.localizedActionName, def.name, XR_MAX_LOCALIZED_ACTION_NAME_SIZE - 1);
        XrAction action = XR_NULL_HANDLE;
        result = xrCreateAction(actionSet, &actionInfo, &action);
        if (!ReportXrResult(instance, result, "xrCreateAction"))
        {
            return false;
        }

        XrSpace space = XR_NULL_HANDLE;
        if (def.type == XR_ACTION_TYPE_POSE_INPUT)
        {
            XrActionSpaceCreateInfo spaceInfo = {};
            spaceInfo.type = XR_TYPE_ACTION_SPACE_CREATE_INFO;
            spaceInfo.next = nullptr;
            spaceInfo.action = action;
            spaceInfo.subactionPath = XR_NULL_PATH;
            spaceInfo.poseInActionSpace = IDENTITY_POSE;
            result = xrCreateActionSpace(session, &spaceInfo, &space);
            if (!ReportXrResult(instance, result, "xrCreateActionSpace"))
            {
                return false;
            }
        }

        ActionEntry entry;
        memset(&entry, 0, sizeof(entry));
        entry.action = action;
        entry.type = def.type;
        entry.space = space;
        entry.spaceLocation.type = XR_TYPE_SPACE_LOCATION;
        entry.spaceLocation.next = nullptr;
        entry.spaceVelocity.type = XR_TYPE_SPACE_VELOCITY;
        entry.spaceVelocity.next = nullptr;
        actionTable[def.name] = entry;
    }

    std::map<std::string, XrPath> pathCache;
    auto cachedPath = [this, &pathCache](const char* pathString)
    {
        auto iter = pathCache.find(pathString);
        if (iter != pathCache.end())
        {
            return iter->second;
        }
        XrPath path = XR_NULL_PATH;
        xrStringToPath(instance, pathString, &path);
        pathCache[pathString] = path;
        return path;
    };

    const ProfileDef profiles[] = {
        {"/interaction_profiles/khr/simple_controller", &SIMPLE_BINDINGS,
         "xrSuggestInteractionProfileBindings"},
        {"/interaction_profiles/oculus/touch_controller", &TOUCH_BINDINGS,
         "xrSuggestInteractionProfileBindings (oculus)"},
        {"/interaction_profiles/htc/vive_controller", &VIVE_BINDINGS,
         "xrSuggestInteractionProfileBindings (vive)"},
    };
    for (const ProfileDef& profile : profiles)
    {
        XrPath profilePath = XR_NULL_PATH;
        result = xrStringToPath(instance, profile.profilePath, &profilePath);
        if (profile.bindings == &SIMPLE_BINDINGS && !ReportXrResult(instance, result, "xrStringToPath"))
        {
            return false;
        }

        std::vector<XrActionSuggestedBinding> bindings;
        for (const BindingDef& binding : *profile.bindings)
        {
            bindings.push_back({actionTable[binding.action].action, cachedPath(binding.path)});
        }

        XrInteractionProfileSuggestedBinding suggested = {};
        suggested.type = XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING;
        suggested.next = nullptr;
        suggested.interactionProfile = profilePath;
        suggested.countSuggestedBindings = (uint32_t)bindings.size();
        suggested.suggestedBindings = bindings.data();
        result = xrSuggestInteractionProfileBindings(instance, &suggested);
        if (!ReportXrResult(instance, result, profile.failureText))
        {
            return false;
        }
    }

    XrSessionActionSetsAttachInfo attachInfo = {};
    attachInfo.type = XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO;
    attachInfo.next = nullptr;
    attachInfo.countActionSets = 1;
    attachInfo.actionSets = &actionSet;
    result = xrAttachSessionActionSets(session, &attachInfo);
    return ReportXrResult(instance, result, "xrSessionActionSetsAttachInfo");
}

// Readies a location for xrLocateSpace, with the velocity chained behind it.
static void ChainSpaceVelocity(XrSpaceLocation& location, XrSpaceVelocity& velocity)
{
    location.type = XR_TYPE_SPACE_LOCATION;
    location.next = &velocity;
    velocity.type = XR_TYPE_SPACE_VELOCITY;
    velocity.next = nullptr;
}

static bool CreateReferenceSpace(XrInstance instance, XrSession session, XrReferenceSpaceType type,
                                 const XrPosef& pose, XrSpace& space)
{
    XrReferenceSpaceCreateInfo createInfo = {};
    createInfo.type = XR_TYPE_REFERENCE_SPACE_CREATE_INFO;
    createInfo.next = nullptr;
    createInfo.referenceSpaceType = type;
    createInfo.poseInReferenceSpace = pose;
    XrResult result = xrCreateReferenceSpace(session, &createInfo, &space);
    if (!ReportXrResult(instance, result, "xrCreateReferenceSpace"))
    {
        space = XR_NULL_HANDLE;
        return false;
    }
    return true;
}

static bool Offers(const std::vector<XrReferenceSpaceType>& spaceTypes, XrReferenceSpaceType type)
{
    for (XrReferenceSpaceType offered : spaceTypes)
    {
        if (offered == type)
        {
            return true;
        }
    }
    return false;
}

// The space whose floor is the carpet and in which every pose is reported: STAGE, which OpenXR leaves
// optional; else LOCAL_FLOOR; else LOCAL with its origin taken as a standing eye above the floor.
static void ChooseFloorSpace(const std::vector<XrReferenceSpaceType>& spaceTypes, bool localFloorEnabled,
                             XrReferenceSpaceType& type, XrPosef& pose)
{
    pose = IDENTITY_POSE;
    if (Offers(spaceTypes, XR_REFERENCE_SPACE_TYPE_STAGE))
    {
        type = XR_REFERENCE_SPACE_TYPE_STAGE;
    }
    else if (localFloorEnabled && Offers(spaceTypes, LOCAL_FLOOR_SPACE))
    {
        type = LOCAL_FLOOR_SPACE;
        Log::Warning("No STAGE reference space: the floor is the LOCAL_FLOOR space\n");
    }
    else
    {
        type = XR_REFERENCE_SPACE_TYPE_LOCAL;
        pose.position.y = -STANDING_EYE_HEIGHT;
        Log::Warning("No STAGE reference space: the floor is %.1f m below the LOCAL space's origin\n",
                     STANDING_EYE_HEIGHT);
    }
}

bool XrBuddy::CreateSpaces()
{
    uint32_t count = 0;
    XrResult result = xrEnumerateReferenceSpaces(session, 0, &count, nullptr);
    if (!ReportXrResult(instance, result, "xrEnumerateReferenceSpaces"))
    {
        return false;
    }
    std::vector<XrReferenceSpaceType> spaceTypes(count);
    result = xrEnumerateReferenceSpaces(session, count, &count, spaceTypes.data());
    if (!ReportXrResult(instance, result, "xrEnumerateReferenceSpaces"))
    {
        return false;
    }
    spaceTypes.resize(count);

    Log::Debug("referenceSpaces:\n");
    for (XrReferenceSpaceType type : spaceTypes)
    {
        switch (type)
        {
        case XR_REFERENCE_SPACE_TYPE_VIEW:
            Log::Debug("    XR_REFERENCE_SPACE_TYPE_VIEW\n");
            break;
        case XR_REFERENCE_SPACE_TYPE_LOCAL:
            Log::Debug("    XR_REFERENCE_SPACE_TYPE_LOCAL\n");
            break;
        case XR_REFERENCE_SPACE_TYPE_STAGE:
            Log::Debug("    XR_REFERENCE_SPACE_TYPE_STAGE\n");
            break;
        default:
            Log::Debug("    XR_REFERENCE_SPACE_TYPE_%d\n", (int)type);
            break;
        }
    }

    XrReferenceSpaceType floorType = XR_REFERENCE_SPACE_TYPE_STAGE;
    XrPosef floorPose = IDENTITY_POSE;
    ChooseFloorSpace(spaceTypes, ExtensionOffered(extensionList, LOCAL_FLOOR_EXTENSION), floorType,
                     floorPose);
    if (!CreateReferenceSpace(instance, session, floorType, floorPose, stageSpace) ||
        !CreateReferenceSpace(instance, session, XR_REFERENCE_SPACE_TYPE_VIEW, IDENTITY_POSE, viewSpace))
    {
        return false;
    }

    viewSpaceLocation = {};
    viewSpaceVelocity = {};
    ChainSpaceVelocity(viewSpaceLocation, viewSpaceVelocity);
    return true;
}

bool XrBuddy::CreateSwapchains()
{
    uint32_t count = 0;
    XrResult result = xrEnumerateSwapchainFormats(session, 0, &count, nullptr);
    if (!ReportXrResult(instance, result, "xrEnumerateSwapchainFormats"))
    {
        return false;
    }
    std::vector<int64_t> formats(count);
    result = xrEnumerateSwapchainFormats(session, count, &count, formats.data());
    if (!ReportXrResult(instance, result, "xrEnumerateSwapchainFormats"))
    {
        return false;
    }
    formats.resize(count);
    Log::Debug("xrEnumerateSwapchainFormats, count = %d\n", (int)count);
    for (uint32_t i = 0; i < count; i++)
    {
        Log::Debug("    format[%d] = 0x%x\n", (int)i, (unsigned int)formats[i]);
    }

    swapchainFormat = ChooseSwapchainFormat(formats);
    // A depth or stencil format, or one the viewer cannot draw colour into, would fail later and
    // less clearly.
    if (swapchainFormat.format == 0)
    {
        Log::Error("None of the %d swapchain formats the runtime offers is a colour format the viewer can "
                   "render into\n",
                   (int)count);
        return false;
    }
    // The fallback serves as well (the eyes are blended in float and encoded for the format): no warning.
    if (swapchainFormat.preferred)
    {
        Log::Debug("found desired framebuffer format 0x%x!\n", (unsigned int)swapchainFormat.format);
    }
    else
    {
        Log::Info(
            "None of the preferred swapchain formats is offered; taking the runtime's first colour format\n");
    }
    Log::Info("Swapchain format 0x%x (%s), sRGB: %s\n", (unsigned int)swapchainFormat.format,
              swapchainFormat.name, swapchainFormat.srgb ? "yes" : "no");

    std::vector<uint32_t> imageCounts;
    for (const XrViewConfigurationView& view : viewConfigs)
    {
        XrSwapchainCreateInfo createInfo = {};
        createInfo.type = XR_TYPE_SWAPCHAIN_CREATE_INFO;
        createInfo.next = nullptr;
        createInfo.createFlags = 0;
        createInfo.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
        createInfo.format = swapchainFormat.format;
        createInfo.sampleCount = 1;
        createInfo.width = view.recommendedImageRectWidth;
        createInfo.height = view.recommendedImageRectHeight;
        createInfo.faceCount = 1;
        createInfo.arraySize = 1;
        createInfo.mipCount = 1;
        XrSwapchain handle = XR_NULL_HANDLE;
        result = xrCreateSwapchain(session, &createInfo, &handle);
        if (!ReportXrResult(instance, result, "xrCreateSwapchain"))
        {
            return false;
        }
        swapchains.push_back({handle, (int32_t)createInfo.width, (int32_t)createInfo.height});

        uint32_t imageCount = 0;
        result = xrEnumerateSwapchainImages(handle, 0, &imageCount, nullptr);
        if (!ReportXrResult(instance, result, "xrEnumerateSwapchainImages"))
        {
            return false;
        }
        imageCounts.push_back(imageCount);
    }

    swapchainImages.resize(viewConfigs.size());
    for (size_t i = 0; i < viewConfigs.size(); i++)
    {
        std::vector<XrSwapchainImageOpenGLKHR>& images = swapchainImages[i];
        images.resize(imageCounts[i]);
        for (XrSwapchainImageOpenGLKHR& image : images)
        {
            image = {};
            image.type = XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR;
            image.next = nullptr;
        }
        uint32_t imageCount = 0;
        result = xrEnumerateSwapchainImages(swapchains[i].handle, imageCounts[i], &imageCount,
                                            (XrSwapchainImageBaseHeader*)images.data());
        if (!ReportXrResult(instance, result, "xrEnumerateSwapchainImages"))
        {
            return false;
        }
        images.resize(imageCount);
    }
    return true;
}

bool XrBuddy::SyncInput()
{
    if (sessionState != XR_SESSION_STATE_FOCUSED)
    {
        return true;
    }

    XrActiveActionSet activeSet = {actionSet, XR_NULL_PATH};
    XrActionsSyncInfo syncInfo = {};
    syncInfo.type = XR_TYPE_ACTIONS_SYNC_INFO;
    syncInfo.next = nullptr;
    syncInfo.countActiveActionSets = 1;
    syncInfo.activeActionSets = &activeSet;
    XrResult result = xrSyncActions(session, &syncInfo);
    if (!ReportXrResult(instance, result, "xrSyncActions"))
    {
        return false;
    }

    for (auto& pair : actionTable)
    {
        ActionEntry& entry = pair.second;
        XrActionStateGetInfo getInfo = {};
        getInfo.type = XR_TYPE_ACTION_STATE_GET_INFO;
        getInfo.next = nullptr;
        getInfo.action = entry.action;
        getInfo.subactionPath = XR_NULL_PATH;
        switch (entry.type)
        {
        case XR_ACTION_TYPE_BOOLEAN_INPUT:
            entry.state.boolState.type = XR_TYPE_ACTION_STATE_BOOLEAN;
            entry.state.boolState.next = nullptr;
            result = xrGetActionStateBoolean(session, &getInfo, &entry.state.boolState);
            if (!ReportXrResult(instance, result, "xrGetActionStateBoolean"))
            {
                return false;
            }
            break;
        case XR_ACTION_TYPE_FLOAT_INPUT:
            entry.state.floatState.type = XR_TYPE_ACTION_STATE_FLOAT;
            entry.state.floatState.next = nullptr;
            result = xrGetActionStateFloat(session, &getInfo, &entry.state.floatState);
            if (!ReportXrResult(instance, result, "xrGetActionStateFloat"))
            {
                return false;
            }
            break;
        case XR_ACTION_TYPE_VECTOR2F_INPUT:
            entry.state.vec2State.type = XR_TYPE_ACTION_STATE_VECTOR2F;
            entry.state.vec2State.next = nullptr;
            result = xrGetActionStateVector2f(session, &getInfo, &entry.state.vec2State);
            if (!ReportXrResult(instance, result, "xrGetActionStateVector2f"))
            {
                return false;
            }
            break;
        case XR_ACTION_TYPE_POSE_INPUT:
            entry.state.poseState.type = XR_TYPE_ACTION_STATE_POSE;
            entry.state.poseState.next = nullptr;
            result = xrGetActionStatePose(session, &getInfo, &entry.state.poseState);
            if (!ReportXrResult(instance, result, "xrGetActionStatePose"))
            {
                return false;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

const XrBuddy::ActionEntry* XrBuddy::FindAction(const std::string& actionName, XrActionType type) const
{
    auto iter = actionTable.find(actionName);
    if (iter == actionTable.end() || iter->second.type != type)
    {
        return nullptr;
    }
    return &iter->second;
}

bool XrBuddy::GetActionBool(const std::string& actionName, bool& value, bool& valid, bool& changed) const
{
    const ActionEntry* entry = FindAction(actionName, XR_ACTION_TYPE_BOOLEAN_INPUT);
    if (!entry)
    {
        return false;
    }
    const XrActionStateBoolean& state = entry->state.boolState;
    const bool focused = sessionState == XR_SESSION_STATE_FOCUSED;
    value = focused && state.currentState != XR_FALSE;
    valid = focused && state.isActive != XR_FALSE;
    changed = focused && state.changedSinceLastSync != XR_FALSE;
    return true;
}

bool XrBuddy::GetActionFloat(const std::string& actionName, float& value, bool& valid, bool& changed) const
{
    const ActionEntry* entry = FindAction(actionName, XR_ACTION_TYPE_FLOAT_INPUT);
    if (!entry)
    {
        return false;
    }
    const XrActionStateFloat& state = entry->state.floatState;
    const bool focused = sessionState == XR_SESSION_STATE_FOCUSED;
    value = focused ? state.currentState : 0.0f;
    valid = focused && state.isActive != XR_FALSE;
    changed = focused && state.changedSinceLastSync != XR_FALSE;
    return true;
}

bool XrBuddy::GetActionVec2(const std::string& actionName, glm::vec2& value, bool& valid, bool& changed) const
{
    const ActionEntry* entry = FindAction(actionName, XR_ACTION_TYPE_VECTOR2F_INPUT);
    if (!entry)
    {
        return false;
    }
    const XrActionStateVector2f& state = entry->state.vec2State;
    const bool focused = sessionState == XR_SESSION_STATE_FOCUSED;
    value = focused ? glm::vec2(state.currentState.x, state.currentState.y) : glm::vec2(0.0f, 0.0f);
    valid = focused && state.isActive != XR_FALSE;
    changed = focused && state.changedSinceLastSync != XR_FALSE;
    return true;
}

bool XrBuddy::FindPoseLocation(const std::string& actionName, const XrSpaceLocation*& location) const
{
    location = nullptr;
    if (actionName == "head_pose")
    {
        // The head is whatever the last rendered frame located, whatever the session state.
        location = &viewSpaceLocation;
        return true;
    }
    const ActionEntry* entry = FindAction(actionName, XR_ACTION_TYPE_POSE_INPUT);
    if (!entry)
    {
        return false;
    }
    if (sessionState == XR_SESSION_STATE_FOCUSED && entry->state.poseState.isActive)
    {
        location = &entry->spaceLocation;
    }
    return true;
}

bool XrBuddy::GetActionPosition(const std::string& actionName, glm::vec3& position, bool& valid,
                                bool& tracked) const
{
    const XrSpaceLocation* location = nullptr;
    if (!FindPoseLocation(actionName, location))
    {
        return false;
    }

    if (location)
    {
        const XrVector3f& p = location->pose.position;
        position = glm::vec3(p.x, p.y, p.z);
        valid = (location->locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT) != 0;
        tracked = (location->locationFlags & XR_SPACE_LOCATION_POSITION_TRACKED_BIT) != 0;
    }
    else
    {
        position = glm::vec3(0.0f, 0.0f, 0.0f);
        valid = false;
        tracked = false;
    }
    return true;
}

bool XrBuddy::GetActionOrientation(const std::string& actionName, glm::quat& orientation, bool& valid,
                                   bool& tracked) const
{
    const XrSpaceLocation* location = nullptr;
    if (!FindPoseLocation(actionName, location))
    {
        return false;
    }

    if (location)
    {
        const XrQuaternionf& q = location->pose.orientation;
        orientation.x = q.x;
        orientation.y = q.y;
        orientation.z = q.z;
        orientation.w = q.w;
        valid = (location->locationFlags & XR_SPACE_LOCATION_ORIENTATION_VALID_BIT) != 0;
        tracked = (location->locationFlags & XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT) != 0;
    }
    else
    {
        orientation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        valid = false;
        tracked = false;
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
    case XR_SESSION_STATE_READY:
    {
        Log::Debug("XR_SESSION_STATE_READY\n");
        XrSessionBeginInfo beginInfo = {};
        beginInfo.type = XR_TYPE_SESSION_BEGIN_INFO;
        beginInfo.next = nullptr;
        beginInfo.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        XrResult result = xrBeginSession(session, &beginInfo);
        if (!ReportXrResult(instance, result, "xrBeginSession"))
        {
            return false;
        }
        sessionRunning = true;
        break;
    }
    case XR_SESSION_STATE_SYNCHRONIZED:
        Log::Debug("XR_SESSION_STATE_SYNCHRONIZED\n");
        break;
    case XR_SESSION_STATE_VISIBLE:
        Log::Debug("XR_SESSION_STATE_VISIBLE\n");
        break;
    case XR_SESSION_STATE_FOCUSED:
        Log::Debug("XR_SESSION_STATE_FOCUSED\n");
        break;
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

bool XrBuddy::PollEvents()
{
    XrEventDataBuffer buffer = {};
    while (true)
    {
        buffer.type = XR_TYPE_EVENT_DATA_BUFFER;
        buffer.next = nullptr;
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
            Log::Debug("xrEvent: XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED -> ");
            const XrEventDataSessionStateChanged* changed = (const XrEventDataSessionStateChanged*)&buffer;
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

bool XrBuddy::RenderFrame()
{
    if (sessionState != XR_SESSION_STATE_READY && sessionState != XR_SESSION_STATE_SYNCHRONIZED &&
        sessionState != XR_SESSION_STATE_VISIBLE && sessionState != XR_SESSION_STATE_FOCUSED)
    {
        return true;
    }

    XrFrameWaitInfo waitInfo = {};
    waitInfo.type = XR_TYPE_FRAME_WAIT_INFO;
    waitInfo.next = nullptr;
    XrFrameState frameState = {};
    frameState.type = XR_TYPE_FRAME_STATE;
    frameState.next = nullptr;
    XrResult result = xrWaitFrame(session, &waitInfo, &frameState);
    if (!ReportXrResult(instance, result, "xrWaitFrame"))
    {
        return false;
    }

    XrFrameBeginInfo beginInfo = {};
    beginInfo.type = XR_TYPE_FRAME_BEGIN_INFO;
    beginInfo.next = nullptr;
    result = xrBeginFrame(session, &beginInfo);
    if (!ReportXrResult(instance, result, "xrBeginFrame"))
    {
        return false;
    }

    std::vector<XrCompositionLayerBaseHeader*> layers;
    XrCompositionLayerProjection layer = {};
    layer.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION;
    layer.next = nullptr;
    layer.layerFlags = 0;
    std::vector<XrCompositionLayerProjectionView> projViews;

    if (frameState.shouldRender == XR_TRUE)
    {
        if (!UpdateTrackedSpaces(frameState.predictedDisplayTime))
        {
            return false;
        }
        // A layer without views (nothing located this frame) would be refused by the runtime.
        if (RenderProjectionLayer(frameState.predictedDisplayTime, projViews, layer) && layer.viewCount > 0)
        {
            layers.push_back((XrCompositionLayerBaseHeader*)&layer);
        }
    }

    XrFrameEndInfo endInfo = {};
    endInfo.type = XR_TYPE_FRAME_END_INFO;
    endInfo.next = nullptr;
    endInfo.displayTime = frameState.predictedDisplayTime;
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    endInfo.layerCount = (uint32_t)layers.size();
    endInfo.layers = layers.data();
    result = xrEndFrame(session, &endInfo);
    return ReportXrResult(instance, result, "xrEndFrame");
}

bool XrBuddy::UpdateTrackedSpaces(XrTime displayTime)
{
    viewSpaceLocation = {};
    viewSpaceVelocity = {};
    ChainSpaceVelocity(viewSpaceLocation, viewSpaceVelocity);

    if (sessionState != XR_SESSION_STATE_FOCUSED)
    {
        return true;
    }

    for (auto& pair : actionTable)
    {
        ActionEntry& entry = pair.second;
        if (entry.type != XR_ACTION_TYPE_POSE_INPUT || !entry.state.poseState.isActive)
        {
            continue;
        }
        ChainSpaceVelocity(entry.spaceLocation, entry.spaceVelocity);
        XrResult result = xrLocateSpace(entry.space, stageSpace, displayTime, &entry.spaceLocation);
        if (!ReportXrResult(instance, result, "xrLocateSpace"))
        {
            return false;
        }
    }

    XrResult result = xrLocateSpace(viewSpace, stageSpace, displayTime, &viewSpaceLocation);
    return ReportXrResult(instance, result, "xrLocateSpace");
}

// Made once per swapchain colour image and found again by the colour texture's name.
static uint32_t MakeDepthTexture(int32_t width, int32_t height)
{
    GLuint depthTexture = 0;
    glGenTextures(1, &depthTexture);
    glBindTexture(GL_TEXTURE_2D, depthTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                 nullptr);
    return depthTexture;
}

static void SetFramebufferSrgb(bool on)
{
    if (on)
    {
        glEnable(GL_FRAMEBUFFER_SRGB);
    }
    else
    {
        glDisable(GL_FRAMEBUFFER_SRGB);
    }
}

// The view's pose in the located space and its field of view as tangents.
ViewFrustum XrBuddy::ViewFromXr(const XrView& view) const
{
    const XrPosef& pose = view.pose;
    glm::quat eyeRot;
    eyeRot.x = pose.orientation.x;
    eyeRot.y = pose.orientation.y;
    eyeRot.z = pose.orientation.z;
    eyeRot.w = pose.orientation.w;
    ViewFrustum frustum;
    frustum.pose = ComposeMat4(eyeRot, glm::vec3(pose.position.x, pose.position.y, pose.position.z));
    frustum.tangents = glm::vec4(tanf(view.fov.angleLeft), tanf(view.fov.angleRight), tanf(view.fov.angleUp),
                                 tanf(view.fov.angleDown));
    frustum.nearFar = nearFar;
    return frustum;
}

bool XrBuddy::RenderProjectionLayer(XrTime displayTime,
                                    std::vector<XrCompositionLayerProjectionView>& projViews,
                                    XrCompositionLayerProjection& layer)
{
    std::vector<XrView> views(viewConfigs.size());
    for (XrView& view : views)
    {
        view = {};
        view.type = XR_TYPE_VIEW;
        view.next = nullptr;
    }
    XrViewState viewState = {};
    viewState.type = XR_TYPE_VIEW_STATE;
    viewState.next = nullptr;

    XrViewLocateInfo locateInfo = {};
    locateInfo.type = XR_TYPE_VIEW_LOCATE_INFO;
    locateInfo.next = nullptr;
    locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locateInfo.displayTime = displayTime;
    locateInfo.space = stageSpace;
    uint32_t viewCount = 0;
    XrResult result =
        xrLocateViews(session, &locateInfo, &viewState, (uint32_t)views.size(), &viewCount, views.data());
    if (!ReportXrResult(instance, result, "xrLocateViews"))
    {
        return false;
    }
    if (result != XR_SUCCESS)
    {
        return true;
    }

    // Every view is known before the first is drawn, so that one cull and sort can serve them all.
    frameViews.resize(viewCount);
    for (uint32_t i = 0; i < viewCount; i++)
    {
        frameViews[i] = ViewFromXr(views[i]);
    }

    projViews.resize(viewCount);
    for (uint32_t i = 0; i < viewCount; i++)
    {
        const SwapchainSet& swapchain = swapchains[i];

        XrSwapchainImageAcquireInfo acquireInfo = {};
        acquireInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO;
        acquireInfo.next = nullptr;
        uint32_t imageIndex = 0;
        result = xrAcquireSwapchainImage(swapchain.handle, &acquireInfo, &imageIndex);
        if (!ReportXrResult(instance, result, "xrAcquireSwapchainImage"))
        {
            return false;
        }

        XrSwapchainImageWaitInfo waitInfo = {};
        waitInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO;
        waitInfo.next = nullptr;
        waitInfo.timeout = XR_INFINITE_DURATION;
        result = xrWaitSwapchainImage(swapchain.handle, &waitInfo);
        if (!ReportXrResult(instance, result, "xrWaitSwapchainImage"))
        {
            return false;
        }

        XrCompositionLayerProjectionView& projView = projViews[i];
        projView = {};
        projView.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW;
        projView.next = nullptr;
        projView.pose = views[i].pose;
        projView.fov = views[i].fov;
        projView.subImage.swapchain = swapchain.handle;
        projView.subImage.imageRect.offset = {0, 0};
        projView.subImage.imageRect.extent = {swapchain.width, swapchain.height};
        projView.subImage.imageArrayIndex = 0;

        const uint32_t colorTexture = swapchainImages[i][imageIndex].image;
        if (i == 0)
        {
            olderMirrorColor = newestMirrorColor;
            newestMirrorColor = colorTexture;
        }

        auto depthIter = depthByColor.find(colorTexture);
        if (depthIter == depthByColor.end())
        {
            depthIter =
                depthByColor.emplace(colorTexture, MakeDepthTexture(swapchain.width, swapchain.height)).first;
        }
        const uint32_t depthTexture = depthIter->second;

        const XrRect2Di& rect = projView.subImage.imageRect;
        glBindFramebuffer(GL_FRAMEBUFFER, eyeFramebuffer);
        glViewport(rect.offset.x, rect.offset.y, rect.extent.width, rect.extent.height);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0);

        const glm::vec4& t = frameViews[i].tangents;
        const glm::mat4 projMat = ProjectionFromTangents(t.x, t.y, t.z, t.w, nearFar.x, nearFar.y);
        const glm::mat4& eyeMat = frameViews[i].pose;
        const glm::vec4 viewport((float)rect.offset.x, (float)rect.offset.y, (float)rect.extent.width,
                                 (float)rect.extent.height);

        // Linear light drawn into an sRGB image is encoded on the way in; other images store what is
        // drawn. The window's own setting comes back afterwards, for the mirror.
        const bool windowSrgb = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
        SetFramebufferSrgb(swapchainFormat.srgb);
        if (eyeRenderer)
        {
            eyeRenderer(projMat, eyeMat, viewport, nearFar, (int)i);
        }
        SetFramebufferSrgb(windowSrgb);

        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        XrSwapchainImageReleaseInfo releaseInfo = {};
        releaseInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO;
        releaseInfo.next = nullptr;
        result = xrReleaseSwapchainImage(swapchain.handle, &releaseInfo);
        if (!ReportXrResult(instance, result, "xrReleaseSwapchainImage"))
        {
            return false;
        }

        layer.space = stageSpace;
        layer.viewCount = (uint32_t)projViews.size();
        layer.views = projViews.data();
    }
    return true;
}
