// XrBuddy's controller actions: the actions the viewer reads (buttons, triggers, sticks, trackpads, the
// grip and aim poses, haptics), their bindings on the simple, Touch and Vive controller profiles, the
// states read at every sync, and the getters by action name.
// Needs: the OpenXR loader, app/log.h.
#include "xr/xr_buddy.h"

#include <cstring>

#include "app/log.h"
#include "xr/xr_common.h"

// Defines the controller actions as tables, creates them in the runtime and serves their latest
// state by name. SetupActions fills actionTable from ACTION_DEFS, suggests the bindings and then
// attaches the set, an order OpenXR requires because an attached set can no longer change.
// SyncInput then refreshes the stored states while the session is focused, and the getters only
// read what it stored. As the table keeps its old values when focus is lost, each controller
// getter checks sessionState itself before it reports anything as live.
struct ActionDef
{
    const char* name;
    XrActionType type;
};

// The name is both the key in actionTable and the string callers pass to the getters, and the type
// decides which getter accepts it. Left and right are separate actions rather than one action with
// subaction paths, so the calls below pass no subaction path. A name used in a binding table must
// appear here too.
static const ActionDef ACTION_DEFS[] = {
    {"l_select_click", XR_ACTION_TYPE_BOOLEAN_INPUT},   {"r_select_click", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"l_menu_click", XR_ACTION_TYPE_BOOLEAN_INPUT},     {"r_menu_click", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"l_squeeze_click", XR_ACTION_TYPE_BOOLEAN_INPUT},  {"r_squeeze_click", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"l_trackpad_click", XR_ACTION_TYPE_BOOLEAN_INPUT}, {"r_trackpad_click", XR_ACTION_TYPE_BOOLEAN_INPUT},
    {"l_trackpad_x", XR_ACTION_TYPE_FLOAT_INPUT},       {"r_trackpad_x", XR_ACTION_TYPE_FLOAT_INPUT},
    {"l_trackpad_y", XR_ACTION_TYPE_FLOAT_INPUT},       {"r_trackpad_y", XR_ACTION_TYPE_FLOAT_INPUT},
    {"l_grip_pose", XR_ACTION_TYPE_POSE_INPUT},         {"r_grip_pose", XR_ACTION_TYPE_POSE_INPUT},
    {"l_aim_pose", XR_ACTION_TYPE_POSE_INPUT},          {"r_aim_pose", XR_ACTION_TYPE_POSE_INPUT},
    {"l_haptic", XR_ACTION_TYPE_VIBRATION_OUTPUT},      {"r_haptic", XR_ACTION_TYPE_VIBRATION_OUTPUT},
    {"l_stick", XR_ACTION_TYPE_VECTOR2F_INPUT},         {"r_stick", XR_ACTION_TYPE_VECTOR2F_INPUT},
};

// Pairs a name from ACTION_DEFS with one input or output path of a controller. An action that a
// profile leaves out stays inactive on that controller: its getter still returns true, but with
// valid false.
struct BindingDef
{
    const char* action;
    const char* path;
};

// The simple controller's one button grabs. It does not also drive the trigger actions: a trigger held
// as a double grab begins makes it scale, so every two-hand turn would scale the world too.
static const std::vector<BindingDef> SIMPLE_BINDINGS = {
    {"l_squeeze_click", "/user/hand/left/input/select/click"},
    {"r_squeeze_click", "/user/hand/right/input/select/click"},
    {"l_menu_click", "/user/hand/left/input/menu/click"},
    {"r_menu_click", "/user/hand/right/input/menu/click"},
    {"l_grip_pose", "/user/hand/left/input/grip/pose"},
    {"r_grip_pose", "/user/hand/right/input/grip/pose"},
    {"l_aim_pose", "/user/hand/left/input/aim/pose"},
    {"r_aim_pose", "/user/hand/right/input/aim/pose"},
    {"l_haptic", "/user/hand/left/output/haptic"},
    {"r_haptic", "/user/hand/right/output/haptic"},
};

// The Touch controller's right hand has no menu button.
static const std::vector<BindingDef> TOUCH_BINDINGS = {
    {"l_select_click", "/user/hand/left/input/trigger/value"},
    {"r_select_click", "/user/hand/right/input/trigger/value"},
    {"l_menu_click", "/user/hand/left/input/menu/click"},
    {"l_squeeze_click", "/user/hand/left/input/squeeze/value"},
    {"r_squeeze_click", "/user/hand/right/input/squeeze/value"},
    {"l_grip_pose", "/user/hand/left/input/grip/pose"},
    {"r_grip_pose", "/user/hand/right/input/grip/pose"},
    {"l_aim_pose", "/user/hand/left/input/aim/pose"},
    {"r_aim_pose", "/user/hand/right/input/aim/pose"},
    {"l_haptic", "/user/hand/left/output/haptic"},
    {"r_haptic", "/user/hand/right/output/haptic"},
    {"l_stick", "/user/hand/left/input/thumbstick"},
    {"r_stick", "/user/hand/right/input/thumbstick"},
};

// The trackpad is bound as a click and two separate float axes, where the Touch table binds one
// two-axis stick. So "l_stick" is inactive here and "l_trackpad_x" is inactive on Touch, and code
// that wants both controllers has to ask for both.
static const std::vector<BindingDef> VIVE_BINDINGS = {
    {"l_menu_click", "/user/hand/left/input/menu/click"},
    {"r_menu_click", "/user/hand/right/input/menu/click"},
    {"l_select_click", "/user/hand/left/input/trigger/click"},
    {"r_select_click", "/user/hand/right/input/trigger/click"},
    {"l_squeeze_click", "/user/hand/left/input/squeeze/click"},
    {"r_squeeze_click", "/user/hand/right/input/squeeze/click"},
    {"l_trackpad_click", "/user/hand/left/input/trackpad/click"},
    {"r_trackpad_click", "/user/hand/right/input/trackpad/click"},
    {"l_trackpad_x", "/user/hand/left/input/trackpad/x"},
    {"r_trackpad_x", "/user/hand/right/input/trackpad/x"},
    {"l_trackpad_y", "/user/hand/left/input/trackpad/y"},
    {"r_trackpad_y", "/user/hand/right/input/trackpad/y"},
    {"l_grip_pose", "/user/hand/left/input/grip/pose"},
    {"r_grip_pose", "/user/hand/right/input/grip/pose"},
    {"l_aim_pose", "/user/hand/left/input/aim/pose"},
    {"r_aim_pose", "/user/hand/right/input/aim/pose"},
    {"l_haptic", "/user/hand/left/output/haptic"},
    {"r_haptic", "/user/hand/right/output/haptic"},
};

// One row of the loop in SuggestBindings. It points to a binding table of static storage, and
// failureText is what tells the profiles apart in the log when the runtime refuses one.
struct ProfileDef
{
    const char* profilePath;
    const std::vector<BindingDef>* bindings;
    const char* failureText;
};

// One action of the set and, for a pose, its space; entry describes it on success.
static bool CreateAction(XrInstance instance, XrSession session, XrActionSet actionSet, const ActionDef& def,
                         XrBuddy::ActionEntry& entry)
{
    // Zeroing the structure also supplies the string terminators: each strncpy below copies at
    // most the array size minus one, so the last byte stays 0 even for a name that fills the
    // array.
    XrActionCreateInfo actionInfo = {};
    actionInfo.type = XR_TYPE_ACTION_CREATE_INFO;
    actionInfo.next = nullptr;
    strncpy(actionInfo.actionName, def.name, XR_MAX_ACTION_NAME_SIZE - 1);
    actionInfo.actionType = def.type;
    actionInfo.countSubactionPaths = 0;
    actionInfo.subactionPaths = nullptr;
    strncpy(actionInfo.localizedActionName, def.name, XR_MAX_LOCALIZED_ACTION_NAME_SIZE - 1);
    XrAction action = XR_NULL_HANDLE;
    XrResult result = xrCreateAction(actionSet, &actionInfo, &action);
    if (!ReportXrResult(instance, result, "xrCreateAction"))
    {
        return false;
    }

    // Stays null for buttons, axes and haptics. The destructor tests for that before it destroys a
    // space.
    XrSpace space = XR_NULL_HANDLE;
    if (def.type == XR_ACTION_TYPE_POSE_INPUT)
    {
        // A pose action's state only says whether it is active; where the hand is comes from
        // locating a space tied to the action. The space belongs to the session, which is why Init
        // creates the session before the actions.
        XrActionSpaceCreateInfo spaceInfo = {};
        spaceInfo.type = XR_TYPE_ACTION_SPACE_CREATE_INFO;
        spaceInfo.next = nullptr;
        spaceInfo.action = action;
        spaceInfo.subactionPath = XR_NULL_PATH;
        // An identity offset puts the space's origin exactly on the grip or aim pose the runtime
        // reports.
        spaceInfo.poseInActionSpace = IDENTITY_POSE;
        result = xrCreateActionSpace(session, &spaceInfo, &space);
        if (!ReportXrResult(instance, result, "xrCreateActionSpace"))
        {
            return false;
        }
    }

    // Clearing the whole entry makes the state union read as inactive, false and zero, so a getter
    // called before the first sync reports valid as false. This has to come before the assignments
    // below, which it would otherwise wipe.
    memset(&entry, 0, sizeof(entry));
    entry.action = action;
    entry.type = def.type;
    entry.space = space;
    // The location and velocity structures are tagged once here, while ReadActionState tags the
    // state structures again before each read.
    entry.spaceLocation.type = XR_TYPE_SPACE_LOCATION;
    entry.spaceLocation.next = nullptr;
    entry.spaceVelocity.type = XR_TYPE_SPACE_VELOCITY;
    entry.spaceVelocity.next = nullptr;
    return true;
}

// The action set with every action, the suggested bindings of each supported controller profile, and
// the set attached to the session.
bool XrBuddy::SetupActions()
{
    XrActionSetCreateInfo setInfo = {};
    setInfo.type = XR_TYPE_ACTION_SET_CREATE_INFO;
    setInfo.next = nullptr;
    strncpy(setInfo.actionSetName, "default", XR_MAX_ACTION_SET_NAME_SIZE - 1);
    strncpy(setInfo.localizedActionSetName, "Default", XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE - 1);
    setInfo.priority = 0;
    XrResult result = xrCreateActionSet(instance, &setInfo, &actionSet);
    if (!ReportXrResult(instance, result, "xrCreateActionSet"))
    {
        // Keeps the member null after a failure, so the destructor does not try to destroy a set
        // that was never made. On later failures the set and the entries made so far stay in the
        // members, and the destructor releases them.
        actionSet = XR_NULL_HANDLE;
        return false;
    }

    for (const ActionDef& def : ACTION_DEFS)
    {
        ActionEntry entry;
        if (!CreateAction(instance, session, actionSet, def, entry))
        {
            return false;
        }
        // Entered only after CreateAction succeeded, so an entry made here has a real action
        // handle. SuggestBindings looks the handles up by name and therefore has to run after this
        // loop.
        actionTable[def.name] = entry;
    }
    if (!SuggestBindings())
    {
        return false;
    }

    // Attaching comes last: OpenXR accepts no new actions or suggested bindings for a set once it
    // is attached, and a session takes its action sets in one attach call only.
    XrSessionActionSetsAttachInfo attachInfo = {};
    attachInfo.type = XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO;
    attachInfo.next = nullptr;
    attachInfo.countActionSets = 1;
    attachInfo.actionSets = &actionSet;
    result = xrAttachSessionActionSets(session, &attachInfo);
    return ReportXrResult(instance, result, "xrSessionActionSetsAttachInfo");
}

// Each profile's bindings of the actions; the paths of the actions' inputs are made once.
bool XrBuddy::SuggestBindings()
{
    // The key is a std::string, so equal paths in different tables match by their text.
    // "/user/hand/left/input/grip/pose", for example, occurs in all three tables but is converted
    // once and found in the map the other two times.
    std::map<std::string, XrPath> pathCache;
    auto cachedPath = [this, &pathCache](const char* pathString)
    {
        auto iter = pathCache.find(pathString);
        if (iter != pathCache.end())
        {
            return iter->second;
        }
        XrPath path = XR_NULL_PATH;
        xrStringToPath(instance, pathString, &path);
        pathCache[pathString] = path;
        return path;
    };

    const ProfileDef profiles[] = {
        {"/interaction_profiles/khr/simple_controller", &SIMPLE_BINDINGS,
         "xrSuggestInteractionProfileBindings"},
        {"/interaction_profiles/oculus/touch_controller", &TOUCH_BINDINGS,
         "xrSuggestInteractionProfileBindings (oculus)"},
        {"/interaction_profiles/htc/vive_controller", &VIVE_BINDINGS,
         "xrSuggestInteractionProfileBindings (vive)"},
    };
    for (const ProfileDef& profile : profiles)
    {
        XrPath profilePath = XR_NULL_PATH;
        XrResult result = xrStringToPath(instance, profile.profilePath, &profilePath);
        // The address of the table identifies the simple profile. Only there is a failed
        // conversion of the profile path reported and fatal at this point; for the other two, the
        // suggestion call below decides.
        if (profile.bindings == &SIMPLE_BINDINGS && !ReportXrResult(instance, result, "xrStringToPath"))
        {
            return false;
        }

        // The list is collected in full before the call because a suggestion replaces any earlier
        // one for the same profile. The vector must also outlive the call, which reads it through
        // a pointer.
        std::vector<XrActionSuggestedBinding> bindings;
        for (const BindingDef& binding : *profile.bindings)
        {
            // The lookup uses operator[], which adds an empty entry for an unknown name and would
            // hand a null action to the runtime. This is why each name in the binding tables must
            // match ACTION_DEFS exactly.
            bindings.push_back({actionTable[binding.action].action, cachedPath(binding.path)});
        }

        XrInteractionProfileSuggestedBinding suggested = {};
        suggested.type = XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING;
        suggested.next = nullptr;
        suggested.interactionProfile = profilePath;
        suggested.countSuggestedBindings = (uint32_t)bindings.size();
        suggested.suggestedBindings = bindings.data();
        result = xrSuggestInteractionProfileBindings(instance, &suggested);
        // A refusal of one profile ends setup, even if the profiles before it were accepted, and
        // Init then fails.
        if (!ReportXrResult(instance, result, profile.failureText))
        {
            return false;
        }
    }
    return true;
}

// The entry's state after a sync, read by its type.
static bool ReadActionState(XrInstance instance, XrSession session, XrBuddy::ActionEntry& entry)
{
    XrActionStateGetInfo getInfo = {};
    getInfo.type = XR_TYPE_ACTION_STATE_GET_INFO;
    getInfo.next = nullptr;
    getInfo.action = entry.action;
    getInfo.subactionPath = XR_NULL_PATH;
    XrResult result = XR_SUCCESS;
    // The type picks the union member to write, and FindAction later checks the same type before a
    // getter reads it, so a member is read only if it was the one written.
    switch (entry.type)
    {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
        entry.state.boolState.type = XR_TYPE_ACTION_STATE_BOOLEAN;
        entry.state.boolState.next = nullptr;
        result = xrGetActionStateBoolean(session, &getInfo, &entry.state.boolState);
        if (!ReportXrResult(instance, result, "xrGetActionStateBoolean"))
        {
            return false;
        }
        break;
    case XR_ACTION_TYPE_FLOAT_INPUT:
        entry.state.floatState.type = XR_TYPE_ACTION_STATE_FLOAT;
        entry.state.floatState.next = nullptr;
        result = xrGetActionStateFloat(session, &getInfo, &entry.state.floatState);
        if (!ReportXrResult(instance, result, "xrGetActionStateFloat"))
        {
            return false;
        }
        break;
    case XR_ACTION_TYPE_VECTOR2F_INPUT:
        entry.state.vec2State.type = XR_TYPE_ACTION_STATE_VECTOR2F;
        entry.state.vec2State.next = nullptr;
        result = xrGetActionStateVector2f(session, &getInfo, &entry.state.vec2State);
        if (!ReportXrResult(instance, result, "xrGetActionStateVector2f"))
        {
            return false;
        }
        break;
    case XR_ACTION_TYPE_POSE_INPUT:
        entry.state.poseState.type = XR_TYPE_ACTION_STATE_POSE;
        entry.state.poseState.next = nullptr;
        result = xrGetActionStatePose(session, &getInfo, &entry.state.poseState);
        if (!ReportXrResult(instance, result, "xrGetActionStatePose"))
        {
            return false;
        }
        break;
    // Haptic actions are outputs and have no state to fetch, so they count as read successfully.
    default:
        break;
    }
    return true;
}

// Returns false only when a runtime call fails. The states are a snapshot: getters called between
// two syncs see the same values, and changed compares the latest sync with the one before it.
bool XrBuddy::SyncInput()
{
    // Having no focus is a normal condition, not an error, so the caller gets true. The table is
    // left as it was, with the states of the last focused sync.
    if (sessionState != XR_SESSION_STATE_FOCUSED)
    {
        return true;
    }

    XrActiveActionSet activeSet = {actionSet, XR_NULL_PATH};
    XrActionsSyncInfo syncInfo = {};
    syncInfo.type = XR_TYPE_ACTIONS_SYNC_INFO;
    syncInfo.next = nullptr;
    syncInfo.countActiveActionSets = 1;
    syncInfo.activeActionSets = &activeSet;
    // If the runtime has already taken the focus away, this returns XR_SESSION_NOT_FOCUSED, a
    // success code that ReportXrResult accepts. The actions then read as inactive below.
    XrResult result = xrSyncActions(session, &syncInfo);
    if (!ReportXrResult(instance, result, "xrSyncActions"))
    {
        return false;
    }

    // Stops at the first failure, which leaves the entries already visited with new states and the
    // rest with those of the previous sync.
    for (auto& pair : actionTable)
    {
        if (!ReadActionState(instance, session, pair.second))
        {
            return false;
        }
    }
    return true;
}

// The type test protects the union: a boolean entry asked for as a float yields null instead of
// misread bytes. The pointer refers to the map's own entry, so it stays good until that entry is
// removed, and a later sync changes what it shows.
const XrBuddy::ActionEntry* XrBuddy::FindAction(const std::string& actionName, XrActionType type) const
{
    auto iter = actionTable.find(actionName);
    if (iter == actionTable.end() || iter->second.type != type)
    {
        return nullptr;
    }
    return &iter->second;
}

// False means that no boolean action has this name, and the outputs are then left untouched. True
// alone does not mean live input; check valid for that. If a trigger is held when focus goes,
// boolState still holds true, but value, valid and changed all come back false.
bool XrBuddy::GetActionBool(const std::string& actionName, bool& value, bool& valid, bool& changed) const
{
    const ActionEntry* entry = FindAction(actionName, XR_ACTION_TYPE_BOOLEAN_INPUT);
    if (!entry)
    {
        return false;
    }
    const XrActionStateBoolean& state = entry->state.boolState;
    const bool focused = sessionState == XR_SESSION_STATE_FOCUSED;
    value = focused && state.currentState != XR_FALSE;
    valid = focused && state.isActive != XR_FALSE;
    changed = focused && state.changedSinceLastSync != XR_FALSE;
    return true;
}

bool XrBuddy::GetActionFloat(const std::string& actionName, float& value, bool& valid, bool& changed) const
{
    const ActionEntry* entry = FindAction(actionName, XR_ACTION_TYPE_FLOAT_INPUT);
    if (!entry)
    {
        return false;
    }
    const XrActionStateFloat& state = entry->state.floatState;
    const bool focused = sessionState == XR_SESSION_STATE_FOCUSED;
    value = focused ? state.currentState : 0.0f;
    valid = focused && state.isActive != XR_FALSE;
    changed = focused && state.changedSinceLastSync != XR_FALSE;
    return true;
}

// Both axes come from one state, so they share a single valid and changed: a move along x alone
// also marks y as changed.
bool XrBuddy::GetActionVec2(const std::string& actionName, glm::vec2& value, bool& valid, bool& changed) const
{
    const ActionEntry* entry = FindAction(actionName, XR_ACTION_TYPE_VECTOR2F_INPUT);
    if (!entry)
    {
        return false;
    }
    const XrActionStateVector2f& state = entry->state.vec2State;
    const bool focused = sessionState == XR_SESSION_STATE_FOCUSED;
    value = focused ? glm::vec2(state.currentState.x, state.currentState.y) : glm::vec2(0.0f, 0.0f);
    valid = focused && state.isActive != XR_FALSE;
    changed = focused && state.changedSinceLastSync != XR_FALSE;
    return true;
}

// Gives the position and orientation getters one shared rule with three outcomes: false for an
// unknown name, true with a null location for a pose that is not live, and true with a location
// otherwise. "head_pose" is answered before the table lookup because it is no action and has no
// entry there.
bool XrBuddy::FindPoseLocation(const std::string& actionName, const XrSpaceLocation*& location) const
{
    location = nullptr;
    if (actionName == "head_pose")
    {
        // The head is whatever the last rendered frame located, whatever the session state.
        location = &viewSpaceLocation;
        return true;
    }
    const ActionEntry* entry = FindAction(actionName, XR_ACTION_TYPE_POSE_INPUT);
    if (!entry)
    {
        return false;
    }
    // Without this test a controller that was put down, or a session that lost focus, would go on
    // reporting the pose stored last.
    if (sessionState == XR_SESSION_STATE_FOCUSED && entry->state.poseState.isActive)
    {
        location = &entry->spaceLocation;
    }
    return true;
}

// On true the outputs are always set, and to zero when there is no location. valid says that the
// position may be used; tracked says that it is measured at the moment, so valid without tracked
// means an estimated or last known position.
bool XrBuddy::GetActionPosition(const std::string& actionName, glm::vec3& position, bool& valid,
                                bool& tracked) const
{
    const XrSpaceLocation* location = nullptr;
    if (!FindPoseLocation(actionName, location))
    {
        return false;
    }

    if (location)
    {
        const XrVector3f& p = location->pose.position;
        position = glm::vec3(p.x, p.y, p.z);
        // Position and orientation have separate flag bits, so one can be valid while the other is
        // not. GetActionOrientation tests its own pair.
        valid = (location->locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT) != 0;
        tracked = (location->locationFlags & XR_SPACE_LOCATION_POSITION_TRACKED_BIT) != 0;
    }
    else
    {
        position = glm::vec3(0.0f, 0.0f, 0.0f);
        valid = false;
        tracked = false;
    }
    return true;
}

bool XrBuddy::GetActionOrientation(const std::string& actionName, glm::quat& orientation, bool& valid,
                                   bool& tracked) const
{
    const XrSpaceLocation* location = nullptr;
    if (!FindPoseLocation(actionName, location))
    {
        return false;
    }

    if (location)
    {
        const XrQuaternionf& q = location->pose.orientation;
        // Assigned by component name because the orders differ: XrQuaternionf stores x first,
        // while glm's constructor takes w first.
        orientation.x = q.x;
        orientation.y = q.y;
        orientation.z = q.z;
        orientation.w = q.w;
        valid = (location->locationFlags & XR_SPACE_LOCATION_ORIENTATION_VALID_BIT) != 0;
        tracked = (location->locationFlags & XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT) != 0;
    }
    else
    {
        // With w first this is the identity rotation, so a caller that ignores valid still gets a
        // unit quaternion.
        orientation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        valid = false;
        tracked = false;
    }
    return true;
}
