// Action sets, actions, suggested bindings and action states of the simulated runtime. Bindings are
// checked against the profile tables (sim_profiles.cpp); at attach time the bindings suggested for the
// scripted controllers' profile are resolved, and each sync reads the scripted input through them.
#include "sim_api.h"
#include "sim_log.h"
#include "sim_objects.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace xrsim
{
namespace
{
// Action and action set names are one path component: lower-case letters, digits, '-', '_', '.'.
bool IsWellFormedName(const char* name, size_t capacity)
{
    // The search for the terminator stops at the array's size, so a result equal to capacity means
    // the name has no terminator inside its array. Refusing that case here lets the create calls
    // later copy the name as an ordinary C string.
    size_t length = strnlen(name, capacity);
    if (length == 0 || length == capacity)
    {
        return false;
    }
    for (size_t i = 0; i < length; ++i)
    {
        char c = name[i];
        // Upper-case letters, spaces and '/' fail here, so "grab_left" passes while "Grab" and
        // "hand/grab" do not.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
        {
            return false;
        }
    }
    return true;
}

// The naming checks of a new action set or action (`kind` is "action set" or "action").
XrResult CheckNames(const char* kind, const char* name, size_t nameCapacity, const char* localizedName,
                    size_t localizedCapacity, const char* call)
{
    if (!IsWellFormedName(name, nameCapacity))
    {
        // The name may have failed precisely because it is unterminated, so the precision in the
        // format caps how many characters are read for the message.
        return Fail(XR_ERROR_PATH_FORMAT_INVALID, call, "%s name \"%.64s\" is not well formed", kind, name);
    }
    if (strnlen(localizedName, localizedCapacity) == 0)
    {
        return Fail(XR_ERROR_LOCALIZED_NAME_INVALID, call, "empty localized name");
    }
    return XR_SUCCESS;
}

// Fails when one of the siblings (the instance's action sets or a set's actions) already has the name or the
// localized name.
template <typename T>
XrResult CheckNamesUnused(const std::vector<std::unique_ptr<T>>& siblings, const char* kind, const char* name,
                          const char* localizedName, const char* call)
{
    // Both comparisons are exact and case-sensitive. The name is compared before the localized
    // name, so a sibling that matches on both is reported as a duplicate name.
    for (const auto& sibling : siblings)
    {
        if (sibling->name == name)
        {
            return Fail(XR_ERROR_NAME_DUPLICATED, call, "%s %s exists", kind, sibling->name.c_str());
        }
        if (sibling->localizedName == localizedName)
        {
            return Fail(XR_ERROR_LOCALIZED_NAME_DUPLICATED, call, "localized name %s exists",
                        sibling->localizedName.c_str());
        }
    }
    return XR_SUCCESS;
}

// Attachment is a property of the whole set: the action passes when its owning set is in this
// session's list, compared by pointer. The state, bound-source and haptic-apply calls share this
// check.
XrResult CheckActionAttached(const Session& session, const Action& action, const char* call)
{
    const auto& attached = session.attachedSets;
    if (std::find(attached.begin(), attached.end(), action.set) == attached.end())
    {
        return Fail(XR_ERROR_ACTIONSET_NOT_ATTACHED, call, "the set of action %s is not attached",
                    action.name.c_str());
    }
    return XR_SUCCESS;
}

// Maps a subaction path to an index into Action::states: 1 for the left hand, 2 for the right and
// 0 for anything else, including a path that names no hand. ReadAction fills slot 0 from both
// hands, so a query without a subaction path gets the combined value.
int HandSlot(const Instance& instance, XrPath subactionPath)
{
    std::string path = PathString(instance, subactionPath);
    return path == "/user/hand/left" ? 1 : path == "/user/hand/right" ? 2 : 0;
}

// The match is on the complete string, so a longer path such as "/user/hand/left/input" is
// refused. Action creation, sync and the profile query all rely on this one list.
bool IsTopLevelUserPath(const std::string& path)
{
    return path == "/user/hand/left" || path == "/user/hand/right" || path == "/user/head" ||
           path == "/user/gamepad";
}

// Detaches an action from everything that refers to it but leaves the object in its set's list.
// The caller erases it afterwards, which lets DestroyActionSet call this while it is still
// iterating over that list.
void DestroyActionObject(Action& action, Instance& instance)
{
    if (instance.session)
    {
        // Spaces keep a plain pointer to their action and can outlive it, so the pointer is
        // cleared before the caller frees the action.
        for (auto& space : instance.session->spaces)
        {
            if (space->action == &action)
            {
                space->action = nullptr;
            }
        }
    }
    Unregister(&action);
}

// Combines the sources bound to an action into one state for one slot. The state turns active as
// soon as one matching source belongs to an active hand, even if its value is zero. An action with
// no bound sources, or whose hands are all inactive, returns the default state.
ActionState ReadAction(const Action& action, const FrameInput& input, int slot)
{
    ActionState state;
    for (const BoundSource& bound : action.bound)
    {
        // Slots 1 and 2 drop sources of the other hand, and slot 0 passes both tests and keeps
        // every source.
        if ((slot == 1 && bound.hand != Hand::Left) || (slot == 2 && bound.hand != Hand::Right))
        {
            continue;
        }
        const HandInput& hand = bound.hand == Hand::Left ? input.left : input.right;
        if (!hand.active)
        {
            continue;
        }
        state.active = true;
        SourceValue v = ReadSource(bound, hand);
        // Several bindings combine: any press, the largest magnitude.
        state.value.boolean = state.value.boolean || v.boolean;
        // Magnitudes are compared but the signed value is kept: sources reading 0.3 and -0.8
        // combine to -0.8. On equal magnitudes the source bound first wins.
        if (std::fabs(v.scalar) > std::fabs(state.value.scalar))
        {
            state.value.scalar = v.scalar;
        }
        // The vector is taken whole from one source, not mixed per axis: (0.6, 0) has length 0.6
        // and loses to (0.5, 0.5) with length about 0.71.
        if (glm::length(v.vector) > glm::length(state.value.vector))
        {
            state.value.vector = v.vector;
        }
    }
    return state;
}

// Compares just the member that belongs to the action's type, and does so exactly, without a
// tolerance, so the smallest movement of a scripted axis counts as a change. Pose and vibration
// actions fall to the default and therefore never report one.
bool SameValue(XrActionType type, const SourceValue& a, const SourceValue& b)
{
    switch (type)
    {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
        return a.boolean == b.boolean;
    case XR_ACTION_TYPE_FLOAT_INPUT:
        return a.scalar == b.scalar;
    case XR_ACTION_TYPE_VECTOR2F_INPUT:
        return a.vector == b.vector;
    default:
        return true;
    }
}

// The common checks of the xrGetActionState* calls.
XrResult FindActionForState(XrSession handle, const XrActionStateGetInfo* info, const void* state,
                            XrStructureType stateType, XrActionType actionType, const char* call,
                            const ActionState*& out)
{
    // The checks run from the session inwards: session, structures, action, type, attachment,
    // subaction path. Later checks depend on earlier ones, because the action must be found before
    // its type or set can be read. On failure `out` is left as the caller set it.
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    // The state arrives as an untyped pointer so that one function can serve four structures.
    // OpenXR structures start with the same type and next members, which is what makes reading the
    // type through XrBaseInStructure possible.
    if (!info || info->type != XR_TYPE_ACTION_STATE_GET_INFO || !state ||
        static_cast<const XrBaseInStructure*>(state)->type != stateType)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped get info or state");
    }
    Action* action = Lookup<Action>(info->action);
    if (!action)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, call, "unknown action");
    }
    if (action->type != actionType)
    {
        return Fail(XR_ERROR_ACTION_TYPE_MISMATCH, call, "action %s has type %d", action->name.c_str(),
                    action->type);
    }
    if ((result = CheckActionAttached(*session, *action, call)) != XR_SUCCESS)
    {
        return result;
    }
    if ((result = CheckSubactionDeclared(*action, info->subactionPath, call)) != XR_SUCCESS)
    {
        return result;
    }
    // This points into the action's own storage, which the next sync overwrites, so the callers
    // copy the fields out at once.
    out = &StateFor(*action, info->subactionPath);
    return XR_SUCCESS;
}
} // namespace

// Returns the action, or null with the error already logged and stored in `result`. On success
// `result` is set as well, so a caller can test either one. typeName is inserted after "is not" in
// the message and needs its article, as in "a vibration output".
Action* FindActionOfType(XrAction handle, XrActionType type, const char* typeName, const char* call,
                         XrResult& result)
{
    Action* action = Lookup<Action>(handle);
    if (!action)
    {
        result = Fail(XR_ERROR_HANDLE_INVALID, call, "unknown action");
        return nullptr;
    }
    if (action->type != type)
    {
        result =
            Fail(XR_ERROR_ACTION_TYPE_MISMATCH, call, "action %s is not %s", action->name.c_str(), typeName);
        return nullptr;
    }
    result = XR_SUCCESS;
    return action;
}

// The null path passes for every action because it asks for no particular hand. Other paths must
// be among those the action was created with, so an action declared for the left hand alone
// refuses a query for the right.
XrResult CheckSubactionDeclared(const Action& action, XrPath subactionPath, const char* call)
{
    const auto& subactions = action.subactionPaths;
    if (subactionPath != XR_NULL_PATH &&
        std::find(subactions.begin(), subactions.end(), subactionPath) == subactions.end())
    {
        return Fail(XR_ERROR_PATH_UNSUPPORTED, call, "subaction path not declared by action %s",
                    action.name.c_str());
    }
    return XR_SUCCESS;
}

// Picks the state that the last sync stored and computes nothing itself. The path is not checked
// here: one that names no hand silently selects slot 0, so run CheckSubactionDeclared first, as
// FindActionForState does.
const ActionState& StateFor(const Action& action, XrPath subactionPath)
{
    return action.states[HandSlot(*action.set->instance, subactionPath)];
}

// Recomputes the three slots of every action in the attached sets. Sets missing from activeSets
// are visited too, since their actions have to fall back to inactive instead of keeping old
// values. Calling it with an empty list thus deactivates everything.
void UpdateActionStates(Session& session, const std::vector<ActionSet*>& activeSets, XrTime time)
{
    // The script is sampled once, so all actions of one sync see the same frame of input.
    FrameInput input = session.instance->script.InputAt(FrameAtTime(time));
    for (ActionSet* set : session.attachedSets)
    {
        bool active = std::find(activeSets.begin(), activeSets.end(), set) != activeSets.end();
        for (auto& action : set->actions)
        {
            for (int slot = 0; slot < 3; ++slot)
            {
                ActionState next = active ? ReadAction(*action, input, slot) : ActionState{};
                ActionState& state = action->states[slot];
                // The comparison needs the previous value, so it must come before `state` is
                // overwritten. An inactive sync stores the default value. An input that differs
                // from the default when its set becomes active again is therefore reported as
                // changed, even if it was held all along.
                next.changed = next.active && !SameValue(action->type, next.value, state.value);
                // The time survives syncs without a change and spells of inactivity. If a button
                // goes down in the sync at time T, that sync reports a change at T. With the
                // button still held, the next one reports no change but keeps T.
                next.lastChangeTime = next.changed ? time : state.lastChangeTime;
                state = next;
            }
        }
    }
}

// Every check comes before the object is built, so a failed call leaves the instance as it was.
// Names must be unique among the action sets of this instance, and another instance may use the
// same ones.
XrResult CreateActionSet(XrInstance instanceHandle, const XrActionSetCreateInfo* info, XrActionSet* out)
{
    const char* call = "xrCreateActionSet";
    Instance* instance = Lookup<Instance>(instanceHandle);
    if (!instance)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, call, "unknown instance");
    }
    if (!info || !out || info->type != XR_TYPE_ACTION_SET_CREATE_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped create info");
    }
    XrResult result = CheckNames("action set", info->actionSetName, XR_MAX_ACTION_SET_NAME_SIZE,
                                 info->localizedActionSetName, XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE, call);
    if (result != XR_SUCCESS)
    {
        return result;
    }
    result = CheckNamesUnused(instance->actionSets, "action set", info->actionSetName,
                              info->localizedActionSetName, call);
    if (result != XR_SUCCESS)
    {
        return result;
    }
    auto set = std::make_unique<ActionSet>();
    set->instance = instance;
    set->name = info->actionSetName;
    set->localizedName = info->localizedActionSetName;
    set->priority = info->priority;
    // Ownership moves to the instance here, so `set` is empty after this line.
    AddObject(instance->actionSets, std::move(set), out);
    return XR_SUCCESS;
}

// Removes the set from the inside out: first its actions, then the session's reference to it, then
// its handle, and last the object itself.
XrResult DestroyActionSet(XrActionSet handle)
{
    ActionSet* set = Lookup<ActionSet>(handle);
    if (!set)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, "xrDestroyActionSet", "unknown action set");
    }
    // The instance is fetched while the set still exists, because it is needed up to the final
    // erase.
    Instance& instance = *set->instance;
    for (auto& action : set->actions)
    {
        DestroyActionObject(*action, instance);
    }
    if (instance.session)
    {
        // attachedSets holds plain pointers that each sync walks through, so the set has to leave
        // the list before it is freed.
        auto& attached = instance.session->attachedSets;
        attached.erase(std::remove(attached.begin(), attached.end(), set), attached.end());
    }
    Unregister(set);
    // The instance's list owns the set, so `set` and its actions must not be used after this.
    EraseObject(instance.actionSets, set);
    return XR_SUCCESS;
}

XrResult CreateAction(XrActionSet setHandle, const XrActionCreateInfo* info, XrAction* out)
{
    const char* call = "xrCreateAction";
    ActionSet* set = Lookup<ActionSet>(setHandle);
    if (!set)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, call, "unknown action set");
    }
    if (!info || !out || info->type != XR_TYPE_ACTION_CREATE_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped create info");
    }
    // Bindings are resolved once, when the set is attached. An action added later would have no
    // bound sources, so an attached set accepts no new actions.
    if (set->attached)
    {
        return Fail(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED, call, "action set %s is attached",
                    set->name.c_str());
    }
    XrResult result = CheckNames("action", info->actionName, XR_MAX_ACTION_NAME_SIZE,
                                 info->localizedActionName, XR_MAX_LOCALIZED_ACTION_NAME_SIZE, call);
    if (result != XR_SUCCESS)
    {
        return result;
    }
    // The switch does nothing but admit the known action types. Other values, which a caller can
    // pass by casting, stop here and never reach the code that picks a value by type.
    switch (info->actionType)
    {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
    case XR_ACTION_TYPE_FLOAT_INPUT:
    case XR_ACTION_TYPE_VECTOR2F_INPUT:
    case XR_ACTION_TYPE_POSE_INPUT:
    case XR_ACTION_TYPE_VIBRATION_OUTPUT:
        break;
    default:
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "action type %d", info->actionType);
    }
    // Uniqueness is per set, so two sets may each have an action called "grab".
    result = CheckNamesUnused(set->actions, "action", info->actionName, info->localizedActionName, call);
    if (result != XR_SUCCESS)
    {
        return result;
    }
    auto action = std::make_unique<Action>();
    // The paths are gathered in the new action, which is still local. Returning from the middle of
    // the loop therefore discards it and leaves the set unchanged.
    for (uint32_t i = 0; i < info->countSubactionPaths; ++i)
    {
        XrPath path = info->subactionPaths[i];
        std::string text = PathString(*set->instance, path);
        if (text.empty())
        {
            return Fail(XR_ERROR_PATH_INVALID, call, "subaction path %u is not a path", i);
        }
        // The count looks at the paths accepted so far, so a list of left, right, left fails at
        // its third entry.
        if (!IsTopLevelUserPath(text) ||
            std::count(action->subactionPaths.begin(), action->subactionPaths.end(), path) > 0)
        {
            return Fail(XR_ERROR_PATH_UNSUPPORTED, call, "subaction path %s", text.c_str());
        }
        action->subactionPaths.push_back(path);
    }
    action->set = set;
    action->name = info->actionName;
    action->localizedName = info->localizedActionName;
    action->type = info->actionType;
    AddObject(set->actions, std::move(action), out);
    return XR_SUCCESS;
}

XrResult DestroyAction(XrAction handle)
{
    Action* action = Lookup<Action>(handle);
    if (!action)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, "xrDestroyAction", "unknown action");
    }
    // The set is read from the action first, since the action no longer exists after EraseObject.
    ActionSet& set = *action->set;
    DestroyActionObject(*action, *set.instance);
    EraseObject(set.actions, action);
    return XR_SUCCESS;
}

// Validates a whole suggestion and stores it only if every binding is good. One bad binding
// rejects the call and leaves an earlier suggestion for the same profile in force. Suggestions for
// several profiles can be stored side by side, and attaching picks one of them.
XrResult SuggestInteractionProfileBindings(XrInstance instanceHandle,
                                           const XrInteractionProfileSuggestedBinding* suggested)
{
    const char* call = "xrSuggestInteractionProfileBindings";
    Instance* instance = Lookup<Instance>(instanceHandle);
    if (!instance)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, call, "unknown instance");
    }
    if (!suggested || suggested->type != XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped suggestion");
    }
    if (suggested->countSuggestedBindings == 0 || !suggested->suggestedBindings)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "no bindings");
    }
    std::string profile = PathString(*instance, suggested->interactionProfile);
    if (profile.empty())
    {
        return Fail(XR_ERROR_PATH_INVALID, call, "the interaction profile is not a path");
    }
    if (!IsKnownProfile(profile))
    {
        return Fail(XR_ERROR_PATH_UNSUPPORTED, call, "interaction profile %s is not supported",
                    profile.c_str());
    }
    // AttachSessionActionSets sets this flag for the whole instance. A suggestion that came later
    // would have no effect on the sources already resolved, so it is refused.
    if (instance->bindingsFrozen)
    {
        return Fail(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED, call, "action sets are already attached");
    }
    std::vector<XrActionSuggestedBinding> bindings;
    for (uint32_t i = 0; i < suggested->countSuggestedBindings; ++i)
    {
        const XrActionSuggestedBinding& binding = suggested->suggestedBindings[i];
        Action* action = Lookup<Action>(binding.action);
        // A valid handle is not enough: the action must also belong to this instance, because the
        // paths in the binding are looked up there.
        if (!action || action->set->instance != instance)
        {
            return Fail(XR_ERROR_HANDLE_INVALID, call, "binding %u names an unknown action", i);
        }
        std::string path = PathString(*instance, binding.binding);
        if (path.empty())
        {
            return Fail(XR_ERROR_PATH_INVALID, call, "binding %u (action %s) is not a path", i,
                        action->name.c_str());
        }
        BoundSource bound;
        std::string why;
        // The resolution serves as a check that the path suits both the profile and the action's
        // type. The resulting `bound` is dropped, and attaching resolves the stored binding again.
        // `why` carries the reason into the message.
        if (!ResolveBinding(profile, path, action->type, bound, why))
        {
            return Fail(XR_ERROR_PATH_UNSUPPORTED, call, "binding %u (action %s): %s", i,
                        action->name.c_str(), why.c_str());
        }
        bindings.push_back(binding);
    }
    instance->suggestedBindings[suggested->interactionProfile] = bindings; // replaces an earlier suggestion
    return XR_SUCCESS;
}

XrResult AttachSessionActionSets(XrSession handle, const XrSessionActionSetsAttachInfo* info)
{
    const char* call = "xrAttachSessionActionSets";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || info->type != XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO || info->countActionSets == 0 ||
        !info->actionSets)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing, untyped or empty attach info");
    }
    if (!session->attachedSets.empty())
    {
        return Fail(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED, call, "this session's action sets are attached");
    }
    // The handles are all resolved before anything is modified, so an unknown set in the list
    // leaves the session unattached and the bindings unfrozen.
    std::vector<ActionSet*> sets;
    for (uint32_t i = 0; i < info->countActionSets; ++i)
    {
        ActionSet* set = Lookup<ActionSet>(info->actionSets[i]);
        if (!set || set->instance != session->instance)
        {
            return Fail(XR_ERROR_HANDLE_INVALID, call, "action set %u is unknown", i);
        }
        sets.push_back(set);
    }
    Instance& instance = *session->instance;
    instance.bindingsFrozen = true;
    // Suggestions are keyed by path value, so the scripted profile's name has to be turned into a
    // path before the lookup. Suggestions for other profiles stay stored but unused.
    XrPath profile = InternPath(instance, instance.script.interactionProfile);
    auto suggestion = instance.suggestedBindings.find(profile);
    for (ActionSet* set : sets)
    {
        set->attached = true;
        for (auto& action : set->actions)
        {
            action->bound.clear();
            action->boundPaths.clear();
            // Without a suggestion the action keeps the empty source lists from just above, which
            // ReadAction turns into an inactive state.
            if (suggestion == instance.suggestedBindings.end())
            {
                continue;
            }
            for (const XrActionSuggestedBinding& binding : suggestion->second)
            {
                BoundSource bound;
                std::string why;
                // The suggestion covers the actions of all sets, so each action picks out its own
                // bindings by handle. An action bound to the trigger of both hands matches twice
                // and ends up with two sources, in the order they were suggested.
                if (binding.action == ToHandle<XrAction>(action.get()) &&
                    ResolveBinding(instance.script.interactionProfile, PathString(instance, binding.binding),
                                   action->type, bound, why))
                {
                    // The two lists grow together: the source is what each sync reads, and the
                    // path is what EnumerateBoundSourcesForAction returns.
                    action->bound.push_back(bound);
                    action->boundPaths.push_back(binding.binding);
                }
            }
        }
    }
    session->attachedSets = sets;
    // The event goes out under the same condition by which GetCurrentInteractionProfile reports a
    // profile for the hands, so the two agree. Otherwise the log line explains why the input stays
    // dead, since the call itself still succeeds.
    if (suggestion != instance.suggestedBindings.end())
    {
        XrEventDataInteractionProfileChanged event{};
        event.type = XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED;
        event.session = handle;
        XrEventDataBuffer buffer{};
        // The queue holds generic event buffers. OpenXR makes them large enough for any event, and
        // the receiver reads the type member at the front to know what to cast to.
        std::memcpy(&buffer, &event, sizeof(event));
        instance.events.push_back(buffer);
    }
    else
    {
        LogLine(
            "xrAttachSessionActionSets: no bindings were suggested for the scripted profile %s, so no action "
            "will become active",
            instance.script.interactionProfile.c_str());
    }
    return XR_SUCCESS;
}

XrResult GetCurrentInteractionProfile(XrSession handle, XrPath topLevelUserPath,
                                      XrInteractionProfileState* profile)
{
    const char* call = "xrGetCurrentInteractionProfile";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!profile || profile->type != XR_TYPE_INTERACTION_PROFILE_STATE)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped profile state");
    }
    // The profile is settled by attaching, so there is nothing to report before that and the call
    // fails instead of returning the null path.
    if (session->attachedSets.empty())
    {
        return Fail(XR_ERROR_ACTIONSET_NOT_ATTACHED, call, "no action set is attached");
    }
    Instance& instance = *session->instance;
    std::string user = PathString(instance, topLevelUserPath);
    if (!IsTopLevelUserPath(user))
    {
        return Fail(XR_ERROR_PATH_UNSUPPORTED, call, "%s is not a top-level user path", user.c_str());
    }
    XrPath scripted = InternPath(instance, instance.script.interactionProfile);
    bool hand = user == "/user/hand/left" || user == "/user/hand/right";
    // Both hands share the scripted profile, provided the application suggested bindings for it.
    // The head and the gamepad are valid paths but get the null path, as do the hands when there
    // was no such suggestion.
    profile->interactionProfile =
        hand && instance.suggestedBindings.count(scripted) ? scripted : XR_NULL_PATH;
    return XR_SUCCESS;
}

XrResult GetActionStateBoolean(XrSession session, const XrActionStateGetInfo* info,
                               XrActionStateBoolean* state)
{
    // Copies what the last sync stored, so repeated calls between two syncs give the same answer,
    // including changedSinceLastSync. FindActionForState has already checked that `state` is
    // present and correctly typed, and on failure the caller's structure is not written.
    const ActionState* s = nullptr;
    XrResult result = FindActionForState(session, info, state, XR_TYPE_ACTION_STATE_BOOLEAN,
                                         XR_ACTION_TYPE_BOOLEAN_INPUT, "xrGetActionStateBoolean", s);
    if (result == XR_SUCCESS)
    {
        state->currentState = s->value.boolean;
        state->changedSinceLastSync = s->changed;
        state->lastChangeTime = s->lastChangeTime;
        state->isActive = s->active;
    }
    return result;
}

XrResult GetActionStateFloat(XrSession session, const XrActionStateGetInfo* info, XrActionStateFloat* state)
{
    const ActionState* s = nullptr;
    XrResult result = FindActionForState(session, info, state, XR_TYPE_ACTION_STATE_FLOAT,
                                         XR_ACTION_TYPE_FLOAT_INPUT, "xrGetActionStateFloat", s);
    if (result == XR_SUCCESS)
    {
        state->currentState = s->value.scalar;
        state->changedSinceLastSync = s->changed;
        state->lastChangeTime = s->lastChangeTime;
        state->isActive = s->active;
    }
    return result;
}

XrResult GetActionStateVector2f(XrSession session, const XrActionStateGetInfo* info,
                                XrActionStateVector2f* state)
{
    const ActionState* s = nullptr;
    XrResult result = FindActionForState(session, info, state, XR_TYPE_ACTION_STATE_VECTOR2F,
                                         XR_ACTION_TYPE_VECTOR2F_INPUT, "xrGetActionStateVector2f", s);
    if (result == XR_SUCCESS)
    {
        // The value is copied member by member from the glm vector into OpenXR's own vector type.
        state->currentState = {s->value.vector.x, s->value.vector.y};
        state->changedSinceLastSync = s->changed;
        state->lastChangeTime = s->lastChangeTime;
        state->isActive = s->active;
    }
    return result;
}

XrResult GetActionStatePose(XrSession session, const XrActionStateGetInfo* info, XrActionStatePose* state)
{
    const ActionState* s = nullptr;
    XrResult result = FindActionForState(session, info, state, XR_TYPE_ACTION_STATE_POSE,
                                         XR_ACTION_TYPE_POSE_INPUT, "xrGetActionStatePose", s);
    if (result == XR_SUCCESS)
    {
        // A pose action has no value here, just whether a bound hand was active at the last sync.
        state->isActive = s->active;
    }
    return result;
}

XrResult SyncActions(XrSession handle, const XrActionsSyncInfo* info)
{
    const char* call = "xrSyncActions";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    // A count of zero is valid even with a null array. Such a sync makes every attached action
    // inactive.
    if (!info || info->type != XR_TYPE_ACTIONS_SYNC_INFO ||
        (info->countActiveActionSets > 0 && !info->activeActionSets))
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped sync info");
    }
    if (!session->running)
    {
        return Fail(XR_ERROR_SESSION_NOT_RUNNING, call, "the session is not running");
    }
    // The list is checked completely before any state is touched, so a sync that fails leaves the
    // states of the previous one readable.
    std::vector<ActionSet*> active;
    for (uint32_t i = 0; i < info->countActiveActionSets; ++i)
    {
        const XrActiveActionSet& entry = info->activeActionSets[i];
        ActionSet* set = Lookup<ActionSet>(entry.actionSet);
        if (!set)
        {
            return Fail(XR_ERROR_HANDLE_INVALID, call, "active action set %u is unknown", i);
        }
        // The set must be attached to this very session. This also matters for the update, which
        // walks the attached sets and would ignore a set from elsewhere.
        const auto& attached = session->attachedSets;
        if (std::find(attached.begin(), attached.end(), set) == attached.end())
        {
            return Fail(XR_ERROR_ACTIONSET_NOT_ATTACHED, call, "action set %s is not attached",
                        set->name.c_str());
        }
        std::string subaction = PathString(*session->instance, entry.subactionPath);
        if (entry.subactionPath != XR_NULL_PATH && !IsTopLevelUserPath(subaction))
        {
            return Fail(XR_ERROR_PATH_UNSUPPORTED, call, "subaction path %s", subaction.c_str());
        }
        active.push_back(set);
    }
    // A negative waitedFrame is treated as frame 0, so the script is not sampled before its start.
    // The same time becomes lastChangeTime for whatever changes in this sync.
    XrTime time = FrameTime(std::max<int64_t>(session->waitedFrame, 0));
    if (session->delivered != XR_SESSION_STATE_FOCUSED)
    {
        UpdateActionStates(*session, {}, time); // out of focus every action reads inactive
        // This is a success code in OpenXR, not an error, so callers testing for failure carry on
        // and find their actions inactive.
        return XR_SESSION_NOT_FOCUSED;
    }
    UpdateActionStates(*session, active, time);
    return XR_SUCCESS;
}

XrResult EnumerateBoundSourcesForAction(XrSession handle, const XrBoundSourcesForActionEnumerateInfo* info,
                                        uint32_t capacity, uint32_t* count, XrPath* sources)
{
    const char* call = "xrEnumerateBoundSourcesForAction";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || info->type != XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped enumerate info");
    }
    Action* action = Lookup<Action>(info->action);
    if (!action)
    {
        return Fail(XR_ERROR_HANDLE_INVALID, call, "unknown action");
    }
    if ((result = CheckActionAttached(*session, *action, call)) != XR_SUCCESS)
    {
        return result;
    }
    // The list was filled at attach time and can be empty, in which case the reported count is 0.
    // It lists bindings whether or not their hands are active at the moment.
    const std::vector<XrPath>& paths = action->boundPaths;
    return TwoCall(call, capacity, count, sources, static_cast<uint32_t>(paths.size()),
                   [&](XrPath& p, uint32_t i)
                   {
                       p = paths[i];
                       return XR_SUCCESS;
                   });
}

XrResult GetInputSourceLocalizedName(XrSession handle, const XrInputSourceLocalizedNameGetInfo* info,
                                     uint32_t capacity, uint32_t* count, char* buffer)
{
    const char* call = "xrGetInputSourceLocalizedName";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || info->type != XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO || info->whichComponents == 0)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call,
                    "missing or untyped get info, or no component asked for");
    }
    std::string path = PathString(*session->instance, info->sourcePath);
    if (path.empty())
    {
        return Fail(XR_ERROR_PATH_INVALID, call, "the source is not a path");
    }
    std::string name = "Simulated " + path;
    // The extra one is for the terminating zero, which the callback also delivers: c_str() may be
    // read at index size(). For "/user/hand/left" the name has 25 characters and the count is 26.
    return TwoCall(call, capacity, count, buffer, static_cast<uint32_t>(name.size() + 1),
                   [&](char& c, uint32_t i)
                   {
                       c = name.c_str()[i];
                       return XR_SUCCESS;
                   });
}

XrResult ApplyHapticFeedback(XrSession handle, const XrHapticActionInfo* info,
                             const XrHapticBaseHeader* feedback)
{
    const char* call = "xrApplyHapticFeedback";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || info->type != XR_TYPE_HAPTIC_ACTION_INFO || !feedback ||
        feedback->type != XR_TYPE_HAPTIC_VIBRATION)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped haptic info or vibration");
    }
    // Besides finding the action this enforces its type, so a boolean action passed by mistake
    // gets a type mismatch and not an unknown handle.
    Action* action =
        FindActionOfType(info->action, XR_ACTION_TYPE_VIBRATION_OUTPUT, "a vibration output", call, result);
    if (!action)
    {
        return result;
    }
    if ((result = CheckActionAttached(*session, *action, call)) != XR_SUCCESS)
    {
        return result;
    }
    // The simulation has nothing to vibrate, so a valid request is neither stored nor played. Its
    // result depends on focus alone, and the unfocused answer is again a success code.
    return session->delivered == XR_SESSION_STATE_FOCUSED ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}

XrResult StopHapticFeedback(XrSession handle, const XrHapticActionInfo* info)
{
    const char* call = "xrStopHapticFeedback";
    XrResult result;
    Session* session = FindSession(handle, call, result);
    if (!session)
    {
        return result;
    }
    if (!info || info->type != XR_TYPE_HAPTIC_ACTION_INFO)
    {
        return Fail(XR_ERROR_VALIDATION_FAILURE, call, "missing or untyped haptic info");
    }
    Action* action =
        FindActionOfType(info->action, XR_ACTION_TYPE_VIBRATION_OUTPUT, "a vibration output", call, result);
    if (!action)
    {
        return result;
    }
    // ApplyHapticFeedback keeps no record of a vibration, so there is nothing to cancel and just
    // the focus result remains.
    return session->delivered == XR_SESSION_STATE_FOCUSED ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}
} // namespace xrsim
