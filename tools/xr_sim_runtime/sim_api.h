// Every OpenXR entry point the simulated runtime implements, under its own names in namespace xrsim
// (so that no symbol clashes with the loader's); sim_runtime.cpp hands them out by their OpenXR names.
#pragma once

#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "sim_log.h"

namespace xrsim
{
// Instance, system and strings (sim_instance.cpp)
XrResult EnumerateApiLayerProperties(uint32_t capacity, uint32_t* count, XrApiLayerProperties* properties);
// A null or empty layerName asks for the runtime's own extensions; any other name is refused, as
// the runtime has no layers. The caller must set `type` on every element of `properties` before
// the filling call.
XrResult EnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity, uint32_t* count,
                                              XrExtensionProperties* properties);
// On success the caller holds the handle until DestroyInstance; on failure `*instance` is left as
// it was.
XrResult CreateInstance(const XrInstanceCreateInfo* info, XrInstance* instance);
// Also ends the instance's session and takes its action sets and actions out of the registry, so
// none of those handles may be used afterwards.
XrResult DestroyInstance(XrInstance instance);
XrResult GetInstanceProperties(XrInstance instance, XrInstanceProperties* properties);
// The array bound in the parameter is not enforced, since C++ passes a plain pointer: the caller
// must supply XR_MAX_RESULT_STRING_SIZE bytes. The same holds for the buffer of
// StructureTypeToString and its own constant.
XrResult ResultToString(XrInstance instance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]);
XrResult StructureTypeToString(XrInstance instance, XrStructureType value,
                               char buffer[XR_MAX_STRUCTURE_NAME_SIZE]);
// The same string gives the same path for as long as the instance lives. Path values are numbered
// per instance, so one must not be carried over to another instance.
XrResult StringToPath(XrInstance instance, const char* pathString, XrPath* path);
// The count includes the terminating null: "/user" reports 6, and a capacity of 5 is refused.
XrResult PathToString(XrInstance instance, XrPath path, uint32_t capacity, uint32_t* count, char* buffer);
// The id handed out here is what the calls below expect as `systemId`. They fail with
// XR_ERROR_SYSTEM_INVALID for any other id.
XrResult GetSystem(XrInstance instance, const XrSystemGetInfo* info, XrSystemId* systemId);
XrResult GetSystemProperties(XrInstance instance, XrSystemId systemId, XrSystemProperties* properties);
// `type` must be the one view configuration that EnumerateViewConfigurations reports; otherwise
// the call fails before the count is written.
XrResult EnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId systemId,
                                        XrViewConfigurationType type, uint32_t capacity, uint32_t* count,
                                        XrEnvironmentBlendMode* modes);
XrResult EnumerateViewConfigurations(XrInstance instance, XrSystemId systemId, uint32_t capacity,
                                     uint32_t* count, XrViewConfigurationType* types);
XrResult GetViewConfigurationProperties(XrInstance instance, XrSystemId systemId,
                                        XrViewConfigurationType type,
                                        XrViewConfigurationProperties* properties);
// Needs the offered `type`, and each element of `views` must have its `type` member set before the
// filling call.
XrResult EnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                         XrViewConfigurationType type, uint32_t capacity, uint32_t* count,
                                         XrViewConfigurationView* views);
// Besides filling the range of GL versions, a successful call marks the instance as queried, so it
// has a side effect that callers must not optimise away.
XrResult GetOpenGLGraphicsRequirementsKHR(XrInstance instance, XrSystemId systemId,
                                          XrGraphicsRequirementsOpenGLKHR* requirements);

// Session, events and frames (sim_session.cpp)
XrResult CreateSession(XrInstance instance, const XrSessionCreateInfo* info, XrSession* session);
// DestroyInstance calls this for a session that is still open, while the instance and its action
// sets are still registered.
XrResult DestroySession(XrSession session);
XrResult PollEvent(XrInstance instance, XrEventDataBuffer* event);
XrResult BeginSession(XrSession session, const XrSessionBeginInfo* info);
XrResult EndSession(XrSession session);
XrResult RequestExitSession(XrSession session);
XrResult WaitFrame(XrSession session, const XrFrameWaitInfo* info, XrFrameState* state);
XrResult BeginFrame(XrSession session, const XrFrameBeginInfo* info);
XrResult EndFrame(XrSession session, const XrFrameEndInfo* info);
XrResult EnumerateColorSpacesFB(XrSession session, uint32_t capacity, uint32_t* count,
                                XrColorSpaceFB* spaces);
XrResult SetColorSpaceFB(XrSession session, const XrColorSpaceFB colorSpace);

// Spaces and views (sim_spaces.cpp)
XrResult EnumerateReferenceSpaces(XrSession session, uint32_t capacity, uint32_t* count,
                                  XrReferenceSpaceType* spaces);
XrResult CreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space);
XrResult GetReferenceSpaceBoundsRect(XrSession session, XrReferenceSpaceType type, XrExtent2Df* bounds);
XrResult CreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* space);
XrResult DestroySpace(XrSpace space);
XrResult LocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location);
XrResult LocateViews(XrSession session, const XrViewLocateInfo* info, XrViewState* state, uint32_t capacity,
                     uint32_t* count, XrView* views);

// Swapchains (sim_swapchain.cpp)
XrResult EnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count, int64_t* formats);
XrResult CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain);
XrResult DestroySwapchain(XrSwapchain swapchain);
XrResult EnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                  XrSwapchainImageBaseHeader* images);
XrResult AcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* info,
                               uint32_t* index);
XrResult WaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo* info);
XrResult ReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* info);

// Actions (sim_actions.cpp)
XrResult CreateActionSet(XrInstance instance, const XrActionSetCreateInfo* info, XrActionSet* actionSet);
XrResult DestroyActionSet(XrActionSet actionSet);
XrResult CreateAction(XrActionSet actionSet, const XrActionCreateInfo* info, XrAction* action);
XrResult DestroyAction(XrAction action);
XrResult SuggestInteractionProfileBindings(XrInstance instance,
                                           const XrInteractionProfileSuggestedBinding* suggested);
XrResult AttachSessionActionSets(XrSession session, const XrSessionActionSetsAttachInfo* info);
XrResult GetCurrentInteractionProfile(XrSession session, XrPath topLevelUserPath,
                                      XrInteractionProfileState* profile);
XrResult GetActionStateBoolean(XrSession session, const XrActionStateGetInfo* info,
                               XrActionStateBoolean* state);
XrResult GetActionStateFloat(XrSession session, const XrActionStateGetInfo* info, XrActionStateFloat* state);
XrResult GetActionStateVector2f(XrSession session, const XrActionStateGetInfo* info,
                                XrActionStateVector2f* state);
XrResult GetActionStatePose(XrSession session, const XrActionStateGetInfo* info, XrActionStatePose* state);
XrResult SyncActions(XrSession session, const XrActionsSyncInfo* info);
XrResult EnumerateBoundSourcesForAction(XrSession session, const XrBoundSourcesForActionEnumerateInfo* info,
                                        uint32_t capacity, uint32_t* count, XrPath* sources);
XrResult GetInputSourceLocalizedName(XrSession session, const XrInputSourceLocalizedNameGetInfo* info,
                                     uint32_t capacity, uint32_t* count, char* buffer);
XrResult ApplyHapticFeedback(XrSession session, const XrHapticActionInfo* info,
                             const XrHapticBaseHeader* feedback);
XrResult StopHapticFeedback(XrSession session, const XrHapticActionInfo* info);
} // namespace xrsim

// Two-call idiom helper: writes the count, and the items when there is room. `fill(item, i)` returns
// XR_SUCCESS or the failure of a badly typed output element.
namespace xrsim
{
// Callers compute `available` first and pass a `fill` that writes one element. The items are
// written in index order, and `fill` runs before this returns, so it may capture the caller's
// locals by reference. It stays in the header because each caller instantiates it with its own
// element type and lambda.
template <typename T, typename Fill>
XrResult TwoCall(const char* call, uint32_t capacity, uint32_t* count, T* out, uint32_t available, Fill fill)
{
    // The count is required in both calls of the idiom, so this is checked before anything is
    // written.
    if (!count)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "the count output is null");
    }
    *count = available;
    // The sizing call ends here, ahead of the null check on `out`, because an application passes a
    // null array when it only asks for the count.
    if (capacity == 0)
    {
        return XR_SUCCESS;
    }
    // The count has been written by now, so the caller can allocate and retry: with 2 views and
    // capacity 1 it gets the error and a count of 2. Nothing is written to the array, not even the
    // items that would fit.
    if (capacity < available)
    {
        return Fail(XR_ERROR_SIZE_INSUFFICIENT, call, "capacity %u, %u needed", capacity, available);
    }
    // Reached only with a non-zero capacity, which promises an array. A null one is refused even
    // when `available` is 0.
    if (!out)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "the output array is null");
    }
    // Runs to `available`, not to `capacity`, so surplus elements at the end keep their contents.
    for (uint32_t i = 0; i < available; ++i)
    {
        // The first failing element stops the loop. Elements before it stay filled and the count
        // keeps the full number, so a caller must go by the result and not by the array.
        XrResult result = fill(out[i], i);
        if (result != XR_SUCCESS)
        {
            return result;
        }
    }
    return XR_SUCCESS;
}
} // namespace xrsim
