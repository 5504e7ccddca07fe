// Instance, system, view configurations, paths and enumerant names of the simulated runtime.
#include "sim_api.h"
#include "sim_log.h"
#include "sim_objects.h"

#include <openxr/openxr_reflection.h>

#include <cstdio>
#include <cstring>

namespace xrsim
{
namespace
{
constexpr XrViewConfigurationType kStereo = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
constexpr XrViewConfigurationType kMono = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO;

// `result` is set on both paths, so callers can declare it without a value and return it as it
// stands when they get null.
Instance* FindInstance(XrInstance handle, const char* call, XrResult& result)
{
    Instance* instance = Lookup<Instance>(handle);
    result = instance ? XR_SUCCESS : Fail(XR_ERROR_HANDLE_INVALID, call, "unknown instance");
    return instance;
}

// The id is a constant, so comparing it alone would accept a system the script has unplugged. That
// is why headMounted is tested as well: even kSystemId is refused while it is false.
XrResult CheckSystem(const Instance& instance, XrSystemId systemId, const char* call)
{
    if (systemId != kSystemId || !instance.script.headMounted)
    {
        return Fail(XR_ERROR_SYSTEM_INVALID, call, "unknown system id %llu", (unsigned long long)systemId);
    }
    return XR_SUCCESS;
}

// The instance behind a handle, for a call about the instance's system: null, with the logged failure in
// `result`, for an unknown instance or system.
Instance* FindInstanceOfSystem(XrInstance handle, XrSystemId systemId, const char* call, XrResult& result)
{
    Instance* instance = FindInstance(handle, call, result);
    // For an unknown instance the && stops before CheckSystem would dereference null, and `result`
    // keeps the handle error from FindInstance. Otherwise `result` takes the outcome of the system
    // check.
    if (instance && (result = CheckSystem(*instance, systemId, call)) != XR_SUCCESS)
    {
        return nullptr;
    }
    return instance;
}

// An instance offers exactly one view configuration, chosen by its script. The enumeration and the
// checks both go through here, so they cannot disagree.
XrViewConfigurationType OfferedViewConfiguration(const Instance& instance)
{
    return instance.script.stereo ? kStereo : kMono;
}

// A path is a '/'-separated list of non-empty components of lower-case letters, digits, '-', '_' and
// '.', that are not "." or "..".
bool IsWellFormedPath(const char* text)
{
    // XR_MAX_PATH_LENGTH counts the terminating null, hence >= and not >. The minimum of 2 rejects
    // "" and "/" before the first and last characters are read.
    size_t length = std::strlen(text);
    if (length < 2 || length >= XR_MAX_PATH_LENGTH || text[0] != '/' || text[length - 1] == '/')
    {
        return false;
    }
    std::string component;
    // Starts after the leading '/' and runs up to and including the terminator, so that the last
    // component is closed like the others. In "/user/hand", "user" is closed at i = 5 and "hand"
    // at i = 10, the string's length.
    for (size_t i = 1; i <= length; ++i)
    {
        char c = text[i];
        if (c == '/' || c == '\0')
        {
            // An empty component means two slashes in a row: "/user//hand" fails at i = 6.
            if (component.empty() || component == "." || component == "..")
            {
                return false;
            }
            component.clear();
            continue;
        }
        // Upper-case letters, spaces and bytes outside ASCII match none of these ranges, so they
        // make the whole path malformed.
        bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!allowed)
        {
            return false;
        }
        component += c;
    }
    return true;
}
} // namespace

// Compares with the single offered type, so mono is refused on a stereo script and stereo on a
// mono one, although both are valid OpenXR values.
XrResult CheckViewConfiguration(const Instance& instance, XrViewConfigurationType type, const char* call)
{
    if (type != OfferedViewConfiguration(instance))
    {
        return Fail(XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED, call, "view configuration %d", type);
    }
    return XR_SUCCESS;
}

// A path is the 1-based position of its string in pathStrings, and pathByString is the reverse
// index; the two must change together. The text is not checked here: StringToPath validates what
// comes from the application before calling this.
XrPath InternPath(Instance& instance, const std::string& text)
{
    auto it = instance.pathByString.find(text);
    if (it != instance.pathByString.end())
    {
        return it->second;
    }
    instance.pathStrings.push_back(text);
    // Taken after the push, so the first string becomes path 1 and 0 stays free for XR_NULL_PATH.
    // Removing or reordering entries would change the meaning of paths already handed out.
    XrPath path = instance.pathStrings.size();
    instance.pathByString[text] = path;
    return path;
}

// The inverse of InternPath, with an empty string standing for the null path or a number not
// handed out yet.
std::string PathString(const Instance& instance, XrPath path)
{
    // With three strings interned, paths 1 to 3 are valid and path 3 reads index 2. The null test
    // also keeps the subtraction below from wrapping around.
    if (path == XR_NULL_PATH || path > instance.pathStrings.size())
    {
        return "";
    }
    return instance.pathStrings[path - 1];
}

XrResult EnumerateApiLayerProperties(uint32_t capacity, uint32_t* count, XrApiLayerProperties* properties)
{
    // With 0 available the lambda is never run; it is there only to give the template its fill
    // argument.
    return TwoCall("xrEnumerateApiLayerProperties", capacity, count, properties, 0,
                   [](XrApiLayerProperties&, uint32_t) { return XR_SUCCESS; });
}

XrResult EnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity, uint32_t* count,
                                              XrExtensionProperties* properties)
{
    const char* call = "xrEnumerateInstanceExtensionProperties";
    if (layerName && layerName[0] != '\0')
    {
        return Fail(XR_ERROR_API_LAYER_NOT_PRESENT, call, "the runtime has no layer %s", layerName);
    }
    // No instance yet: the script in effect now says which extensions exist.
    Script script;
    std::string error;
    // The script is loaded anew on each call, so the sizing call, the filling call and
    // CreateInstance each read it for themselves. An application sees one consistent list only if
    // the script stays the same between them.
    if (!script.LoadFromEnvironment(error))
    {
        return Fail(XR_ERROR_RUNTIME_FAILURE, call, "bad script: %s", error.c_str());
    }
    const std::vector<std::string>& names = script.extensions;
    // The lambda refers to the local script through `names`, which works because TwoCall finishes
    // with it before this function returns.
    return TwoCall(call, capacity, count, properties, static_cast<uint32_t>(names.size()),
                   [&](XrExtensionProperties& p, uint32_t i)
                   {
                       // `type` is an input even in an output structure: the caller sets it to say
                       // what the element is, and an unset one is refused instead of overwritten.
                       if (p.type != XR_TYPE_EXTENSION_PROPERTIES)
                       {
                           return Fail(XR_ERROR_VALIDATION_FAILURE, call, "element %u is not typed", i);
                       }
                       // snprintf cuts a name that is too long for the fixed array and still
                       // terminates it.
                       std::snprintf(p.extensionName, sizeof(p.extensionName), "%s", names[i].c_str());
                       p.extensionVersion = names[i] == "XR_KHR_opengl_enable" ? 10 : 1;
                       return XR_SUCCESS;
                   });
}

// Everything that can be refused is refused before the object is registered. `*out` is written
// only on success, so a failed call leaves neither a handle nor an object behind.
XrResult CreateInstance(const XrInstanceCreateInfo* info, XrInstance* out)
{
    const char* call = "xrCreateInstance";
    if (!info || !out || info->type != XR_TYPE_INSTANCE_CREATE_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped create info");
    }
    XrVersion requested = info->applicationInfo.apiVersion;
    // Only major and minor count: 1.0 with any patch number is accepted, while 1.1 and 2.0 are
    // refused.
    if (XR_VERSION_MAJOR(requested) != 1 || XR_VERSION_MINOR(requested) != 0)
    {
        return Fail(XR_ERROR_API_VERSION_UNSUPPORTED, call, "API %u.%u requested, this runtime is 1.0",
                    XR_VERSION_MAJOR(requested), XR_VERSION_MINOR(requested));
    }
    if (info->applicationInfo.applicationName[0] == '\0')
    {
        return Fail(XR_ERROR_NAME_INVALID, call, "empty application name");
    }
    if (info->enabledApiLayerCount > 0)
    {
        return Fail(XR_ERROR_API_LAYER_NOT_PRESENT, call, "the runtime offers no API layers");
    }
    // Held by a unique_ptr so that the early returns below, for a bad script or an unknown
    // extension, free it.
    auto instance = std::make_unique<Instance>();
    std::string error;
    // The instance keeps its own script from here on, and the calls below that take an instance
    // answer from it.
    if (!instance->script.LoadFromEnvironment(error))
    {
        return Fail(XR_ERROR_RUNTIME_FAILURE, call, "bad script: %s", error.c_str());
    }
    const std::vector<std::string>& offered = instance->script.extensions;
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i)
    {
        // The names are copied into strings, so the application's array need not outlive the call.
        std::string name = info->enabledExtensionNames[i];
        // Checked against the same script the instance will run with, so an extension listed
        // earlier under a different script can still be refused here.
        if (std::find(offered.begin(), offered.end(), name) == offered.end())
        {
            return Fail(XR_ERROR_EXTENSION_NOT_PRESENT, call, "extension %s is not offered", name.c_str());
        }
        instance->enabledExtensions.push_back(name);
    }
    const auto& enabled = instance->enabledExtensions;
    // A name requested twice is stored twice, so the test is for more than zero and not for
    // exactly one.
    instance->openglEnabled = std::count(enabled.begin(), enabled.end(), "XR_KHR_opengl_enable") > 0;
    instance->colorSpaceEnabled = std::count(enabled.begin(), enabled.end(), "XR_FB_color_space") > 0;
    // Nothing after this point returns a failure, so ownership can leave the unique_ptr. From the
    // release on, only DestroyInstance deletes the object.
    Register(instance.get());
    *out = ToHandle<XrInstance>(instance.release());
    return XR_SUCCESS;
}

// Teardown runs from the dependants up: session, actions, action sets, then the instance. The
// objects must still exist while their handles are being taken back.
XrResult DestroyInstance(XrInstance handle)
{
    XrResult result;
    Instance* instance = FindInstance(handle, "xrDestroyInstance", result);
    if (!instance)
    {
        return result;
    }
    if (instance->session)
    {
        // Goes through the public entry point, by handle, so that the session is ended the same
        // way as when the application destroys it.
        DestroySession(ToHandle<XrSession>(instance->session.get()));
    }
    // The sets and actions belong to the instance and go with it, so their handles are
    // unregistered first. Left registered, they would refer to freed memory after the delete.
    for (auto& set : instance->actionSets)
    {
        for (auto& action : set->actions)
        {
            Unregister(action.get());
        }
        Unregister(set.get());
    }
    // Must come before the delete, so that the registry does not keep a pointer to an object that
    // is gone.
    Unregister(instance);
    delete instance;
    return XR_SUCCESS;
}

XrResult GetInstanceProperties(XrInstance handle, XrInstanceProperties* properties)
{
    const char* call = "xrGetInstanceProperties";
    XrResult result;
    Instance* instance = FindInstance(handle, call, result);
    if (!instance)
    {
        return result;
    }
    if (!properties || properties->type != XR_TYPE_INSTANCE_PROPERTIES)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped properties");
    }
    // The version comes from the script, while the name below is fixed.
    properties->runtimeVersion = instance->script.runtimeVersion;
    std::snprintf(properties->runtimeName, sizeof(properties->runtimeName), "trivelmont xr sim");
    return XR_SUCCESS;
}

XrResult ResultToString(XrInstance handle, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE])
{
    XrResult result;
    if (!FindInstance(handle, "xrResultToString", result))
    {
        return result;
    }
    // Scratch space for ResultName. The text it returns is then copied into the caller's buffer,
    // cut to size if needed.
    char name[XR_MAX_RESULT_STRING_SIZE];
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", ResultName(value, name));
    return XR_SUCCESS;
}

XrResult StructureTypeToString(XrInstance handle, XrStructureType value,
                               char buffer[XR_MAX_STRUCTURE_NAME_SIZE])
{
    XrResult result;
    if (!FindInstance(handle, "xrStructureTypeToString", result))
    {
        return result;
    }
    switch (value)
    {
// The reflection header's list macro calls this once per structure type, which produces one case
// each. #name turns the enumerant into its own text, so XR_TYPE_SYSTEM_GET_INFO yields
// "XR_TYPE_SYSTEM_GET_INFO". `number` is unused but has to be there, since the list passes two
// arguments.
#define XRSIM_TYPE_CASE(name, number)                                                                        \
    case name:                                                                                               \
        std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "%s", #name);                                      \
        return XR_SUCCESS;
        // A value outside the list is no error: the default branch writes the unknown prefix
        // followed by the decimal value, and the call still succeeds.
        XR_LIST_ENUM_XrStructureType(XRSIM_TYPE_CASE)
#undef XRSIM_TYPE_CASE
            default : std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_UNKNOWN_STRUCTURE_TYPE_%d",
                                    static_cast<int>(value));
        return XR_SUCCESS;
    }
}

XrResult StringToPath(XrInstance handle, const char* pathString, XrPath* path)
{
    const char* call = "xrStringToPath";
    XrResult result;
    Instance* instance = FindInstance(handle, call, result);
    if (!instance)
    {
        return result;
    }
    // Must precede the format check, which takes the string's length without testing for null.
    if (!pathString || !path)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "null argument");
    }
    // Only well-formed strings reach the table. This also keeps empty strings out of it, which
    // PathToString relies on to recognise unknown paths.
    if (!IsWellFormedPath(pathString))
    {
        return Fail(XR_ERROR_PATH_FORMAT_INVALID, call, "\"%s\" is not a well-formed path", pathString);
    }
    *path = InternPath(*instance, pathString);
    return XR_SUCCESS;
}

XrResult PathToString(XrInstance handle, XrPath path, uint32_t capacity, uint32_t* count, char* buffer)
{
    const char* call = "xrPathToString";
    XrResult result;
    Instance* instance = FindInstance(handle, call, result);
    if (!instance)
    {
        return result;
    }
    std::string text = PathString(*instance, path);
    // No path made by StringToPath has empty text, so empty can only mean the null path or an
    // unknown number.
    if (text.empty())
    {
        return Fail(XR_ERROR_PATH_INVALID, call, "unknown path %llu", (unsigned long long)path);
    }
    // Copies character by character, with one more item than the text has characters, for the
    // terminator: "/user" has 5 characters and needs 6.
    return TwoCall(call, capacity, count, buffer, static_cast<uint32_t>(text.size() + 1),
                   [&](char& c, uint32_t i)
                   {
                       // At the last index this reads c_str()'s own null, so the output is
                       // terminated without a separate step.
                       c = text.c_str()[i];
                       return XR_SUCCESS;
                   });
}

XrResult GetSystem(XrInstance handle, const XrSystemGetInfo* info, XrSystemId* systemId)
{
    const char* call = "xrGetSystem";
    XrResult result;
    Instance* instance = FindInstance(handle, call, result);
    if (!instance)
    {
        return result;
    }
    if (!info || !systemId || info->type != XR_TYPE_SYSTEM_GET_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped get info");
    }
    // Two different refusals: a form factor the runtime never simulates is unsupported, while a
    // headset missing from the script, tested next, is unavailable. Keep this order, so that a
    // wrong form factor is reported as such even with the headset unplugged.
    if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY)
    {
        return Fail(XR_ERROR_FORM_FACTOR_UNSUPPORTED, call, "only head-mounted displays are simulated");
    }
    if (!instance->script.headMounted)
    {
        return Fail(XR_ERROR_FORM_FACTOR_UNAVAILABLE, call, "the script has the headset unplugged");
    }
    *systemId = kSystemId;
    return XR_SUCCESS;
}

XrResult GetSystemProperties(XrInstance handle, XrSystemId systemId, XrSystemProperties* properties)
{
    const char* call = "xrGetSystemProperties";
    XrResult result;
    Instance* instance = FindInstanceOfSystem(handle, systemId, call, result);
    if (!instance)
    {
        return result;
    }
    if (!properties || properties->type != XR_TYPE_SYSTEM_PROPERTIES)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped properties");
    }
    properties->systemId = kSystemId;
    properties->vendorId = 0x7472; // "tr"
    std::snprintf(properties->systemName, sizeof(properties->systemName), "trivelmont simulated headset");
    // The same 4096 limit is given per view in EnumerateViewConfigurationViews; change the two
    // together.
    properties->graphicsProperties.maxSwapchainImageWidth = 4096;
    properties->graphicsProperties.maxSwapchainImageHeight = 4096;
    // The smallest number of layers that OpenXR allows a runtime to support.
    properties->graphicsProperties.maxLayerCount = XR_MIN_COMPOSITION_LAYERS_SUPPORTED;
    properties->trackingProperties.orientationTracking = XR_TRUE;
    properties->trackingProperties.positionTracking = XR_TRUE;
    return XR_SUCCESS;
}

XrResult EnumerateEnvironmentBlendModes(XrInstance handle, XrSystemId systemId, XrViewConfigurationType type,
                                        uint32_t capacity, uint32_t* count, XrEnvironmentBlendMode* modes)
{
    const char* call = "xrEnumerateEnvironmentBlendModes";
    XrResult result;
    Instance* instance = FindInstanceOfSystem(handle, systemId, call, result);
    if (!instance)
    {
        return result;
    }
    // Reuses `result`, so the failure already logged by the check is passed on unchanged. The
    // count stays unwritten in that case.
    if ((result = CheckViewConfiguration(*instance, type, call)) != XR_SUCCESS)
    {
        return result;
    }
    // Opaque is the only mode, whichever configuration is offered.
    return TwoCall(call, capacity, count, modes, 1,
                   [](XrEnvironmentBlendMode& mode, uint32_t)
                   {
                       mode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
                       return XR_SUCCESS;
                   });
}

XrResult EnumerateViewConfigurations(XrInstance handle, XrSystemId systemId, uint32_t capacity,
                                     uint32_t* count, XrViewConfigurationType* types)
{
    const char* call = "xrEnumerateViewConfigurations";
    XrResult result;
    Instance* instance = FindInstanceOfSystem(handle, systemId, call, result);
    if (!instance)
    {
        return result;
    }
    XrViewConfigurationType offered = OfferedViewConfiguration(*instance);
    // One item, because an instance offers a single configuration and never both.
    return TwoCall(call, capacity, count, types, 1,
                   [offered](XrViewConfigurationType& type, uint32_t)
                   {
                       type = offered;
                       return XR_SUCCESS;
                   });
}

XrResult GetViewConfigurationProperties(XrInstance handle, XrSystemId systemId, XrViewConfigurationType type,
                                        XrViewConfigurationProperties* properties)
{
    const char* call = "xrGetViewConfigurationProperties";
    XrResult result;
    Instance* instance = FindInstanceOfSystem(handle, systemId, call, result);
    if (!instance)
    {
        return result;
    }
    if (!properties || properties->type != XR_TYPE_VIEW_CONFIGURATION_PROPERTIES)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped properties");
    }
    // After this check `type` equals the offered configuration, so it can be echoed back below as
    // the answer.
    if ((result = CheckViewConfiguration(*instance, type, call)) != XR_SUCCESS)
    {
        return result;
    }
    properties->viewConfigurationType = type;
    properties->fovMutable = XR_FALSE;
    return XR_SUCCESS;
}

XrResult EnumerateViewConfigurationViews(XrInstance handle, XrSystemId systemId, XrViewConfigurationType type,
                                         uint32_t capacity, uint32_t* count, XrViewConfigurationView* views)
{
    const char* call = "xrEnumerateViewConfigurationViews";
    XrResult result;
    Instance* instance = FindInstanceOfSystem(handle, systemId, call, result);
    if (!instance)
    {
        return result;
    }
    if ((result = CheckViewConfiguration(*instance, type, call)) != XR_SUCCESS)
    {
        return result;
    }
    const std::vector<ViewSetup>& setups = instance->script.views;
    // Depends on the type alone, which the check above has tied to the script's stereo flag. The
    // script's `views` must hold at least this many entries, since the lambda indexes it without a
    // bounds check.
    uint32_t viewCount = type == kStereo ? 2 : 1;
    return TwoCall(call, capacity, count, views, viewCount,
                   [&](XrViewConfigurationView& view, uint32_t i)
                   {
                       // If the second view is untyped, the first has already been filled when the
                       // call fails.
                       if (view.type != XR_TYPE_VIEW_CONFIGURATION_VIEW)
                       {
                           return Fail(XR_ERROR_VALIDATION_FAILURE, call, "element %u is not typed", i);
                       }
                       // The recommended size is set per view, so the two eyes of a stereo script
                       // may differ; the limits and sample counts below are the same for both.
                       view.recommendedImageRectWidth = setups[i].width;
                       view.recommendedImageRectHeight = setups[i].height;
                       view.maxImageRectWidth = 4096;
                       view.maxImageRectHeight = 4096;
                       view.recommendedSwapchainSampleCount = 1;
                       view.maxSwapchainSampleCount = 1;
                       return XR_SUCCESS;
                   });
}

XrResult GetOpenGLGraphicsRequirementsKHR(XrInstance handle, XrSystemId systemId,
                                          XrGraphicsRequirementsOpenGLKHR* requirements)
{
    const char* call = "xrGetOpenGLGraphicsRequirementsKHR";
    XrResult result;
    Instance* instance = FindInstanceOfSystem(handle, systemId, call, result);
    if (!instance)
    {
        return result;
    }
    if (!requirements || requirements->type != XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped requirements");
    }
    requirements->minApiVersionSupported = instance->script.glMinVersion;
    requirements->maxApiVersionSupported = instance->script.glMaxVersion;
    // Set only once the call has succeeded, so a refused query does not count. OpenXR requires an
    // application to make this query before it creates a session, and this flag is the instance's
    // record of it.
    instance->graphicsRequirementsQueried = true;
    return XR_SUCCESS;
}
} // namespace xrsim
