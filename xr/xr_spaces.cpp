// XrBuddy's reference spaces: the floor space every pose is reported in (STAGE, else LOCAL_FLOOR, else
// LOCAL lowered to a standing eye's floor) and the head's VIEW space, made once; and, every rendered
// frame, the location of the head and of each active pose action in the floor space.
// Needs: the OpenXR loader, app/log.h.
#include "xr/xr_buddy.h"

#include "app/log.h"
#include "xr/xr_common.h"

static const XrReferenceSpaceType LOCAL_FLOOR_SPACE = (XrReferenceSpaceType)1000426000;
// Without a floor from the runtime, LOCAL's origin (the head at start) is taken as a standing eye.
static const float STANDING_EYE_HEIGHT = 1.6f;

// Readies a location for xrLocateSpace, with the velocity chained behind it.
static void ChainSpaceVelocity(XrSpaceLocation& location, XrSpaceVelocity& velocity)
{
    location.type = XR_TYPE_SPACE_LOCATION;
    location.next = &velocity;
    velocity.type = XR_TYPE_SPACE_VELOCITY;
    velocity.next = nullptr;
}

static bool CreateReferenceSpace(XrInstance instance, XrSession session, XrReferenceSpaceType type,
                                 const XrPosef& pose, XrSpace& space)
{
    XrReferenceSpaceCreateInfo createInfo = {};
    createInfo.type = XR_TYPE_REFERENCE_SPACE_CREATE_INFO;
    createInfo.next = nullptr;
    createInfo.referenceSpaceType = type;
    createInfo.poseInReferenceSpace = pose;
    XrResult result = xrCreateReferenceSpace(session, &createInfo, &space);
    if (!ReportXrResult(instance, result, "xrCreateReferenceSpace"))
    {
        space = XR_NULL_HANDLE;
        return false;
    }
    return true;
}

static bool Offers(const std::vector<XrReferenceSpaceType>& spaceTypes, XrReferenceSpaceType type)
{
    for (XrReferenceSpaceType offered : spaceTypes)
    {
        if (offered == type)
        {
            return true;
        }
    }
    return false;
}

// The space whose floor is the carpet and in which every pose is reported: STAGE, which OpenXR leaves
// optional; else LOCAL_FLOOR; else LOCAL with its origin taken as a standing eye above the floor.
static void ChooseFloorSpace(const std::vector<XrReferenceSpaceType>& spaceTypes, bool localFloorEnabled,
                             XrReferenceSpaceType& type, XrPosef& pose)
{
    pose = IDENTITY_POSE;
    if (Offers(spaceTypes, XR_REFERENCE_SPACE_TYPE_STAGE))
    {
        type = XR_REFERENCE_SPACE_TYPE_STAGE;
    }
    else if (localFloorEnabled && Offers(spaceTypes, LOCAL_FLOOR_SPACE))
    {
        type = LOCAL_FLOOR_SPACE;
        Log::Warning("No STAGE reference space: the floor is the LOCAL_FLOOR space\n");
    }
    else
    {
        type = XR_REFERENCE_SPACE_TYPE_LOCAL;
        pose.position.y = -STANDING_EYE_HEIGHT;
        Log::Warning("No STAGE reference space: the floor is %.1f m below the LOCAL space's origin\n",
                     STANDING_EYE_HEIGHT);
    }
}

bool XrBuddy::CreateSpaces()
{
    uint32_t count = 0;
    XrResult result = xrEnumerateReferenceSpaces(session, 0, &count, nullptr);
    if (!ReportXrResult(instance, result, "xrEnumerateReferenceSpaces"))
    {
        return false;
    }
    std::vector<XrReferenceSpaceType> spaceTypes(count);
    result = xrEnumerateReferenceSpaces(session, count, &count, spaceTypes.data());
    if (!ReportXrResult(instance, result, "xrEnumerateReferenceSpaces"))
    {
        return false;
    }
    spaceTypes.resize(count);

    Log::Debug("referenceSpaces:\n");
    for (XrReferenceSpaceType type : spaceTypes)
    {
        switch (type)
        {
        case XR_REFERENCE_SPACE_TYPE_VIEW:
            Log::Debug("    XR_REFERENCE_SPACE_TYPE_VIEW\n");
            break;
        case XR_REFERENCE_SPACE_TYPE_LOCAL:
            Log::Debug("    XR_REFERENCE_SPACE_TYPE_LOCAL\n");
            break;
        case XR_REFERENCE_SPACE_TYPE_STAGE:
            Log::Debug("    XR_REFERENCE_SPACE_TYPE_STAGE\n");
            break;
        default:
            Log::Debug("    XR_REFERENCE_SPACE_TYPE_%d\n", (int)type);
            break;
        }
    }

    XrReferenceSpaceType floorType = XR_REFERENCE_SPACE_TYPE_STAGE;
    XrPosef floorPose = IDENTITY_POSE;
    ChooseFloorSpace(spaceTypes, ExtensionOffered(extensionList, LOCAL_FLOOR_EXTENSION), floorType,
                     floorPose);
    if (!CreateReferenceSpace(instance, session, floorType, floorPose, stageSpace) ||
        !CreateReferenceSpace(instance, session, XR_REFERENCE_SPACE_TYPE_VIEW, IDENTITY_POSE, viewSpace))
    {
        return false;
    }

    viewSpaceLocation = {};
    viewSpaceVelocity = {};
    ChainSpaceVelocity(viewSpaceLocation, viewSpaceVelocity);
    return true;
}

bool XrBuddy::UpdateTrackedSpaces(XrTime displayTime)
{
    viewSpaceLocation = {};
    viewSpaceVelocity = {};
    ChainSpaceVelocity(viewSpaceLocation, viewSpaceVelocity);

    if (sessionState != XR_SESSION_STATE_FOCUSED)
    {
        return true;
    }

    for (auto& pair : actionTable)
    {
        ActionEntry& entry = pair.second;
        if (entry.type != XR_ACTION_TYPE_POSE_INPUT || !entry.state.poseState.isActive)
        {
            continue;
        }
        ChainSpaceVelocity(entry.spaceLocation, entry.spaceVelocity);
        XrResult result = xrLocateSpace(entry.space, stageSpace, displayTime, &entry.spaceLocation);
        if (!ReportXrResult(instance, result, "xrLocateSpace"))
        {
            return false;
        }
    }

    XrResult result = xrLocateSpace(viewSpace, stageSpace, displayTime, &viewSpaceLocation);
    return ReportXrResult(instance, result, "xrLocateSpace");
}
