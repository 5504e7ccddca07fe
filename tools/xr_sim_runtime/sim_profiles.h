// The interaction profiles the simulated controllers answer to, and how one binding path of a profile
// reads the scripted hand input.
#pragma once

#include "sim_script.h"

#include <openxr/openxr.h>

#include <string>

namespace xrsim
{
enum class SourceKind
{
    Boolean,
    Float,
    Vector2,
    Pose,
    Haptic
};

enum class Source
{
    SelectClick,
    MenuClick,
    SystemClick,
    TriggerValue,
    TriggerClick,
    TriggerTouch,
    SqueezeValue,
    SqueezeClick,
    AClick,
    ATouch,
    BClick,
    BTouch,
    XClick,
    XTouch,
    YClick,
    YTouch,
    Stick,
    StickX,
    StickY,
    StickClick,
    StickTouch,
    Trackpad,
    TrackpadX,
    TrackpadY,
    TrackpadClick,
    TrackpadTouch,
    ThumbrestTouch,
    GripPose,
    AimPose,
    Haptic
};

enum class Hand
{
    Left,
    Right
};

// One resolved binding: which hand and which of its inputs.
struct BoundSource
{
    Hand hand;
    Source source;
    SourceKind kind;
};

struct SourceValue
{
    bool boolean = false;
    float scalar = 0.0f;
    glm::vec2 vector{0.0f};
};

bool IsKnownProfile(const std::string& profilePath);
// Resolves `bindingPath` in `profilePath` for an action of `actionType`. On failure `why` says what is
// wrong (unknown path, or a path whose kind the action cannot read) and false is returned.
bool ResolveBinding(const std::string& profilePath, const std::string& bindingPath, XrActionType actionType,
                    BoundSource& out, std::string& why);
SourceValue ReadSource(const BoundSource& bound, const HandInput& hand);
} // namespace xrsim
