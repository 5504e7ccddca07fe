// The simulated runtime's objects behind the OpenXR handles, the handle registry that tells a live
// handle from a stale or foreign one, and the simulated clock.
#pragma once

#include "sim_profiles.h"
#include "sim_script.h"

#include <openxr/openxr.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace xrsim
{
struct Instance;
struct Session;
struct ActionSet;

struct ActionState
{
    SourceValue value;
    bool active = false;
    bool changed = false;
    XrTime lastChangeTime = 0;
};

struct Action
{
    ActionSet* set = nullptr;
    std::string name;
    std::string localizedName;
    XrActionType type = XR_ACTION_TYPE_BOOLEAN_INPUT;
    std::vector<XrPath> subactionPaths;
    // Bindings of the scripted controllers' profile, resolved when the set is attached.
    std::vector<BoundSource> bound;
    std::vector<XrPath> boundPaths;
    // State of the last sync: [0] both hands, [1] left hand only, [2] right hand only.
    ActionState states[3];
};

struct ActionSet
{
    Instance* instance = nullptr;
    std::string name;
    std::string localizedName;
    uint32_t priority = 0;
    std::vector<std::unique_ptr<Action>> actions;
    bool attached = false;
};

struct Space
{
    Session* session = nullptr;
    bool isAction = false;
    XrReferenceSpaceType referenceType = XR_REFERENCE_SPACE_TYPE_STAGE;
    Action* action = nullptr; // null once the action is destroyed
    XrPath subactionPath = XR_NULL_PATH;
    Pose poseInSpace;
};

struct AcquiredImage
{
    uint32_t index;
    bool waited;
};

struct Swapchain
{
    Session* session = nullptr;
    XrSwapchainCreateInfo info{};
    std::vector<uint32_t> textures; // GL texture names, one per image
    uint32_t nextIndex = 0;
    std::deque<AcquiredImage> acquired; // oldest first
    int64_t lastReleased = -1;          // the image a layer shows
    bool staticImageUsed = false;
};

struct Session
{
    Instance* instance = nullptr;
    void* glxContext = nullptr;
    XrSessionState delivered = XR_SESSION_STATE_UNKNOWN; // last state the app has polled
    XrSessionState queued = XR_SESSION_STATE_UNKNOWN;    // state after every queued event
    bool running = false;
    bool exitRequested = false;
    int64_t waitedFrame = -1; // index of the frame of the last xrWaitFrame
    bool waitPending = false; // an xrWaitFrame not yet followed by xrBeginFrame
    bool frameBegun = false;  // an xrBeginFrame not yet followed by xrEndFrame
    int64_t begunFrame = -1;
    int64_t framesEnded = 0;
    size_t nextTimelineStep = 0;
    XrSessionState resumeState = XR_SESSION_STATE_SYNCHRONIZED;
    XrColorSpaceFB colorSpace = XR_COLOR_SPACE_REC2020_FB;
    std::vector<std::unique_ptr<Space>> spaces;
    std::vector<std::unique_ptr<Swapchain>> swapchains;
    std::vector<ActionSet*> attachedSets;
    bool actionsSynced = false;
};

struct Instance
{
    Script script;
    std::vector<std::string> enabledExtensions;
    bool openglEnabled = false;
    bool colorSpaceEnabled = false;
    bool graphicsRequirementsQueried = false;
    std::vector<std::string> pathStrings; // XrPath n is pathStrings[n - 1]
    std::map<std::string, XrPath> pathByString;
    std::deque<XrEventDataBuffer> events;
    std::unique_ptr<Session> session;
    std::vector<std::unique_ptr<ActionSet>> actionSets;
    std::map<XrPath, std::vector<XrActionSuggestedBinding>> suggestedBindings; // by profile path
    bool bindingsFrozen = false; // after the first attach no suggestion is taken
};

constexpr XrSystemId kSystemId = 0x51'4d'00'01;
constexpr XrTime kFirstFrameTime = 1'000'000'000;
constexpr XrDuration kFramePeriod = 11'111'111; // 90 Hz

inline XrTime FrameTime(int64_t frame)
{
    return kFirstFrameTime + (frame + 1) * kFramePeriod;
}

// The frame whose predicted display time is nearest to `time` (0 before the first).
inline int64_t FrameAtTime(XrTime time)
{
    int64_t frame = (time - kFirstFrameTime + kFramePeriod / 2) / kFramePeriod - 1;
    return std::max<int64_t>(frame, 0);
}

// Live handles by type, so that a destroyed or made-up handle is answered with XR_ERROR_HANDLE_INVALID.
template <typename T> std::set<const void*>& LiveHandles()
{
    static std::set<const void*> live;
    return live;
}

template <typename T> void Register(T* object)
{
    LiveHandles<T>().insert(object);
}

template <typename T> void Unregister(T* object)
{
    LiveHandles<T>().erase(object);
}

template <typename T, typename Handle> T* Lookup(Handle handle)
{
    const void* key = reinterpret_cast<const void*>(handle);
    return LiveHandles<T>().count(key) ? static_cast<T*>(const_cast<void*>(key)) : nullptr;
}

template <typename Handle, typename T> Handle ToHandle(T* object)
{
    return reinterpret_cast<Handle>(object);
}

// Registers a new object, hands out its handle and gives the object to the list of its owner.
template <typename Handle, typename T>
void AddObject(std::vector<std::unique_ptr<T>>& owner, std::unique_ptr<T> object, Handle* out)
{
    Register(object.get());
    *out = ToHandle<Handle>(object.get());
    owner.push_back(std::move(object));
}

// Deletes an object held by the list of its owner (whose handle has been unregistered).
template <typename T> void EraseObject(std::vector<std::unique_ptr<T>>& owner, const T* object)
{
    owner.erase(
        std::find_if(owner.begin(), owner.end(), [object](const auto& o) { return o.get() == object; }));
}

// The live session behind a handle; null, with the logged XR_ERROR_HANDLE_INVALID in `result`, for any
// other handle.
Session* FindSession(XrSession handle, const char* call, XrResult& result);
// XR_SUCCESS for the view configuration the scripted headset offers (stereo or mono); otherwise logs and
// returns XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED.
XrResult CheckViewConfiguration(const Instance& instance, XrViewConfigurationType type, const char* call);
// Queues a session state change for xrPollEvent.
void QueueSessionState(Session& session, XrSessionState state);
// The path's string, or "" for an unknown path.
std::string PathString(const Instance& instance, XrPath path);
XrPath InternPath(Instance& instance, const std::string& text);
// Pose of a space in the stage at a time; false when it is not tracked then.
bool SpacePoseInStage(const Space& space, XrTime time, Pose& out);
// The live action behind a handle when it is of `type` (`typeName` words the type for the log, as in "a pose
// action"); null, with the logged failure in `result`, otherwise.
Action* FindActionOfType(XrAction handle, XrActionType type, const char* typeName, const char* call,
                         XrResult& result);
// XR_SUCCESS for XR_NULL_PATH or a subaction path the action was created with; otherwise logs and returns
// XR_ERROR_PATH_UNSUPPORTED.
XrResult CheckSubactionDeclared(const Action& action, XrPath subactionPath, const char* call);
// The state slot of an action for a subaction path (XR_NULL_PATH for both hands).
const ActionState& StateFor(const Action& action, XrPath subactionPath);
// Reads the scripted input of the frame into every action of the session's attached sets.
void UpdateActionStates(Session& session, const std::vector<ActionSet*>& activeSets, XrTime time);
// Releases everything of a session: spaces, swapchains (with their GL textures) and attachments.
void DestroySessionObjects(Session& session);
// The GL side of the frame: writes the captured eye images of a frame.
void CaptureLayerImages(Session& session, const XrCompositionLayerProjection& layer, int64_t frame);
} // namespace xrsim
