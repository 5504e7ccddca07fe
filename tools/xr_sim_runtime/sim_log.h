// Failure log of the simulated OpenXR runtime: every refused call says which call and why, on stderr or
// in the file named by TRIVELMONT_XR_SIM_LOG, so that a failing test shows the reason.
#pragma once

#include <openxr/openxr.h>

namespace xrsim
{
// One line, printf-style, prefixed with "[xr_sim] ".
void LogLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Logs "<call> -> <result name>: <why>" and returns the result, for `return Fail(...)`.
XrResult Fail(XrResult result, const char* call, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The result's enumerant name, or "XR_UNKNOWN_SUCCESS_<n>" / "XR_UNKNOWN_FAILURE_<n>".
const char* ResultName(XrResult result, char (&buffer)[XR_MAX_RESULT_STRING_SIZE]);
} // namespace xrsim
