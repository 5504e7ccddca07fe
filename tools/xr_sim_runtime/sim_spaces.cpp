// Reference spaces, action spaces and view locations of the simulated runtime. Every pose is first
// expressed in the STAGE space (where the script gives the head and the controllers) and then made
// relative to the base space asked for.
#include "sim_api.h"
#include "sim_log.h"
#include "sim_objects.h"

#include <algorithm>
#include <cmath>

namespace xrsim
{
namespace
{
// Works out where spaces and eyes are at a given time. SpacePoseInStage turns a space and a time
// into a STAGE pose from the script's input for that frame, and LocateSpace and LocateViews
// multiply it by the inverse of the base's pose. The create calls store a space in its session's
// list with the app's offset pose, already normalized, and DestroySpace takes it out again. Poses
// are not cached, so each locate call computes them afresh. Compose(a, b) reads b in the frame of
// a, so the order of its arguments matters.
Pose Compose(const Pose& a, const Pose& b)
{
    // With a at (1, 0, 0) turned 90 degrees about y and b at (0, 0, -1), the turn takes b to (-1,
    // 0, 0) and the sum is (0, 0, 0).
    return {a.orientation * b.orientation, a.position + a.orientation * b.position};
}

Pose Inverse(const Pose& p)
{
    // The conjugate is the inverse only for a unit quaternion. FromXr ensures that for poses from
    // the app; poses from the script have to be unit already.
    glm::quat inverse = glm::conjugate(p.orientation);
    return {inverse, -(inverse * p.position)};
}

XrPosef ToXr(const Pose& p)
{
    // OpenXR puts the scalar w last, while the glm constructor used in FromXr takes it first.
    return {{p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w},
            {p.position.x, p.position.y, p.position.z}};
}

// Accepts a quaternion whose length is within 0.01 of 1 and rescales it. An all-zero one has
// length 0 and is refused, with out left untouched.
bool FromXr(const XrPosef& pose, Pose& out)
{
    const XrQuaternionf& q = pose.orientation;
    float norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (std::fabs(norm - 1.0f) > 0.01f)
    {
        return false;
    }
    // A length of 0.995 passes the test, so the division is needed to keep small errors out of
    // later products and out of Inverse.
    out.orientation = glm::quat(q.w, q.x, q.y, q.z) / norm;
    out.position = {pose.position.x, pose.position.y, pose.position.z};
    return true;
}

// LocateSpace reports either this full set or 0; there is no state in which a pose is valid but
// not tracked.
constexpr XrSpaceLocationFlags kAllLocationFlags =
    XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
    XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;

// XR_EXT_local_floor is newer than the OpenXR headers this builds with.
constexpr XrReferenceSpaceType kLocalFloor = static_cast<XrReferenceSpaceType>(1000426000);

bool LocalFloorEnabled(const Session& session)
{
    const auto& enabled = session.instance->enabledExtensions;
    return std::find(enabled.begin(), enabled.end(), "XR_EXT_local_floor") != enabled.end();
}

// Has to agree with the list built in EnumerateReferenceSpaces. A type added here also needs a
// case in SpacePoseInStage, whose default would place it at the STAGE origin.
bool ReferenceSpaceOffered(const Session& session, XrReferenceSpaceType type)
{
    return type == XR_REFERENCE_SPACE_TYPE_VIEW || type == XR_REFERENCE_SPACE_TYPE_LOCAL ||
           (type == XR_REFERENCE_SPACE_TYPE_STAGE && session.instance->script.stage) ||
           (type == kLocalFloor && LocalFloorEnabled(session));
}

// The head pose for a time and the eye offsets along its x axis.
Pose EyeInStage(const FrameInput& input, float ipd, uint32_t eye, uint32_t eyeCount)
{
    // With a single view the offset stays at the default, so the view sits at the head itself.
    Pose offset;
    if (eyeCount == 2)
    {
        // An ipd of 0.064 puts eye 0 at x = -0.032 and eye 1 at x = +0.032.
        offset.position.x = (eye == 0 ? -0.5f : 0.5f) * ipd;
    }
    // The offset is the right-hand operand, so it turns with the head instead of following the
    // STAGE x axis.
    return Compose(input.head, offset);
}
} // namespace

// Returns false, leaving out unwritten, when the space has no pose at that time: an untracked head
// for VIEW, or an action without an active pose source. Callers check the time beforehand.
bool SpacePoseInStage(const Space& space, XrTime time, Pose& out)
{
    const Script& script = space.session->instance->script;
    // Input is chosen by the time asked for, so two spaces located with one time are read from the
    // same frame.
    FrameInput input = script.InputAt(FrameAtTime(time));
    Pose origin;
    if (!space.isAction)
    {
        switch (static_cast<int>(space.referenceType)) // LOCAL_FLOOR is not in the enumeration
        {
        case XR_REFERENCE_SPACE_TYPE_VIEW:
            if (!input.headTracked)
            {
                return false;
            }
            origin = input.head;
            break;
        case XR_REFERENCE_SPACE_TYPE_LOCAL:
            // This origin comes from the script as a whole and does not vary with the frame.
            origin = script.localInStage;
            break;
        case kLocalFloor:
            // LOCAL lowered to the floor (the STAGE floor, y = 0).
            origin = script.localInStage;
            // Only the height changes: LOCAL at (1, 1.6, 2) gives (1, 0, 2) with the same
            // orientation.
            origin.position.y = 0.0f;
            break;
        default:
            break; // STAGE is the identity
        }
        out = Compose(origin, space.poseInSpace);
        return true;
    }
    const Action* action = space.action;
    // The action's state is looked up without the time, so an inactive action yields no pose even
    // if the script has the hand active in that frame.
    if (!action || !StateFor(*action, space.subactionPath).active)
    {
        return false;
    }
    // The first usable binding wins. With both hands bound, no subaction path and the left hand
    // listed first but inactive, the right hand supplies the pose.
    for (size_t i = 0; i < action->bound.size(); ++i)
    {
        const BoundSource& bound = action->bound[i];
        const HandInput& hand = bound.hand == Hand::Left ? input.left : input.right;
        std::string handPath = bound.hand == Hand::Left ? "/user/hand/left" : "/user/hand/right";
        // A null subaction path accepts either hand; otherwise bindings of the other hand are
        // passed over.
        if (space.subactionPath != XR_NULL_PATH &&
            PathString(*space.session->instance, space.subactionPath) != handPath)
        {
            continue;
        }
        // Skipping instead of failing gives later bindings a chance.
        if (bound.kind != SourceKind::Pose || !hand.active)
        {
            continue;
        }
        origin = bound.source == Source::GripPose ? hand.grip : hand.aim;
        out = Compose(origin, space.poseInSpace);
        return true;
    }
    return false;
}

// The vector is complete before TwoCall runs, so the count and the elements come from the same
// list. A script with a stage and no local floor extension gives VIEW, LOCAL and STAGE.
XrResult EnumerateReferenceSpaces(XrSession handle, uint32_t capacity, uint32_t* count,
                                  XrReferenceSpaceType* spaces)
{
    const char* call = "xrEnumerateReferenceSpaces";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    std::vector<XrReferenceSpaceType> offered = {XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL};
    if (LocalFloorEnabled(*session))
    {
        offered.push_back(kLocalFloor);
    }
    if (session->instance->script.stage)
    {
        offered.push_back(XR_REFERENCE_SPACE_TYPE_STAGE);
    }
    return TwoCall(call, capacity, count, spaces, static_cast<uint32_t>(offered.size()),
                   [&](XrReferenceSpaceType& type, uint32_t i)
                   {
                       type = offered[i];
                       return XR_SUCCESS;
                   });
}

XrResult CreateReferenceSpace(XrSession handle, const XrReferenceSpaceCreateInfo* info, XrSpace* out)
{
    const char* call = "xrCreateReferenceSpace";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || !out || info->type != XR_TYPE_REFERENCE_SPACE_CREATE_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped create info");
    }
    if (!ReferenceSpaceOffered(*session, info->referenceSpaceType))
    {
        return Fail(XR_ERROR_REFERENCE_SPACE_UNSUPPORTED, call, "reference space type %d is not offered",
                    info->referenceSpaceType);
    }
    auto space = std::make_unique<Space>();
    // A refused pose frees the new space on return; it has not been added to the session and no
    // handle has been written.
    if (!FromXr(info->poseInReferenceSpace, space->poseInSpace))
    {
        return Fail(XR_ERROR_POSE_INVALID, call, "the pose's orientation is not a unit quaternion");
    }
    space->session = session;
    space->referenceType = info->referenceSpaceType;
    AddObject(session->spaces, std::move(space), out);
    return XR_SUCCESS;
}

XrResult GetReferenceSpaceBoundsRect(XrSession handle, XrReferenceSpaceType type, XrExtent2Df* bounds)
{
    const char* call = "xrGetReferenceSpaceBoundsRect";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!bounds)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "null bounds");
    }
    // Tested before the bounds, so STAGE is an error, not merely without bounds, when the script
    // has no stage.
    if (!ReferenceSpaceOffered(*session, type))
    {
        return Fail(XR_ERROR_REFERENCE_SPACE_UNSUPPORTED, call, "reference space type %d is not offered",
                    type);
    }
    // Only STAGE has a play area, 4 by 3 metres. The other offered types get a zero extent and
    // XR_SPACE_BOUNDS_UNAVAILABLE, which OpenXR counts as a success code.
    if (type == XR_REFERENCE_SPACE_TYPE_STAGE)
    {
        *bounds = {4.0f, 3.0f};
        return XR_SUCCESS;
    }
    *bounds = {0.0f, 0.0f};
    return XR_SPACE_BOUNDS_UNAVAILABLE;
}

XrResult CreateActionSpace(XrSession handle, const XrActionSpaceCreateInfo* info, XrSpace* out)
{
    const char* call = "xrCreateActionSpace";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || !out || info->type != XR_TYPE_ACTION_SPACE_CREATE_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped create info");
    }
    Action* action = FindActionOfType(info->action, XR_ACTION_TYPE_POSE_INPUT, "a pose action", call, result);
    if (!action)
    {
        return result;
    }
    // SpacePoseInStage filters bindings by this path, so it must be one the action was declared
    // with.
    if ((result = CheckSubactionDeclared(*action, info->subactionPath, call)) != XR_SUCCESS)
    {
        return result;
    }
    auto space = std::make_unique<Space>();
    if (!FromXr(info->poseInActionSpace, space->poseInSpace))
    {
        return Fail(XR_ERROR_POSE_INVALID, call, "the pose's orientation is not a unit quaternion");
    }
    space->session = session;
    space->isAction = true;
    // The space refers to the action without owning it; SpacePoseInStage tests this pointer for
    // null.
    space->action = action;
    space->subactionPath = info->subactionPath;
    AddObject(session->spaces, std::move(space), out);
    return XR_SUCCESS;
}

XrResult DestroySpace(XrSpace handle)
{
    Space* space = Lookup<Space>(handle);
    if (!space)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, "xrDestroySpace", "unknown space");
    }
    // The session's list owns the space, so the handle is withdrawn while the object still exists.
    Unregister(space);
    EraseObject(space->session->spaces, space);
    return XR_SUCCESS;
}

// A space that cannot be located is still XR_SUCCESS; the app learns of it from locationFlags
// being 0.
XrResult LocateSpace(XrSpace spaceHandle, XrSpace baseHandle, XrTime time, XrSpaceLocation* location)
{
    const char* call = "xrLocateSpace";
    Space* space = Lookup<Space>(spaceHandle);
    Space* base = Lookup<Space>(baseHandle);
    if (!space || !base)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, call, "unknown space or base space");
    }
    if (space->session != base->session)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "the two spaces belong to different sessions");
    }
    if (!location || location->type != XR_TYPE_SPACE_LOCATION)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped location");
    }
    if (time <= 0)
    {
        return Fail(XR_ERROR_TIME_INVALID, call, "time %lld", (long long)time);
    }
    // Runs before the poses are computed, so a chained velocity is filled in on both outcomes.
    // Structures of other types are stepped over.
    for (auto* item = static_cast<XrBaseOutStructure*>(location->next); item; item = item->next)
    {
        if (item->type == XR_TYPE_SPACE_VELOCITY)
        {
            auto* velocity = reinterpret_cast<XrSpaceVelocity*>(item);
            velocity->velocityFlags = 0; // the simulation reports no velocities
            velocity->linearVelocity = {0.0f, 0.0f, 0.0f};
            velocity->angularVelocity = {0.0f, 0.0f, 0.0f};
        }
    }
    Pose spacePose, basePose;
    // One missing pose is enough to make the relative pose meaningless, so both are required.
    if (!SpacePoseInStage(*space, time, spacePose) || !SpacePoseInStage(*base, time, basePose))
    {
        location->locationFlags = 0;
        location->pose = ToXr(Pose{});
        return XR_SUCCESS;
    }
    location->locationFlags = kAllLocationFlags;
    // With unrotated poses, a base at (0, 1.6, 0) and a space at (0, 1.5, -1) give (0, -0.1, -1).
    location->pose = ToXr(Compose(Inverse(basePose), spacePose));
    return XR_SUCCESS;
}

XrResult LocateViews(XrSession handle, const XrViewLocateInfo* info, XrViewState* state, uint32_t capacity,
                     uint32_t* count, XrView* views)
{
    const char* call = "xrLocateViews";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || info->type != XR_TYPE_VIEW_LOCATE_INFO || !state || state->type != XR_TYPE_VIEW_STATE)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped locate info or view state");
    }
    const Script& script = session->instance->script;
    if ((result = CheckViewConfiguration(*session->instance, info->viewConfigurationType, call)) !=
        XR_SUCCESS)
    {
        return result;
    }
    Space* base = Lookup<Space>(info->space);
    // A live space of another session is reported as an invalid handle here, whereas LocateSpace
    // calls it a validation failure.
    if (!base || base->session != session)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, call, "unknown base space");
    }
    if (info->displayTime <= 0)
    {
        return Fail(XR_ERROR_TIME_INVALID, call, "time %lld", (long long)info->displayTime);
    }
    FrameInput input = script.InputAt(FrameAtTime(info->displayTime));
    Pose basePose;
    // The eyes are derived from the head, so head tracking is needed whatever the base is.
    // basePose is set only when this is true, and the lambda below reads it only then.
    bool tracked = input.headTracked && SpacePoseInStage(*base, info->displayTime, basePose);
    uint32_t viewCount = script.stereo ? 2 : 1;
    result = TwoCall(call, capacity, count, views, viewCount,
                     [&](XrView& view, uint32_t i)
                     {
                         if (view.type != XR_TYPE_VIEW)
                         {
                             return Fail(XR_ERROR_VALIDATION_FAILURE, call, "view %u is not typed", i);
                         }
                         // The field of view is filled in even without tracking; only the pose
                         // falls back to identity.
                         const Fov& fov = script.views[i].fov;
                         view.fov = {fov.left, fov.right, fov.up, fov.down};
                         view.pose = ToXr(
                             tracked ? Compose(Inverse(basePose), EyeInStage(input, script.ipd, i, viewCount))
                                     : Pose{});
                         return XR_SUCCESS;
                     });
    // After a failure the caller's flags are left as they were.
    if (result == XR_SUCCESS)
    {
        state->viewStateFlags =
            tracked ? (XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                       XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT)
                    : 0;
    }
    return result;
}
} // namespace xrsim
