// Interaction profile tables of the simulated controllers (see sim_profiles.h).
#include "sim_profiles.h"

#include <vector>

namespace xrsim
{
namespace
{
// Binding paths are matched against fixed per-hand tables, and the input they name is later read
// out of the scripted hand state. ResolveBinding finds the profile, picks the hand's table from
// the path prefix, looks for an exact component and then for an implied one, and checks that the
// action type can read it. The result is a small BoundSource, which ReadSource turns into a value
// without going back to the tables. The profile list is built on the first lookup and not changed
// afterwards, so pointers into it stay valid.
struct Component
{
    const char* identifier; // "trigger"; the component path is "input/<identifier>[/<component>]"
    const char* component;  // "value", or "" for a two-axis identifier such as "thumbstick"
    SourceKind kind;
    Source source;
};

struct Profile
{
    const char* path;
    std::vector<Component> left;
    std::vector<Component> right;
};

using K = SourceKind;
using S = Source;

const std::vector<Component> kSimpleHand = {{"select", "click", K::Boolean, S::SelectClick},
                                            {"menu", "click", K::Boolean, S::MenuClick},
                                            {"grip", "pose", K::Pose, S::GripPose},
                                            {"aim", "pose", K::Pose, S::AimPose},
                                            {"haptic", "", K::Haptic, S::Haptic}};

// Twelve entries are shared, then five are added per hand: x, y and menu on the left, a, b and
// system on the right. "input/menu/click" on the right hand therefore does not resolve in this
// profile.
std::vector<Component> TouchHand(bool left)
{
    std::vector<Component> hand = {{"squeeze", "value", K::Float, S::SqueezeValue},
                                   {"trigger", "value", K::Float, S::TriggerValue},
                                   {"trigger", "touch", K::Boolean, S::TriggerTouch},
                                   {"thumbstick", "", K::Vector2, S::Stick},
                                   {"thumbstick", "x", K::Float, S::StickX},
                                   {"thumbstick", "y", K::Float, S::StickY},
                                   {"thumbstick", "click", K::Boolean, S::StickClick},
                                   {"thumbstick", "touch", K::Boolean, S::StickTouch},
                                   {"thumbrest", "touch", K::Boolean, S::ThumbrestTouch},
                                   {"grip", "pose", K::Pose, S::GripPose},
                                   {"aim", "pose", K::Pose, S::AimPose},
                                   {"haptic", "", K::Haptic, S::Haptic}};
    if (left)
    {
        hand.insert(hand.end(), {{"x", "click", K::Boolean, S::XClick},
                                 {"x", "touch", K::Boolean, S::XTouch},
                                 {"y", "click", K::Boolean, S::YClick},
                                 {"y", "touch", K::Boolean, S::YTouch},
                                 {"menu", "click", K::Boolean, S::MenuClick}});
    }
    else
    {
        hand.insert(hand.end(), {{"a", "click", K::Boolean, S::AClick},
                                 {"a", "touch", K::Boolean, S::ATouch},
                                 {"b", "click", K::Boolean, S::BClick},
                                 {"b", "touch", K::Boolean, S::BTouch},
                                 {"system", "click", K::Boolean, S::SystemClick}});
    }
    return hand;
}

// Both "trigger/click" and "trigger/value" exist here, so a bare "input/trigger" resolves to the
// click for a boolean action and to the value for a float one.
const std::vector<Component> kViveHand = {{"system", "click", K::Boolean, S::SystemClick},
                                          {"squeeze", "click", K::Boolean, S::SqueezeClick},
                                          {"menu", "click", K::Boolean, S::MenuClick},
                                          {"trigger", "click", K::Boolean, S::TriggerClick},
                                          {"trigger", "value", K::Float, S::TriggerValue},
                                          {"trackpad", "", K::Vector2, S::Trackpad},
                                          {"trackpad", "x", K::Float, S::TrackpadX},
                                          {"trackpad", "y", K::Float, S::TrackpadY},
                                          {"trackpad", "click", K::Boolean, S::TrackpadClick},
                                          {"trackpad", "touch", K::Boolean, S::TrackpadTouch},
                                          {"grip", "pose", K::Pose, S::GripPose},
                                          {"aim", "pose", K::Pose, S::AimPose},
                                          {"haptic", "", K::Haptic, S::Haptic}};

const std::vector<Profile>& Profiles()
{
    // The static copies kSimpleHand and kViveHand on the first call, so that call must come after
    // this file's globals have been initialised; a static initialiser elsewhere could otherwise
    // copy empty lists.
    static const std::vector<Profile> profiles = {
        {"/interaction_profiles/khr/simple_controller", kSimpleHand, kSimpleHand},
        {"/interaction_profiles/oculus/touch_controller", TouchHand(true), TouchHand(false)},
        {"/interaction_profiles/htc/vive_controller", kViveHand, kViveHand}};
    return profiles;
}

const Profile* FindProfile(const std::string& path)
{
    for (const Profile& profile : Profiles())
    {
        if (path == profile.path)
        {
            return &profile;
        }
    }
    return nullptr;
}

bool ActionReads(XrActionType actionType, SourceKind kind)
{
    switch (actionType)
    {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
    case XR_ACTION_TYPE_FLOAT_INPUT:
        return kind == K::Boolean || kind == K::Float; // the runtime converts between the two
    case XR_ACTION_TYPE_VECTOR2F_INPUT:
        return kind == K::Vector2;
    case XR_ACTION_TYPE_POSE_INPUT:
        return kind == K::Pose;
    case XR_ACTION_TYPE_VIBRATION_OUTPUT:
        return kind == K::Haptic;
    default:
        return false;
    }
}

// For a path that names an identifier without its component ("input/trigger"), the component an action
// of this type reads, in order of preference.
std::vector<const char*> ImpliedComponents(XrActionType actionType)
{
    switch (actionType)
    {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
        return {"click", "value"};
    case XR_ACTION_TYPE_FLOAT_INPUT:
        return {"value", "click"};
    case XR_ACTION_TYPE_VECTOR2F_INPUT:
        return {""};
    case XR_ACTION_TYPE_POSE_INPUT:
        return {"pose"};
    default:
        return {};
    }
}

// Builds the part after the hand prefix: {"trigger", "value"} gives "input/trigger/value" and
// {"thumbstick", ""} gives "input/thumbstick".
std::string ComponentPath(const Component& c)
{
    if (c.kind == K::Haptic)
    {
        // Haptics are the one output and have a fixed path, so the identifier of such an entry
        // plays no part here.
        return "output/haptic";
    }
    std::string path = std::string("input/") + c.identifier;
    if (c.component[0] != '\0')
    {
        path += std::string("/") + c.component;
    }
    return path;
}
} // namespace

bool IsKnownProfile(const std::string& profilePath)
{
    return FindProfile(profilePath) != nullptr;
}

// `out` is written only on success and `why` only on failure. For a boolean action,
// "/user/hand/left/input/trigger" in touch_controller has no exact entry, the try for "click"
// finds none, and "value" then gives Left, TriggerValue, Float.
bool ResolveBinding(const std::string& profilePath, const std::string& bindingPath, XrActionType actionType,
                    BoundSource& out, std::string& why)
{
    const Profile* profile = FindProfile(profilePath);
    if (!profile)
    {
        why = "unknown interaction profile " + profilePath;
        return false;
    }
    const std::string leftPrefix = "/user/hand/left/", rightPrefix = "/user/hand/right/";
    Hand hand;
    std::string rest;
    // Comparing from position 0 is well defined even for a path shorter than the prefix, which
    // just does not match. The prefix ends in a slash, so `rest` starts where the text from
    // ComponentPath starts.
    if (bindingPath.compare(0, leftPrefix.size(), leftPrefix) == 0)
    {
        hand = Hand::Left;
        rest = bindingPath.substr(leftPrefix.size());
    }
    else if (bindingPath.compare(0, rightPrefix.size(), rightPrefix) == 0)
    {
        hand = Hand::Right;
        rest = bindingPath.substr(rightPrefix.size());
    }
    else
    {
        why = bindingPath + " is not a path of a hand in " + profilePath;
        return false;
    }
    const std::vector<Component>& components = hand == Hand::Left ? profile->left : profile->right;
    const Component* found = nullptr;
    for (const Component& c : components)
    {
        // An exact match is final: a float action on "input/thumbstick" finds the Vector2 entry
        // and is refused below, with no try for "x" or "y".
        if (rest == ComponentPath(c))
        {
            found = &c;
            break;
        }
    }
    if (!found)
    {
        // Preference is the outer loop, so a preferred component wins even when the table lists it
        // after a less preferred one.
        for (const char* implied : ImpliedComponents(actionType))
        {
            for (const Component& c : components)
            {
                // Without the haptic test, "input/haptic" would match for a vector action, whose
                // implied component is empty like that of the haptic entry.
                if (c.kind != K::Haptic && rest == std::string("input/") + c.identifier &&
                    std::string(c.component) == implied)
                {
                    found = &c;
                    break;
                }
            }
            if (found)
            {
                break;
            }
        }
    }
    if (!found)
    {
        why = bindingPath + " does not exist in " + profilePath;
        return false;
    }
    if (!ActionReads(actionType, found->kind))
    {
        why = bindingPath + " in " + profilePath + " cannot drive an action of type " +
              std::to_string(actionType);
        return false;
    }
    out = {hand, found->source, found->kind};
    return true;
}

// Starts from false, 0 and a zero vector and fills in just the fields the source has. Boolean and
// float sources set both `boolean` and `scalar`, so either action type can read the result; a
// vector source leaves those two at their defaults.
SourceValue ReadSource(const BoundSource& bound, const HandInput& hand)
{
    constexpr float kPressThreshold = 0.5f; // analogue values count as pressed from here on
    SourceValue v;
    auto setBool = [&v](bool b)
    {
        v.boolean = b;
        v.scalar = b ? 1.0f : 0.0f;
    };
    // A trigger at 0.3 gives scalar 0.3 and boolean false; at 0.5 the boolean turns true, the same
    // limit that TriggerClick uses.
    auto setFloat = [&v, kPressThreshold](float f)
    {
        v.scalar = f;
        v.boolean = f >= kPressThreshold;
    };
    switch (bound.source)
    {
    case S::SelectClick:
    case S::TriggerClick:
        setBool(hand.trigger >= kPressThreshold);
        break;
    case S::TriggerTouch:
        setBool(hand.trigger > 0.0f);
        break;
    case S::TriggerValue:
        setFloat(hand.trigger);
        break;
    case S::SqueezeValue:
        setFloat(hand.squeeze);
        break;
    case S::SqueezeClick:
        setBool(hand.squeeze >= kPressThreshold);
        break;
    case S::MenuClick:
        setBool(hand.menu);
        break;
    case S::SystemClick:
        setBool(hand.system);
        break;
    case S::AClick:
    case S::ATouch:
        setBool(hand.a);
        break;
    case S::BClick:
    case S::BTouch:
        setBool(hand.b);
        break;
    case S::XClick:
    case S::XTouch:
        setBool(hand.x);
        break;
    case S::YClick:
    case S::YTouch:
        setBool(hand.y);
        break;
    case S::Stick:
        v.vector = hand.stick;
        break;
    case S::StickX:
        setFloat(hand.stick.x);
        break;
    case S::StickY:
        setFloat(hand.stick.y);
        break;
    case S::StickClick:
        setBool(hand.stickClick);
        break;
    case S::StickTouch:
        // A click or any deflection implies touch, which keeps a pressed or tilted stick from
        // reading as untouched.
        setBool(hand.stickClick || hand.stick != glm::vec2(0.0f));
        break;
    case S::Trackpad:
        v.vector = hand.trackpad;
        break;
    case S::TrackpadX:
        setFloat(hand.trackpad.x);
        break;
    case S::TrackpadY:
        setFloat(hand.trackpad.y);
        break;
    case S::TrackpadClick:
        setBool(hand.trackpadClick);
        break;
    case S::TrackpadTouch:
        setBool(hand.trackpadTouch || hand.trackpadClick || hand.trackpad != glm::vec2(0.0f));
        break;
    // These keep the defaults: the thumbrest reads as untouched, and poses and haptics have no
    // field in SourceValue.
    case S::ThumbrestTouch:
    case S::GripPose:
    case S::AimPose:
    case S::Haptic:
        break;
    }
    return v;
}
} // namespace xrsim
