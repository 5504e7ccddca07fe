// The pieces every part of XrBuddy uses (xr/xr_instance.cpp, xr_session.cpp, xr_actions.cpp,
// xr_spaces.cpp, xr_swapchains.cpp, xr_frame_loop.cpp): the check of each call's result, the
// identity pose, the test for an offered extension and the debug line of a version.
// Needs: the OpenXR headers, app/log.h.
#pragma once

#include <vector>

#include <openxr/openxr.h>

// True for a successful result; else false after one Error naming the call, with the result's name
// when an instance exists to translate it.
bool ReportXrResult(XrInstance instance, XrResult result, const char* text);

extern const XrPosef IDENTITY_POSE;

// XR_EXT_local_floor is newer than some OpenXR headers.
extern const char* const LOCAL_FLOOR_EXTENSION;

bool ExtensionOffered(const std::vector<XrExtensionProperties>& extensionList, const char* name);

// A debug line of fmt with the version's major, minor and patch numbers (three %d).
void LogVersionLine(const char* fmt, XrVersion version);
