// The simulated runtime's script: the configuration (extensions, spaces, views, formats, GL version
// limits, controller profile) and the per-frame input (head and controller poses, buttons, axes) and
// session-state timeline, read from the JSON file named by TRIVELMONT_XR_SIM_SCRIPT. The format is
// described in README.md beside this file.
#pragma once

#include <openxr/openxr.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace xrsim
{
struct Pose
{
    glm::quat orientation{1.0f, 0.0f, 0.0f, 0.0f}; // w, x, y, z
    glm::vec3 position{0.0f};
};

struct HandInput
{
    bool active = true; // false: the controller is switched off
    Pose grip;
    Pose aim;
    float trigger = 0.0f;
    float squeeze = 0.0f;
    glm::vec2 stick{0.0f};
    glm::vec2 trackpad{0.0f};
    bool menu = false, system = false, a = false, b = false, x = false, y = false;
    bool stickClick = false, trackpadClick = false, trackpadTouch = false;
};

struct FrameInput
{
    Pose head;
    bool headTracked = true;
    HandInput left;
    HandInput right;
    bool shouldRender = true;
};

struct Fov // radians, as in XrFovf
{
    float left, right, up, down;
};

struct ViewSetup
{
    int32_t width = 1024;
    int32_t height = 1024;
    Fov fov{};
};

// At the end of frame `frame` the runtime walks the session towards `state`.
struct StateStep
{
    int64_t frame;
    XrSessionState state;
};

class Script
{
  public:
    std::vector<std::string> extensions{"XR_KHR_opengl_enable", "XR_FB_color_space"};
    bool headMounted = true;
    bool stereo = true;
    bool stage = true;
    XrVersion glMinVersion = XR_MAKE_VERSION(4, 0, 0);
    XrVersion glMaxVersion = XR_MAKE_VERSION(4, 6, 0);
    XrVersion runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
    std::vector<ViewSetup> views;
    float ipd = 0.063f;
    std::vector<int64_t> swapchainFormats;
    uint32_t swapchainImageCount = 3;
    std::string interactionProfile = "/interaction_profiles/oculus/touch_controller";
    Pose localInStage;
    std::vector<StateStep> timeline{{0, XR_SESSION_STATE_FOCUSED}};
    std::string afterEnd = "exit"; // "exit", "idle" or "ready"
    std::set<int64_t> captureFrames;

    Script();
    // The file named by TRIVELMONT_XR_SIM_SCRIPT, or the defaults when the variable is unset or empty.
    bool LoadFromEnvironment(std::string& error);
    bool LoadFromText(const std::string& text, std::string& error);
    // The input in effect at `frame`: the defaults with every keyed entry up to that frame applied in order.
    FrameInput InputAt(int64_t frame) const;

  private:
    nlohmann::json baseInput;
    std::vector<std::pair<int64_t, nlohmann::json>> keyedInput; // sorted by frame
    mutable int64_t cachedFrame = -1;
    mutable FrameInput cachedInput;
};

XrSessionState SessionStateFromName(const std::string& name); // XR_SESSION_STATE_UNKNOWN when unknown
} // namespace xrsim
