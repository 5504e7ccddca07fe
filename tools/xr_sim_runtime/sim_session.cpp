// Session lifecycle, event queue and frame loop of the simulated runtime. The session walks through the
// states a real runtime reports (IDLE, READY, then SYNCHRONIZED, VISIBLE, FOCUSED as the script's timeline
// asks, STOPPING, IDLE, EXITING), and the frame calls are checked for the order a real compositor needs.
#include "sim_api.h"
#include "sim_glx.h"
#include "sim_log.h"
#include "sim_objects.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>

namespace xrsim
{
namespace
{
// Orders the states a running session can move between, one step at a time. The -1 for IDLE,
// STOPPING and the rest tells `WalkTowards` that there is no path from there.
int RunningRank(XrSessionState state)
{
    switch (state)
    {
    case XR_SESSION_STATE_READY:
        return 0;
    case XR_SESSION_STATE_SYNCHRONIZED:
        return 1;
    case XR_SESSION_STATE_VISIBLE:
        return 2;
    case XR_SESSION_STATE_FOCUSED:
        return 3;
    default:
        return -1;
    }
}

// Indexed by the result of `RunningRank`, so the two must keep the same order.
const XrSessionState kRunningStates[] = {XR_SESSION_STATE_READY, XR_SESSION_STATE_SYNCHRONIZED,
                                         XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED};

// Queues the legal steps from the last queued state to `target` (a running state or STOPPING).
void WalkTowards(Session& session, XrSessionState target)
{
    // Once STOPPING is queued its rank is -1, so later timeline steps queue nothing until the
    // session has been ended and has become READY again.
    if (!session.running || RunningRank(session.queued) < 0)
    {
        return;
    }
    // STOPPING is entered from SYNCHRONIZED, rank 1, so the walk goes there first. From FOCUSED
    // this queues VISIBLE, SYNCHRONIZED and then STOPPING.
    int goal = target == XR_SESSION_STATE_STOPPING ? 1 : RunningRank(target);
    goal = std::max(goal, 1); // a session that has shown a frame is at least SYNCHRONIZED
    while (RunningRank(session.queued) != goal)
    {
        int rank = RunningRank(session.queued);
        // Moves one rank up or down. `QueueSessionState` updates `session.queued`, which is what
        // brings the loop to its end. From READY to FOCUSED the ranks go 0, 1, 2, 3 and three
        // events are queued.
        QueueSessionState(session, kRunningStates[rank < goal ? rank + 1 : rank - 1]);
    }
    if (target == XR_SESSION_STATE_STOPPING)
    {
        QueueSessionState(session, XR_SESSION_STATE_STOPPING);
    }
}

// Runs the script's timeline up to the frame just ended.
void AdvanceTimeline(Session& session, int64_t frame)
{
    const std::vector<StateStep>& timeline = session.instance->script.timeline;
    if (session.queued == XR_SESSION_STATE_READY)
    {
        // The first frame shown; a restarted session goes back to where the timeline had it.
        WalkTowards(session, session.resumeState);
    }
    // Catches up on all steps that are due, since several can share a frame and a discarded frame
    // never gets here. The index lives in the session and is not reset by `EndSession`, so a step
    // runs once even if the session is restarted.
    while (session.nextTimelineStep < timeline.size() && timeline[session.nextTimelineStep].frame <= frame)
    {
        XrSessionState target = timeline[session.nextTimelineStep].state;
        WalkTowards(session, target);
        // STOPPING is not remembered. A session that was FOCUSED when the timeline stopped it goes
        // back to FOCUSED after a restart, instead of stopping again at its first frame.
        if (target != XR_SESSION_STATE_STOPPING)
        {
            session.resumeState = target;
        }
        ++session.nextTimelineStep;
    }
}

// Returns the first problem found, as the `xrEndFrame` result for the whole frame. It changes
// nothing in the session, so a rejected layer leaves the frame open.
XrResult CheckProjectionLayer(Session& session, const XrCompositionLayerProjection& layer, const char* call)
{
    if (!Lookup<Space>(layer.space))
    {
        return Fail(XR_ERROR_HANDLE_INVALID, call, "projection layer space is not a live space");
    }
    // The layer must supply exactly one view per eye of the scripted headset: two in stereo, one
    // otherwise.
    if (layer.viewCount != (session.instance->script.stereo ? 2u : 1u) || !layer.views)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "projection layer has %u views, the headset has %u",
                    layer.viewCount, session.instance->script.stereo ? 2u : 1u);
    }
    for (uint32_t i = 0; i < layer.viewCount; ++i)
    {
        const XrCompositionLayerProjectionView& view = layer.views[i];
        if (view.type != XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW)
        {
            return Fail(XR_ERROR_VALIDATION_FAILURE, call, "projection view %u is not typed", i);
        }
        const XrQuaternionf& q = view.pose.orientation;
        float norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        // Uses the same 0.01 tolerance as the script's poses. A pose left zero-initialised has
        // length 0 and is caught here.
        if (std::fabs(norm - 1.0f) > 0.01f)
        {
            return Fail(XR_ERROR_POSE_INVALID, call, "projection view %u orientation has length %f", i, norm);
        }
        Swapchain* swapchain = Lookup<Swapchain>(view.subImage.swapchain);
        // A live swapchain is not enough; it must also have been created from the session that
        // ends the frame.
        if (!swapchain || swapchain->session != &session)
        {
            return Fail(XR_ERROR_HANDLE_INVALID, call, "projection view %u swapchain is not live", i);
        }
        // Negative means that no image has been released yet, so there is nothing to show.
        if (swapchain->lastReleased < 0)
        {
            return Fail(XR_ERROR_LAYER_INVALID, call, "projection view %u swapchain has no released image",
                        i);
        }
        // The application must release its image before `xrEndFrame`; one still acquired may still
        // be being drawn to.
        if (!swapchain->acquired.empty())
        {
            return Fail(XR_ERROR_LAYER_INVALID, call,
                        "projection view %u swapchain still has an acquired image", i);
        }
        const XrRect2Di& rect = view.subImage.imageRect;
        // The rectangle may touch the image's edge but not cross it: in an image 1024 wide, an
        // offset of 512 allows a width of 512 and not 513. An empty rectangle is refused as well.
        if (rect.offset.x < 0 || rect.offset.y < 0 || rect.extent.width <= 0 || rect.extent.height <= 0 ||
            rect.offset.x + rect.extent.width > static_cast<int32_t>(swapchain->info.width) ||
            rect.offset.y + rect.extent.height > static_cast<int32_t>(swapchain->info.height))
        {
            return Fail(XR_ERROR_SWAPCHAIN_RECT_INVALID, call,
                        "projection view %u rect (%d,%d %dx%d) outside %ux%u", i, rect.offset.x,
                        rect.offset.y, rect.extent.width, rect.extent.height, swapchain->info.width,
                        swapchain->info.height);
        }
        if (view.subImage.imageArrayIndex >= swapchain->info.arraySize)
        {
            return Fail(XR_ERROR_VALIDATION_FAILURE, call, "projection view %u array index %u of %u", i,
                        view.subImage.imageArrayIndex, swapchain->info.arraySize);
        }
    }
    return XR_SUCCESS;
}
} // namespace

// Shared first step of the calls that take a session. On failure it returns null and leaves the
// error in `result`, already reported through `Fail`, so a caller only has to return it.
Session* FindSession(XrSession handle, const char* call, XrResult& result)
{
    Session* session = Lookup<Session>(handle);
    result = session ? XR_SUCCESS : Fail(XR_ERROR_HANDLE_INVALID, call, "unknown session");
    return session;
}

// Appends the event and moves `queued`, the state the runtime has decided on. `delivered` changes
// only when the application fetches the event in `PollEvent`. Planning of further steps uses
// `queued`; checks on what the application may do use `delivered`.
void QueueSessionState(Session& session, XrSessionState state)
{
    XrEventDataSessionStateChanged event{};
    event.type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    event.session = ToHandle<XrSession>(&session);
    event.state = state;
    // Before the first `xrWaitFrame` there is no frame to take a time from, so the first frame's
    // time is used.
    event.time = session.waitedFrame >= 0 ? FrameTime(session.waitedFrame) : kFirstFrameTime;
    XrEventDataBuffer buffer{};
    // The queue holds generic buffers, so the typed event is copied into the start of one. Both
    // structures begin with the same `type` and `next` members, which is how a reader tells what
    // the buffer contains.
    std::memcpy(&buffer, &event, sizeof(event));
    session.instance->events.push_back(buffer);
    session.queued = state;
}

// Checks the handle, the arguments, the system and then the graphics setup, and creates the
// session only when all of them pass, so a failed call leaves the instance as it was. The
// application must have enabled the OpenGL extension, asked for the graphics requirements and made
// its GLX context current beforehand.
XrResult CreateSession(XrInstance instanceHandle, const XrSessionCreateInfo* info, XrSession* out)
{
    const char* call = "xrCreateSession";
    Instance* instance = Lookup<Instance>(instanceHandle);
    if (!instance)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, call, "unknown instance");
    }
    if (!info || !out || info->type != XR_TYPE_SESSION_CREATE_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped create info");
    }
    // A script with "head_mounted" set to false makes even the right system id fail, as if there
    // were no headset.
    if (info->systemId != kSystemId || !instance->script.headMounted)
    {
        return Fail(XR_ERROR_SYSTEM_INVALID, call, "unknown system id");
    }
    if (instance->session)
    {
        return Fail(XR_ERROR_LIMIT_REACHED, call, "the simulated headset runs one session at a time");
    }
    if (!instance->openglEnabled)
    {
        return Fail(XR_ERROR_GRAPHICS_DEVICE_INVALID, call, "XR_KHR_opengl_enable was not enabled");
    }
    if (!instance->graphicsRequirementsQueried)
    {
        return Fail(XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING, call,
                    "xrGetOpenGLGraphicsRequirementsKHR was not called");
    }
    GlBinding binding;
    if (!FindXlibBinding(info->next, binding))
    {
        return Fail(XR_ERROR_GRAPHICS_DEVICE_INVALID, call, "no XrGraphicsBindingOpenGLXlibKHR in the chain");
    }
    if (!binding.xDisplay || !binding.glxContext)
    {
        return Fail(XR_ERROR_GRAPHICS_DEVICE_INVALID, call, "the Xlib binding has a null display or context");
    }
    // The version query below reads whichever context is current, so its answer would say nothing
    // about the binding's context if the two differed.
    if (binding.glxContext != CurrentGlxContext())
    {
        return Fail(XR_ERROR_GRAPHICS_DEVICE_INVALID, call,
                    "the binding's GLX context is not the current one");
    }
    // The query for the major version came with GL 3.0. An older context raises an error and
    // leaves the zeros in place, and 0.0 then fails the default minimum of 4.0.
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // The patch is 0 because GL reports none here. A minimum with a non-zero patch therefore
    // refuses a context of the same major and minor version.
    XrVersion current = XR_MAKE_VERSION(major, minor, 0);
    if (current < instance->script.glMinVersion)
    {
        return Fail(XR_ERROR_GRAPHICS_DEVICE_INVALID, call,
                    "the context is GL %d.%d, below the minimum %u.%u", major, minor,
                    XR_VERSION_MAJOR(instance->script.glMinVersion),
                    XR_VERSION_MINOR(instance->script.glMinVersion));
    }
    auto session = std::make_unique<Session>();
    session->instance = instance;
    session->glxContext = binding.glxContext;
    Register(session.get());
    // Both events are queued at once, so the application has to poll until it has received READY
    // before `xrBeginSession` succeeds.
    QueueSessionState(*session, XR_SESSION_STATE_IDLE);
    QueueSessionState(*session, XR_SESSION_STATE_READY);
    *out = ToHandle<XrSession>(session.get());
    // The instance owns the session from here on; the handle and the registry only refer to it.
    instance->session = std::move(session);
    return XR_SUCCESS;
}

// Allowed in any state, running or not. The session's objects go first, while the session itself
// still exists, and the memory is released last.
XrResult DestroySession(XrSession handle)
{
    XrResult result;
    Session* session = FindSession(handle, "xrDestroySession", result);
    if (!session)
    {
        return result;
    }
    DestroySessionObjects(*session);
    // Fetched now because the session is freed through this pointer at the end.
    Instance* instance = session->instance;
    // Events of a destroyed session are no longer delivered.
    auto& events = instance->events;
    events.erase(std::remove_if(
                     events.begin(), events.end(),
                     [handle](const XrEventDataBuffer& e)
                     {
                         // Only state changes of this session are dropped; other events stay in
                         // the queue in their order.
                         return e.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED &&
                                reinterpret_cast<const XrEventDataSessionStateChanged&>(e).session == handle;
                     }),
                 events.end());
    Unregister(session);
    instance->session.reset();
    return XR_SUCCESS;
}

// Hands out one event per call, oldest first, and is the only place where `delivered` moves on. An
// application that stops polling therefore stays in its old state, whatever has been queued.
XrResult PollEvent(XrInstance instanceHandle, XrEventDataBuffer* event)
{
    const char* call = "xrPollEvent";
    Instance* instance = Lookup<Instance>(instanceHandle);
    if (!instance)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, call, "unknown instance");
    }
    // The call overwrites the whole buffer, type included. An application that reuses the buffer
    // must set the type back before the next call or it ends up here.
    if (!event || event->type != XR_TYPE_EVENT_DATA_BUFFER)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped event buffer");
    }
    if (instance->events.empty())
    {
        return XR_EVENT_UNAVAILABLE;
    }
    *event = instance->events.front();
    instance->events.pop_front();
    if (event->type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED)
    {
        auto* changed = reinterpret_cast<const XrEventDataSessionStateChanged*>(event);
        // The session is looked up again by its handle instead of being assumed alive.
        if (Session* session = Lookup<Session>(changed->session))
        {
            session->delivered = changed->state;
        }
    }
    return XR_SUCCESS;
}

// Starts a run; from here on the frame calls are accepted. No state is queued yet: the session
// stays READY until its first frame ends and `AdvanceTimeline` moves it on.
XrResult BeginSession(XrSession handle, const XrSessionBeginInfo* info)
{
    const char* call = "xrBeginSession";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || info->type != XR_TYPE_SESSION_BEGIN_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped begin info");
    }
    if ((result = CheckViewConfiguration(*session->instance, info->primaryViewConfigurationType, call)) !=
        XR_SUCCESS)
    {
        return result;
    }
    if (session->running)
    {
        return Fail(XR_ERROR_SESSION_RUNNING, call, "the session is already running");
    }
    // Tests the delivered state, so READY must have been polled; having it in the queue is not
    // enough.
    if (session->delivered != XR_SESSION_STATE_READY)
    {
        return Fail(XR_ERROR_SESSION_NOT_READY, call, "the session is not READY (state %d)",
                    session->delivered);
    }
    session->running = true;
    session->exitRequested = false;
    return XR_SUCCESS;
}

// Closes a run and queues what follows: IDLE, then EXITING, READY or nothing more, depending on
// the script and on whether the application asked to leave. The application must have polled
// STOPPING first.
XrResult EndSession(XrSession handle)
{
    const char* call = "xrEndSession";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!session->running)
    {
        return Fail(XR_ERROR_SESSION_NOT_RUNNING, call, "the session is not running");
    }
    if (session->delivered != XR_SESSION_STATE_STOPPING)
    {
        return Fail(XR_ERROR_SESSION_NOT_STOPPING, call, "the session is not STOPPING (state %d)",
                    session->delivered);
    }
    session->running = false;
    // A frame left waited for or begun must not carry over into a restarted session, where the
    // first `xrWaitFrame` would fail because of it. The frame count is kept, so numbers and
    // display times go on rising across the restart.
    session->waitPending = false;
    session->frameBegun = false;
    QueueSessionState(*session, XR_SESSION_STATE_IDLE);
    const std::string& afterEnd = session->instance->script.afterEnd;
    // An exit the application requested takes priority over the script, even if "after_end" is
    // "ready".
    if (session->exitRequested || afterEnd == "exit")
    {
        QueueSessionState(*session, XR_SESSION_STATE_EXITING);
    }
    else if (afterEnd == "ready")
    {
        QueueSessionState(*session, XR_SESSION_STATE_READY);
    }
    return XR_SUCCESS;
}

// Only asks for the end: the session keeps running until the application has polled STOPPING and
// called `xrEndSession`, which reads the flag set here.
XrResult RequestExitSession(XrSession handle)
{
    const char* call = "xrRequestExitSession";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!session->running)
    {
        return Fail(XR_ERROR_SESSION_NOT_RUNNING, call, "the session is not running");
    }
    session->exitRequested = true;
    // The timeline may already have queued STOPPING, in which case the flag alone is enough to
    // turn the coming end into an exit.
    if (session->queued != XR_SESSION_STATE_STOPPING)
    {
        WalkTowards(*session, XR_SESSION_STATE_STOPPING);
    }
    return XR_SUCCESS;
}

// Opens the next frame and gives it its number, which also selects its script input and its
// display time. The call returns at once. `xrBeginFrame` must follow before the next wait, but the
// frame need not have been ended: frame 6 may be waited for while frame 5 is still being drawn.
XrResult WaitFrame(XrSession handle, const XrFrameWaitInfo* info, XrFrameState* state)
{
    const char* call = "xrWaitFrame";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if ((info && info->type != XR_TYPE_FRAME_WAIT_INFO) || !state || state->type != XR_TYPE_FRAME_STATE)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "untyped wait info or missing frame state");
    }
    if (!session->running)
    {
        return Fail(XR_ERROR_SESSION_NOT_RUNNING, call, "the session is not running");
    }
    if (session->waitPending)
    {
        // A real compositor would block here for ever: the previous wait has not been begun.
        return Fail(XR_ERROR_CALL_ORDER_INVALID, call, "frame %lld was waited for but never begun",
                    (long long)session->waitedFrame);
    }
    ++session->waitedFrame;
    session->waitPending = true;
    // Goes by the delivered state, so the application is told to render only after it has polled
    // VISIBLE or FOCUSED.
    bool visible =
        session->delivered == XR_SESSION_STATE_VISIBLE || session->delivered == XR_SESSION_STATE_FOCUSED;
    state->predictedDisplayTime = FrameTime(session->waitedFrame);
    state->predictedDisplayPeriod = kFramePeriod;
    // Both must agree: the script can switch rendering off for a visible session but cannot switch
    // it on for a hidden one.
    state->shouldRender = visible && session->instance->script.InputAt(session->waitedFrame).shouldRender;
    return XR_SUCCESS;
}

// Uses up the pending wait, so each begin needs its own `xrWaitFrame`.
XrResult BeginFrame(XrSession handle, const XrFrameBeginInfo* info)
{
    const char* call = "xrBeginFrame";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (info && info->type != XR_TYPE_FRAME_BEGIN_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "untyped begin info");
    }
    if (!session->running)
    {
        return Fail(XR_ERROR_SESSION_NOT_RUNNING, call, "the session is not running");
    }
    if (!session->waitPending)
    {
        return Fail(XR_ERROR_CALL_ORDER_INVALID, call, "no xrWaitFrame precedes this xrBeginFrame");
    }
    session->waitPending = false;
    // A frame begun earlier and never ended is given up in favour of the new one. That is reported
    // as XR_FRAME_DISCARDED, which is a success code, and the new frame is open all the same.
    bool discarded = session->frameBegun;
    session->frameBegun = true;
    // Kept apart from `waitedFrame`, which may already have moved on to the next frame by the time
    // this one is ended.
    session->begunFrame = session->waitedFrame;
    return discarded ? XR_FRAME_DISCARDED : XR_SUCCESS;
}

// Checks everything before it changes anything: after an error the frame is still begun, and the
// application can call again with corrected layers. Only a valid frame is captured, closed and
// counted, and only then does the timeline advance, so state changes are queued at frame ends.
XrResult EndFrame(XrSession handle, const XrFrameEndInfo* info)
{
    const char* call = "xrEndFrame";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || info->type != XR_TYPE_FRAME_END_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped end info");
    }
    if (!session->running)
    {
        return Fail(XR_ERROR_SESSION_NOT_RUNNING, call, "the session is not running");
    }
    if (!session->frameBegun)
    {
        return Fail(XR_ERROR_CALL_ORDER_INVALID, call, "no frame has been begun");
    }
    if (info->displayTime <= 0)
    {
        return Fail(XR_ERROR_TIME_INVALID, call, "display time %lld", (long long)info->displayTime);
    }
    if (info->environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE)
    {
        return Fail(XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED, call, "blend mode %d",
                    info->environmentBlendMode);
    }
    if (info->layerCount > XR_MIN_COMPOSITION_LAYERS_SUPPORTED)
    {
        return Fail(XR_ERROR_LAYER_LIMIT_EXCEEDED, call, "%u layers", info->layerCount);
    }
    // Ending a frame with no layers is allowed, and the list may then be null.
    if (info->layerCount > 0 && !info->layers)
    {
        return Fail(XR_ERROR_LAYER_INVALID, call, "null layer list");
    }
    for (uint32_t i = 0; i < info->layerCount; ++i)
    {
        const XrCompositionLayerBaseHeader* layer = info->layers[i];
        if (!layer)
        {
            return Fail(XR_ERROR_LAYER_INVALID, call, "layer %u is null", i);
        }
        if (layer->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION)
        {
            return Fail(XR_ERROR_LAYER_INVALID, call,
                        "layer %u has type %d; only projection layers are shown", i, layer->type);
        }
        // The type check above is what permits this cast from the common header to the projection
        // layer.
        result = CheckProjectionLayer(*session, *reinterpret_cast<const XrCompositionLayerProjection*>(layer),
                                      call);
        if (result != XR_SUCCESS)
        {
            return result;
        }
    }
    // A wrong display time is only logged, and the frame still counts. The comparison uses the
    // begun frame, since a later one may already have been waited for.
    if (info->displayTime != FrameTime(session->begunFrame))
    {
        LogLine("xrEndFrame: display time %lld is not frame %lld's predicted time %lld",
                (long long)info->displayTime, (long long)session->begunFrame,
                (long long)FrameTime(session->begunFrame));
    }
    int64_t frame = session->begunFrame;
    // Frames are captured by their number, not by how many have ended, so a number whose frame was
    // discarded yields no capture. All layers have passed their checks by now, so the casts below
    // hold.
    if (session->instance->script.captureFrames.count(frame))
    {
        for (uint32_t i = 0; i < info->layerCount; ++i)
        {
            CaptureLayerImages(
                *session, *reinterpret_cast<const XrCompositionLayerProjection*>(info->layers[i]), frame);
        }
    }
    session->frameBegun = false;
    ++session->framesEnded;
    // Comes after the frame is closed. With the default timeline, ending frame 0 takes the session
    // from READY to FOCUSED, and the application sees the steps at its next polls.
    AdvanceTimeline(*session, frame);
    return XR_SUCCESS;
}

XrResult EnumerateColorSpacesFB(XrSession handle, uint32_t capacity, uint32_t* count, XrColorSpaceFB* spaces)
{
    const char* call = "xrEnumerateColorSpacesFB";
    XrResult result;
    if (!FindSession(handle, call, result))
    {
        return result;
    }
    // Static, so that the lambda below can read it without a capture. The 2 passed to `TwoCall` is
    // this array's length, and `SetColorSpaceFB` accepts the same two values; all three have to
    // change together.
    static const XrColorSpaceFB kSpaces[] = {XR_COLOR_SPACE_REC2020_FB, XR_COLOR_SPACE_REC709_FB};
    return TwoCall(call, capacity, count, spaces, 2,
                   [](XrColorSpaceFB& space, uint32_t i)
                   {
                       space = kSpaces[i];
                       return XR_SUCCESS;
                   });
}

// Only stores the choice in the session, and may be called whether or not the session is running.
XrResult SetColorSpaceFB(XrSession handle, const XrColorSpaceFB colorSpace)
{
    const char* call = "xrSetColorSpaceFB";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (colorSpace != XR_COLOR_SPACE_REC2020_FB && colorSpace != XR_COLOR_SPACE_REC709_FB)
    {
        return Fail(XR_ERROR_COLOR_SPACE_UNSUPPORTED_FB, call, "color space %d", colorSpace);
    }
    session->colorSpace = colorSpace;
    return XR_SUCCESS;
}
} // namespace xrsim
