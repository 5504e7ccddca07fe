// The pieces every part of XrBuddy uses.
#include "xr/xr_common.h"

#include <cstring>

#include "app/log.h"

// Supplies the helpers the rest of XrBuddy shares: a result check that logs failures and returns a
// bool the caller can act on, a search of the offered extensions by exact name, and a version log
// line. It keeps no state beyond two constants.
const XrPosef IDENTITY_POSE = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};

const char* const LOCAL_FLOOR_EXTENSION = "XR_EXT_local_floor";

bool ReportXrResult(XrInstance instance, XrResult result, const char* text)
{
    // Passes every non-negative code, not just XR_SUCCESS. A caller to whom the difference matters
    // compares the result itself, as LocateViews does.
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

bool ExtensionOffered(const std::vector<XrExtensionProperties>& extensionList, const char* name)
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

void LogVersionLine(const char* fmt, XrVersion version)
{
    Log::Debug(fmt, (int)XR_VERSION_MAJOR(version), (int)XR_VERSION_MINOR(version),
               (int)XR_VERSION_PATCH(version));
}
