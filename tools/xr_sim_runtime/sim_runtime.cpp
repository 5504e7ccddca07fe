// The runtime's door to the OpenXR loader: the negotiation function the loader looks up in the library
// named by the runtime manifest, and xrGetInstanceProcAddr, which hands out every entry point by name.
#include "sim_api.h"
#include "sim_log.h"
#include "sim_objects.h"

#include <cstring>
#include <map>
#include <string>

namespace
{
// The loader/runtime negotiation records. The installed OpenXR headers predate the header that
// declares them, so they are declared here with the loader's binary layout.
enum LoaderInterfaceStruct : int32_t
{
    kLoaderInfoStruct = 1,
    kRuntimeRequestStruct = 3,
};
// The first two number the record layouts below, while kRuntimeInterfaceVersion numbers the
// negotiation interface; they are checked separately even though all are 1.
constexpr uint32_t kLoaderInfoStructVersion = 1;
constexpr uint32_t kRuntimeRequestStructVersion = 1;
constexpr uint32_t kRuntimeInterfaceVersion = 1;

// Filled in by the loader and only read here. Field order and widths must stay as they are,
// because the loader writes by the same layout and structSize is compared with sizeof: on a 64-bit
// build the fields add up to 40 bytes.
struct NegotiateLoaderInfo
{
    LoaderInterfaceStruct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};

// The loader fills the first three fields, and xrNegotiateLoaderRuntimeInterface fills the last
// three once its checks have passed.
struct NegotiateRuntimeRequest
{
    LoaderInterfaceStruct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

struct Entry
{
    PFN_xrVoidFunction function;
    const char* extension; // null for core functions
};

// One name yields both the key and the address, so the two cannot drift apart:
// XRSIM_ENTRY(WaitFrame, nullptr) gives "xrWaitFrame" with the address of xrsim::WaitFrame and no
// extension. The nested braces build a map pair holding an Entry.
#define XRSIM_ENTRY(name, ext)                                                                               \
    {                                                                                                        \
        "xr" #name,                                                                                          \
        {                                                                                                    \
            reinterpret_cast<PFN_xrVoidFunction>(&xrsim::name), ext                                          \
        }                                                                                                    \
    }

// Built once on first use and constant afterwards, so iterators into it stay valid. With a live
// instance, a function left out of the list is answered as unsupported, and one listed with a null
// extension is handed out without an extension check.
const std::map<std::string, Entry>& EntryPoints()
{
    static const char* gl = "XR_KHR_opengl_enable";
    static const char* fb = "XR_FB_color_space";
    static const std::map<std::string, Entry> entries = {
        XRSIM_ENTRY(EnumerateApiLayerProperties, nullptr),
        XRSIM_ENTRY(EnumerateInstanceExtensionProperties, nullptr),
        XRSIM_ENTRY(CreateInstance, nullptr),
        XRSIM_ENTRY(DestroyInstance, nullptr),
        XRSIM_ENTRY(GetInstanceProperties, nullptr),
        XRSIM_ENTRY(ResultToString, nullptr),
        XRSIM_ENTRY(StructureTypeToString, nullptr),
        XRSIM_ENTRY(StringToPath, nullptr),
        XRSIM_ENTRY(PathToString, nullptr),
        XRSIM_ENTRY(GetSystem, nullptr),
        XRSIM_ENTRY(GetSystemProperties, nullptr),
        XRSIM_ENTRY(EnumerateEnvironmentBlendModes, nullptr),
        XRSIM_ENTRY(EnumerateViewConfigurations, nullptr),
        XRSIM_ENTRY(GetViewConfigurationProperties, nullptr),
        XRSIM_ENTRY(EnumerateViewConfigurationViews, nullptr),
        XRSIM_ENTRY(GetOpenGLGraphicsRequirementsKHR, gl),
        XRSIM_ENTRY(CreateSession, nullptr),
        XRSIM_ENTRY(DestroySession, nullptr),
        XRSIM_ENTRY(PollEvent, nullptr),
        XRSIM_ENTRY(BeginSession, nullptr),
        XRSIM_ENTRY(EndSession, nullptr),
        XRSIM_ENTRY(RequestExitSession, nullptr),
        XRSIM_ENTRY(WaitFrame, nullptr),
        XRSIM_ENTRY(BeginFrame, nullptr),
        XRSIM_ENTRY(EndFrame, nullptr),
        XRSIM_ENTRY(EnumerateColorSpacesFB, fb),
        XRSIM_ENTRY(SetColorSpaceFB, fb),
        XRSIM_ENTRY(EnumerateReferenceSpaces, nullptr),
        XRSIM_ENTRY(CreateReferenceSpace, nullptr),
        XRSIM_ENTRY(GetReferenceSpaceBoundsRect, nullptr),
        XRSIM_ENTRY(CreateActionSpace, nullptr),
        XRSIM_ENTRY(DestroySpace, nullptr),
        XRSIM_ENTRY(LocateSpace, nullptr),
        XRSIM_ENTRY(LocateViews, nullptr),
        XRSIM_ENTRY(EnumerateSwapchainFormats, nullptr),
        XRSIM_ENTRY(CreateSwapchain, nullptr),
        XRSIM_ENTRY(DestroySwapchain, nullptr),
        XRSIM_ENTRY(EnumerateSwapchainImages, nullptr),
        XRSIM_ENTRY(AcquireSwapchainImage, nullptr),
        XRSIM_ENTRY(WaitSwapchainImage, nullptr),
        XRSIM_ENTRY(ReleaseSwapchainImage, nullptr),
        XRSIM_ENTRY(CreateActionSet, nullptr),
        XRSIM_ENTRY(DestroyActionSet, nullptr),
        XRSIM_ENTRY(CreateAction, nullptr),
        XRSIM_ENTRY(DestroyAction, nullptr),
        XRSIM_ENTRY(SuggestInteractionProfileBindings, nullptr),
        XRSIM_ENTRY(AttachSessionActionSets, nullptr),
        XRSIM_ENTRY(GetCurrentInteractionProfile, nullptr),
        XRSIM_ENTRY(GetActionStateBoolean, nullptr),
        XRSIM_ENTRY(GetActionStateFloat, nullptr),
        XRSIM_ENTRY(GetActionStateVector2f, nullptr),
        XRSIM_ENTRY(GetActionStatePose, nullptr),
        XRSIM_ENTRY(SyncActions, nullptr),
        XRSIM_ENTRY(EnumerateBoundSourcesForAction, nullptr),
        XRSIM_ENTRY(GetInputSourceLocalizedName, nullptr),
        XRSIM_ENTRY(ApplyHapticFeedback, nullptr),
        XRSIM_ENTRY(StopHapticFeedback, nullptr),
    };
    return entries;
}
#undef XRSIM_ENTRY

// The checks run in a fixed order: arguments, its own name, the calls allowed without an instance,
// the handle, the table and last the extension. The output is cleared right after the argument
// check, so later failures leave a null pointer and not an old one. Asking for xrSetColorSpaceFB
// without XR_FB_color_space enabled ends in XR_ERROR_FUNCTION_UNSUPPORTED and a log line.
XrResult GetInstanceProcAddr(XrInstance instanceHandle, const char* name, PFN_xrVoidFunction* function)
{
    using xrsim::Fail;
    if (!name || !function)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, "xrGetInstanceProcAddr", "null name or output");
    }
    *function = nullptr;
    std::string wanted = name;
    // Answered before the handle is looked at, so it works with or without an instance. It needs
    // its own branch because the table's macro takes addresses from xrsim and this function lives
    // outside that namespace.
    if (wanted == "xrGetInstanceProcAddr")
    {
        *function = reinterpret_cast<PFN_xrVoidFunction>(&GetInstanceProcAddr);
        return XR_SUCCESS;
    }
    const auto& entries = EntryPoints();
    // The iterator may be end() here. The null-handle branch can use it unchecked because the
    // three names it lets through are all in the table and need no extension; removing one of them
    // from the table would break that.
    auto it = entries.find(wanted);
    if (instanceHandle == XR_NULL_HANDLE)
    {
        // Before an instance exists only these three may be asked for.
        if (wanted != "xrEnumerateInstanceExtensionProperties" && wanted != "xrEnumerateApiLayerProperties" &&
            wanted != "xrCreateInstance")
        {
            return Fail(XR_ERROR_HANDLE_INVALID, "xrGetInstanceProcAddr", "%s needs an instance", name);
        }
        *function = it->second.function;
        return XR_SUCCESS;
    }
    // Lookup compares the handle with the set of live instances, so one that is not registered is
    // refused without being dereferenced.
    xrsim::Instance* instance = xrsim::Lookup<xrsim::Instance>(instanceHandle);
    if (!instance)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, "xrGetInstanceProcAddr", "unknown instance (asking for %s)",
                    name);
    }
    if (it == entries.end())
    {
        // The loader asks for every extension function it knows while it fills its dispatch
        // table; answering those quietly keeps the log to the calls that really failed.
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    }
    if (it->second.extension)
    {
        const auto& enabled = instance->enabledExtensions;
        if (std::find(enabled.begin(), enabled.end(), it->second.extension) == enabled.end())
        {
            return Fail(XR_ERROR_FUNCTION_UNSUPPORTED, "xrGetInstanceProcAddr", "%s needs %s enabled", name,
                        it->second.extension);
        }
    }
    *function = it->second.function;
    return XR_SUCCESS;
}
} // namespace

// The loader finds this function by its plain name, so it needs C linkage and default visibility.
// The request record is written only after the checks have passed; a refused negotiation leaves it
// untouched and logs the reason.
extern "C" __attribute__((visibility("default"))) XrResult
xrNegotiateLoaderRuntimeInterface(const NegotiateLoaderInfo* loaderInfo,
                                  NegotiateRuntimeRequest* runtimeRequest)
{
    using xrsim::Fail;
    const char* call = "xrNegotiateLoaderRuntimeInterface";
    // The null test must come first, as the other tests read through the pointer. Type, version
    // and size all have to match before the version ranges further down are read.
    if (!loaderInfo || loaderInfo->structType != kLoaderInfoStruct ||
        loaderInfo->structVersion != kLoaderInfoStructVersion ||
        loaderInfo->structSize != sizeof(*loaderInfo))
    {
        return Fail(XR_ERROR_INITIALIZATION_FAILED, call, "unexpected loader info record");
    }
    if (!runtimeRequest || runtimeRequest->structType != kRuntimeRequestStruct ||
        runtimeRequest->structVersion != kRuntimeRequestStructVersion ||
        runtimeRequest->structSize != sizeof(*runtimeRequest))
    {
        return Fail(XR_ERROR_INITIALIZATION_FAILED, call, "unexpected runtime request record");
    }
    // The loader's range must contain 1: 1-1 and 1-3 pass, 2-3 does not.
    if (loaderInfo->minInterfaceVersion > kRuntimeInterfaceVersion ||
        loaderInfo->maxInterfaceVersion < kRuntimeInterfaceVersion)
    {
        return Fail(XR_ERROR_INITIALIZATION_FAILED, call, "loader interface versions %u-%u exclude %u",
                    loaderInfo->minInterfaceVersion, loaderInfo->maxInterfaceVersion,
                    kRuntimeInterfaceVersion);
    }
    // Only the major numbers are compared, so the minor and patch parts of the loader's range do
    // not matter.
    if (XR_VERSION_MAJOR(loaderInfo->minApiVersion) > 1 || XR_VERSION_MAJOR(loaderInfo->maxApiVersion) < 1)
    {
        return Fail(XR_ERROR_INITIALIZATION_FAILED, call, "the loader does not speak OpenXR 1.x");
    }
    runtimeRequest->runtimeInterfaceVersion = kRuntimeInterfaceVersion;
    // This is the version of the OpenXR headers used for the build, so it moves when they are
    // updated.
    runtimeRequest->runtimeApiVersion = XR_CURRENT_API_VERSION;
    runtimeRequest->getInstanceProcAddr = &GetInstanceProcAddr;
    return XR_SUCCESS;
}
