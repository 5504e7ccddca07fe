// XrBuddy: the viewer's one connection to an OpenXR runtime. Creates the instance, the session on the
// current OpenGL context, the controller actions, the reference spaces and one swapchain per eye, follows
// the session's lifecycle and renders each frame's eyes through a callback. One file per concern:
// xr_buddy.cpp (lifetime), xr_instance.cpp, xr_session.cpp, xr_actions.cpp, xr_spaces.cpp,
// xr_swapchains.cpp, xr_frame_loop.cpp.
// Needs: the OpenXR loader, a current GL context (Init, RenderFrame, destructor), app/log.h, gl math helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

// Only the OpenGL swapchain-image and requirements types are needed here; they pull in no GL or window
// system header. The window-system binding lives in xr/xr_platform_binding.cpp.
#ifndef XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_GRAPHICS_API_OPENGL
#endif
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "gl/view_frustum.h"
#include "xr/swapchain_format.h"

struct PlatformContext;

// Per-eye render callback: projection (camera to GL clip space), eye pose (eye to stage space),
// viewport in pixels (x, y, width, height), near/far, and the eye number (0 for the first view).
using EyeRenderer = std::function<void(const glm::mat4& projMat, const glm::mat4& eyeMat,
                                       const glm::vec4& viewport, const glm::vec2& nearFar, int viewNum)>;

class XrBuddy
{
  public:
    XrBuddy(PlatformContext& platformContextIn, const glm::vec2& nearFarIn);
    ~XrBuddy();

    XrBuddy(const XrBuddy&) = delete;
    XrBuddy& operator=(const XrBuddy&) = delete;

    bool Init();
    bool PollEvents();
    bool SyncInput();

    bool GetActionBool(const std::string& actionName, bool& value, bool& valid, bool& changed) const;
    bool GetActionFloat(const std::string& actionName, float& value, bool& valid, bool& changed) const;
    bool GetActionVec2(const std::string& actionName, glm::vec2& value, bool& valid, bool& changed) const;
    bool GetActionPosition(const std::string& actionName, glm::vec3& position, bool& valid,
                           bool& tracked) const;
    bool GetActionOrientation(const std::string& actionName, glm::quat& orientation, bool& valid,
                              bool& tracked) const;

    void SetEyeRenderer(EyeRenderer eyeRendererIn) { eyeRenderer = eyeRendererIn; }
    // The clip distances of the frames rendered from now on, in the floor space's metres.
    void SetNearFar(const glm::vec2& nearFarIn) { nearFar = nearFarIn; }
    bool IsSessionRunning() const { return sessionRunning; }
    bool RenderFrame();
    uint32_t MirrorColorTexture() const { return olderMirrorColor; }
    // The views of the frame being rendered, located before its first eye is drawn: each eye's pose in
    // the floor space, its field of view and nearFar. Empty before the first located frame.
    const std::vector<ViewFrustum>& FrameViews() const { return frameViews; }
    // The eye images' format, chosen by Init; whether the eye framebuffer encodes to sRGB follows it.
    const SwapchainFormat& EyeSwapchainFormat() const { return swapchainFormat; }

    struct SwapchainSet
    {
        XrSwapchain handle;
        int32_t width;
        int32_t height;
    };

    struct ActionEntry
    {
        XrAction action;
        XrActionType type;
        union
        {
            XrActionStateBoolean boolState;
            XrActionStateFloat floatState;
            XrActionStateVector2f vec2State;
            XrActionStatePose poseState;
        } state;
        XrSpace space;
        XrSpaceLocation spaceLocation;
        XrSpaceVelocity spaceVelocity;
    };

  private:
    // xr_instance.cpp
    bool CreateInstance();
    bool FindSystem();
    bool ReadViewConfigurations();
    // xr_session.cpp
    bool CreateSession();
    bool SetColorSpace();
    // xr_actions.cpp
    bool SetupActions();
    bool SuggestBindings();
    // The entry of that name when it has that type, else null.
    const ActionEntry* FindAction(const std::string& actionName, XrActionType type) const;
    // False for a name that is neither "head_pose" nor a pose action; location is left null while the
    // action has nothing located to report.
    bool FindPoseLocation(const std::string& actionName, const XrSpaceLocation*& location) const;
    // xr_spaces.cpp
    bool CreateSpaces();
    bool UpdateTrackedSpaces(XrTime displayTime);
    // xr_swapchains.cpp
    bool ChooseEyeFormat(const std::vector<int64_t>& formats);
    bool CreateSwapchains();
    // The depth texture that goes with a swapchain's colour image, made on first use.
    uint32_t DepthTextureFor(uint32_t colorTexture, const SwapchainSet& swapchain);
    // xr_frame_loop.cpp
    ViewFrustum ViewFromXr(const XrView& view) const;
    bool LocateViews(XrTime displayTime, std::vector<XrView>& views, bool& located);
    bool RenderProjectionLayer(XrTime displayTime, std::vector<XrCompositionLayerProjectionView>& projViews,
                               XrCompositionLayerProjection& layer);
    bool RenderEye(uint32_t i, const XrView& view, XrCompositionLayerProjectionView& projView);

    bool constructed = false;
    PlatformContext& platformContext;
    XrSessionState sessionState = XR_SESSION_STATE_UNKNOWN;
    std::vector<XrExtensionProperties> extensionList;
    std::vector<XrApiLayerProperties> apiLayerList;
    std::vector<XrViewConfigurationView> viewConfigs;
    XrInstance instance = XR_NULL_HANDLE;
    XrSystemId systemId = XR_NULL_SYSTEM_ID;
    XrSystemProperties systemProperties = {};
    XrSession session = XR_NULL_HANDLE;
    XrActionSet actionSet = XR_NULL_HANDLE;
    std::map<std::string, ActionEntry> actionTable;
    // The floor space every pose is reported in: STAGE, else LOCAL_FLOOR, else LOCAL lowered to a
    // standing eye's floor.
    XrSpace stageSpace = XR_NULL_HANDLE;
    XrSpace viewSpace = XR_NULL_HANDLE;
    XrSpaceLocation viewSpaceLocation = {};
    XrSpaceVelocity viewSpaceVelocity = {};
    SwapchainFormat swapchainFormat;
    std::vector<SwapchainSet> swapchains;
    std::vector<std::vector<XrSwapchainImageOpenGLKHR>> swapchainImages;
    uint32_t eyeFramebuffer = 0;
    std::map<uint32_t, uint32_t> depthByColor;
    uint32_t olderMirrorColor = 0;
    uint32_t newestMirrorColor = 0;
    bool sessionRunning = false;
    EyeRenderer eyeRenderer;
    std::vector<ViewFrustum> frameViews;
    glm::vec2 nearFar;
};
