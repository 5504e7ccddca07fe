// XrBuddy's instance and system: the extensions and API layers the runtime offers, the instance with
// the required and the offered optional extensions, the head-mounted system, and its stereo views'
// recommended sizes. Each step logs what it found at debug level and checks every result.
// Needs: the OpenXR loader, app/log.h.
#include "xr/xr_buddy.h"

#include <cstring>

#include "app/log.h"
#include "xr/xr_common.h"

// Succeeds at the first primary-stereo entry whose properties agree that it is primary stereo.
static bool SupportsPrimaryStereo(XrInstance instance, XrSystemId systemId)
{
    // The first call passes a capacity of 0 and only asks for the count; the second fills the
    // array. Unlike the property structs elsewhere, these entries are plain enums, so they need no
    // type set before the call.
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
    // The second call writes back how many entries it really filled, so the vector is cut to that.
    // If the list grew in between, the call fails with a size error instead of returning part of
    // it.
    types.resize(count);

    for (XrViewConfigurationType type : types)
    {
        XrViewConfigurationProperties properties = {};
        properties.type = XR_TYPE_VIEW_CONFIGURATION_PROPERTIES;
        properties.next = nullptr;
        // Types are queried in the runtime's order, and a failed query ends the whole check with
        // false, even when primary stereo would have come later in the list.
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

// The extensions the runtime offers, logged at debug level.
static bool ReadOfferedExtensions(std::vector<XrExtensionProperties>& extensionList)
{
    uint32_t count = 0;
    XrResult result = xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr);
    // When the count call fails, the fill is skipped and the one check below reports whichever
    // call set the result last.
    if (XR_SUCCEEDED(result))
    {
        extensionList.resize(count);
        for (XrExtensionProperties& extension : extensionList)
        {
            // The runtime reads type and next of each element before it writes to it, so every
            // element must be set up before the array is handed over.
            extension = {};
            extension.type = XR_TYPE_EXTENSION_PROPERTIES;
            extension.next = nullptr;
        }
        result = xrEnumerateInstanceExtensionProperties(nullptr, count, &count, extensionList.data());
    }
    if (!ReportXrResult(XR_NULL_HANDLE, result, "xrEnumerateInstanceExtensionProperties failed"))
    {
        return false;
    }
    // Trims entries the second call did not fill; otherwise the blank ones would be logged and
    // searched as extension names.
    extensionList.resize(count);
    Log::Debug("%d extensions:\n", (int)count);
    for (const XrExtensionProperties& extension : extensionList)
    {
        Log::Debug("    %s\n", extension.extensionName);
    }
    return true;
}

// The required extensions (false, after a warning, when one is not offered) and the offered optional ones.
static bool ChooseExtensions(const std::vector<XrExtensionProperties>& extensionList,
                             std::vector<const char*>& enabledExtensions)
{
    // Without this extension the runtime offers neither the GL requirements call CreateSession
    // makes nor the GL graphics binding it chains to the session, so nothing later could work.
    const std::vector<const char*> requiredExtensions = {"XR_KHR_opengl_enable"};
    // SetColorSpace depends on the first of these and the LOCAL_FLOOR choice in CreateSpaces on
    // the second. Both have a fallback when absent, so a missing one is skipped without a warning.
    const std::vector<const char*> optionalExtensions = {"XR_FB_color_space", LOCAL_FLOOR_EXTENSION};
    for (const char* name : requiredExtensions)
    {
        if (!ExtensionOffered(extensionList, name))
        {
            Log::Warning("required extension \"%s\" not supported!\n", name);
            return false;
        }
        // Only the pointer is stored, so the name must outlive xrCreateInstance; a string literal
        // does.
        enabledExtensions.push_back(name);
    }
    for (const char* name : optionalExtensions)
    {
        // The test is needed because xrCreateInstance fails as a whole when asked for a single
        // extension the runtime does not have. CreateSpaces later repeats this test on the same
        // list, so there "offered" also means "enabled".
        if (ExtensionOffered(extensionList, name))
        {
            enabledExtensions.push_back(name);
        }
    }
    return true;
}

// The API layers the loader offers, logged at debug level (none is enabled).
static bool ReadApiLayers(std::vector<XrApiLayerProperties>& apiLayerList)
{
    uint32_t count = 0;
    XrResult result = xrEnumerateApiLayerProperties(0, &count, nullptr);
    // Works like ReadOfferedExtensions: the second call runs only after the first succeeded, and
    // one check covers both. A count of 0 is no error and leaves the list empty.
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
        return false;
    }
    apiLayerList.resize(count);
    Log::Debug("%d XrApiLayerProperties:\n", (int)count);
    for (const XrApiLayerProperties& layer : apiLayerList)
    {
        Log::Debug("    %s, %s\n", layer.layerName, layer.description);
    }
    return true;
}

// Must run before the other steps, which all pass the instance handle. The three helpers run in
// order and the first failure stops the rest. The extension list is kept in the member because
// CreateSpaces looks into it again.
bool XrBuddy::CreateInstance()
{
    std::vector<const char*> enabledExtensions;
    if (!ReadOfferedExtensions(extensionList) || !ChooseExtensions(extensionList, enabledExtensions) ||
        !ReadApiLayers(apiLayerList))
    {
        return false;
    }
    Log::Debug("Attempting to enable the following extensions:\n");
    for (const char* name : enabledExtensions)
    {
        Log::Debug("    %s\n", name);
    }

    // Zeroing the whole struct also fills the fixed name arrays with terminators, which the copy
    // of the name below relies on.
    XrInstanceCreateInfo createInfo = {};
    createInfo.type = XR_TYPE_INSTANCE_CREATE_INFO;
    createInfo.next = nullptr;
    createInfo.createFlags = 0;
    // At most size minus one characters are copied, so the last byte stays the zero set above and
    // the name is terminated at any length. Here 5 characters are copied and the rest of the array
    // is zeros.
    strncpy(createInfo.applicationInfo.applicationName, "vorna", XR_MAX_APPLICATION_NAME_SIZE - 1);
    createInfo.applicationInfo.applicationVersion = 1;
    createInfo.applicationInfo.engineName[0] = '\0';
    createInfo.applicationInfo.engineVersion = 0;
    // This is the OpenXR version the program asks for, not its own. A runtime that does not
    // support it refuses to create the instance.
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 31);
    createInfo.enabledApiLayerCount = 0;
    createInfo.enabledApiLayerNames = nullptr;
    createInfo.enabledExtensionCount = (uint32_t)enabledExtensions.size();
    // The runtime reads this array only during the call, so a local vector is enough.
    createInfo.enabledExtensionNames = enabledExtensions.data();
    XrResult result = xrCreateInstance(&createInfo, &instance);
    // There is no instance yet, hence the null handle; the later checks pass the real one.
    if (!ReportXrResult(XR_NULL_HANDLE, result, "xrCreateInstance failed"))
    {
        // Makes sure the member reads as "no instance" after a failure, whatever the call left in
        // it.
        instance = XR_NULL_HANDLE;
        return false;
    }

    // From here on the instance exists, so a failure below returns false with the handle still
    // set.
    XrInstanceProperties instanceProperties = {};
    instanceProperties.type = XR_TYPE_INSTANCE_PROPERTIES;
    instanceProperties.next = nullptr;
    result = xrGetInstanceProperties(instance, &instanceProperties);
    if (!ReportXrResult(instance, result, "xrGetInstanceProperties failed"))
    {
        return false;
    }
    Log::Debug("Runtime Name: %s\n", instanceProperties.runtimeName);
    LogVersionLine("Runtime Version: %d.%d.%d\n", instanceProperties.runtimeVersion);
    return true;
}

// Needs the instance. The systemId found here is what ReadViewConfigurations and CreateSession
// pass on, so it must succeed before either runs.
bool XrBuddy::FindSystem()
{
    XrSystemGetInfo systemInfo = {};
    systemInfo.type = XR_TYPE_SYSTEM_GET_INFO;
    systemInfo.next = nullptr;
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    // This can fail on a working runtime too, for instance when no headset is connected at the
    // moment.
    XrResult result = xrGetSystem(instance, &systemInfo, &systemId);
    if (!ReportXrResult(instance, result, "xrGetSystemFailed"))
    {
        return false;
    }

    // Cleared first so that nothing from an earlier call remains; type and next must be set before
    // the runtime fills in the rest.
    systemProperties = {};
    systemProperties.type = XR_TYPE_SYSTEM_PROPERTIES;
    systemProperties.next = nullptr;
    systemProperties.graphicsProperties = {};
    systemProperties.trackingProperties = {};
    result = xrGetSystemProperties(instance, systemId, &systemProperties);
    if (!ReportXrResult(instance, result, "xrGetSystemProperties failed"))
    {
        return false;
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

    // Checked here because the later steps ask for primary stereo without testing again: the view
    // sizes in ReadViewConfigurations and the view type given to xrBeginSession.
    if (!SupportsPrimaryStereo(instance, systemId))
    {
        Log::Error("System doesn't support VR\n");
        return false;
    }
    return true;
}

// Needs the systemId from FindSystem. Fills viewConfigs, from which CreateSwapchains makes one
// swapchain per entry at the recommended size, so it has to run before that.
bool XrBuddy::ReadViewConfigurations()
{
    uint32_t count = 0;
    XrResult result = xrEnumerateViewConfigurationViews(
        instance, systemId, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0, &count, nullptr);
    if (!ReportXrResult(instance, result, "xrEnumerateViewConfigurationViews"))
    {
        return false;
    }
    viewConfigs.resize(count);
    // Each element needs its type before the second call, since the runtime checks it before
    // writing the sizes.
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
        return false;
    }
    // The length of this vector decides how many swapchains are made, so it must match what the
    // runtime filled. Primary stereo has two views, one for each eye.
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
    return true;
}
