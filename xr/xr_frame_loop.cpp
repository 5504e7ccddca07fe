// XrBuddy's frame loop: wait for, begin and end each frame of a running session; in a frame to be
// rendered, locate the spaces and the eyes' views (all of them before the first eye is drawn), then draw
// each eye through the eye renderer into its acquired swapchain image with its depth texture, and submit
// the eyes as one projection layer. After each eye the framebuffer is bound back to 0.
// Needs: the OpenXR loader, GLEW with a current GL context, gl/math_helpers.h.
#include "xr/xr_buddy.h"

#include <cmath>

#include <GL/glew.h>

#include "gl/math_helpers.h"
#include "xr/xr_common.h"

bool XrBuddy::RenderFrame()
{
    if (sessionState != XR_SESSION_STATE_READY && sessionState != XR_SESSION_STATE_SYNCHRONIZED &&
        sessionState != XR_SESSION_STATE_VISIBLE && sessionState != XR_SESSION_STATE_FOCUSED)
    {
        return true;
    }

    XrFrameWaitInfo waitInfo = {};
    waitInfo.type = XR_TYPE_FRAME_WAIT_INFO;
    waitInfo.next = nullptr;
    XrFrameState frameState = {};
    frameState.type = XR_TYPE_FRAME_STATE;
    frameState.next = nullptr;
    XrResult result = xrWaitFrame(session, &waitInfo, &frameState);
    if (!ReportXrResult(instance, result, "xrWaitFrame"))
    {
        return false;
    }

    XrFrameBeginInfo beginInfo = {};
    beginInfo.type = XR_TYPE_FRAME_BEGIN_INFO;
    beginInfo.next = nullptr;
    result = xrBeginFrame(session, &beginInfo);
    if (!ReportXrResult(instance, result, "xrBeginFrame"))
    {
        return false;
    }

    std::vector<XrCompositionLayerBaseHeader*> layers;
    XrCompositionLayerProjection layer = {};
    layer.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION;
    layer.next = nullptr;
    layer.layerFlags = 0;
    std::vector<XrCompositionLayerProjectionView> projViews;

    if (frameState.shouldRender == XR_TRUE)
    {
        if (!UpdateTrackedSpaces(frameState.predictedDisplayTime))
        {
            return false;
        }
        // A layer without views (nothing located this frame) would be refused by the runtime.
        if (RenderProjectionLayer(frameState.predictedDisplayTime, projViews, layer) && layer.viewCount > 0)
        {
            layers.push_back((XrCompositionLayerBaseHeader*)&layer);
        }
    }

    XrFrameEndInfo endInfo = {};
    endInfo.type = XR_TYPE_FRAME_END_INFO;
    endInfo.next = nullptr;
    endInfo.displayTime = frameState.predictedDisplayTime;
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    endInfo.layerCount = (uint32_t)layers.size();
    endInfo.layers = layers.data();
    result = xrEndFrame(session, &endInfo);
    return ReportXrResult(instance, result, "xrEndFrame");
}

static void SetFramebufferSrgb(bool on)
{
    if (on)
    {
        glEnable(GL_FRAMEBUFFER_SRGB);
    }
    else
    {
        glDisable(GL_FRAMEBUFFER_SRGB);
    }
}

// The view's pose in the located space and its field of view as tangents.
ViewFrustum XrBuddy::ViewFromXr(const XrView& view) const
{
    const XrPosef& pose = view.pose;
    glm::quat eyeRot;
    eyeRot.x = pose.orientation.x;
    eyeRot.y = pose.orientation.y;
    eyeRot.z = pose.orientation.z;
    eyeRot.w = pose.orientation.w;
    ViewFrustum frustum;
    frustum.pose = ComposeMat4(eyeRot, glm::vec3(pose.position.x, pose.position.y, pose.position.z));
    frustum.tangents = glm::vec4(tanf(view.fov.angleLeft), tanf(view.fov.angleRight), tanf(view.fov.angleUp),
                                 tanf(view.fov.angleDown));
    frustum.nearFar = nearFar;
    return frustum;
}

// The views at displayTime in the floor space, into frameViews; false when locating failed, `located`
// false when the runtime located nothing this frame.
bool XrBuddy::LocateViews(XrTime displayTime, std::vector<XrView>& views, bool& located)
{
    views.assign(viewConfigs.size(), XrView{});
    for (XrView& view : views)
    {
        view.type = XR_TYPE_VIEW;
        view.next = nullptr;
    }
    XrViewState viewState = {};
    viewState.type = XR_TYPE_VIEW_STATE;
    viewState.next = nullptr;

    XrViewLocateInfo locateInfo = {};
    locateInfo.type = XR_TYPE_VIEW_LOCATE_INFO;
    locateInfo.next = nullptr;
    locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locateInfo.displayTime = displayTime;
    locateInfo.space = stageSpace;
    uint32_t viewCount = 0;
    XrResult result =
        xrLocateViews(session, &locateInfo, &viewState, (uint32_t)views.size(), &viewCount, views.data());
    located = false;
    if (!ReportXrResult(instance, result, "xrLocateViews"))
    {
        return false;
    }
    if (result != XR_SUCCESS)
    {
        return true;
    }
    views.resize(viewCount);
    // Every view is known before the first is drawn, so that one cull and sort can serve them all.
    frameViews.resize(viewCount);
    for (uint32_t i = 0; i < viewCount; i++)
    {
        frameViews[i] = ViewFromXr(views[i]);
    }
    located = true;
    return true;
}

bool XrBuddy::RenderProjectionLayer(XrTime displayTime,
                                    std::vector<XrCompositionLayerProjectionView>& projViews,
                                    XrCompositionLayerProjection& layer)
{
    std::vector<XrView> views;
    bool located = false;
    if (!LocateViews(displayTime, views, located))
    {
        return false;
    }
    if (!located)
    {
        return true;
    }
    projViews.resize(views.size());
    for (uint32_t i = 0; i < views.size(); i++)
    {
        if (!RenderEye(i, views[i], projViews[i]))
        {
            return false;
        }
        layer.space = stageSpace;
        layer.viewCount = (uint32_t)projViews.size();
        layer.views = projViews.data();
    }
    return true;
}

// Eye i drawn into the swapchain image it acquires, which is released again; projView describes it.
bool XrBuddy::RenderEye(uint32_t i, const XrView& view, XrCompositionLayerProjectionView& projView)
{
    const SwapchainSet& swapchain = swapchains[i];

    XrSwapchainImageAcquireInfo acquireInfo = {};
    acquireInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO;
    acquireInfo.next = nullptr;
    uint32_t imageIndex = 0;
    XrResult result = xrAcquireSwapchainImage(swapchain.handle, &acquireInfo, &imageIndex);
    if (!ReportXrResult(instance, result, "xrAcquireSwapchainImage"))
    {
        return false;
    }

    XrSwapchainImageWaitInfo waitInfo = {};
    waitInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO;
    waitInfo.next = nullptr;
    waitInfo.timeout = XR_INFINITE_DURATION;
    result = xrWaitSwapchainImage(swapchain.handle, &waitInfo);
    if (!ReportXrResult(instance, result, "xrWaitSwapchainImage"))
    {
        return false;
    }

    projView = {};
    projView.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW;
    projView.next = nullptr;
    projView.pose = view.pose;
    projView.fov = view.fov;
    projView.subImage.swapchain = swapchain.handle;
    projView.subImage.imageRect.offset = {0, 0};
    projView.subImage.imageRect.extent = {swapchain.width, swapchain.height};
    projView.subImage.imageArrayIndex = 0;

    const uint32_t colorTexture = swapchainImages[i][imageIndex].image;
    if (i == 0)
    {
        olderMirrorColor = newestMirrorColor;
        newestMirrorColor = colorTexture;
    }
    const uint32_t depthTexture = DepthTextureFor(colorTexture, swapchain);

    const XrRect2Di& rect = projView.subImage.imageRect;
    glBindFramebuffer(GL_FRAMEBUFFER, eyeFramebuffer);
    glViewport(rect.offset.x, rect.offset.y, rect.extent.width, rect.extent.height);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0);

    const glm::vec4& t = frameViews[i].tangents;
    const glm::mat4 projMat = ProjectionFromTangents(t.x, t.y, t.z, t.w, nearFar.x, nearFar.y);
    const glm::mat4& eyeMat = frameViews[i].pose;
    const glm::vec4 viewport((float)rect.offset.x, (float)rect.offset.y, (float)rect.extent.width,
                             (float)rect.extent.height);

    // Linear light drawn into an sRGB image is encoded on the way in; other images store what is
    // drawn. The window's own setting comes back afterwards, for the mirror.
    const bool windowSrgb = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    SetFramebufferSrgb(swapchainFormat.srgb);
    if (eyeRenderer)
    {
        eyeRenderer(projMat, eyeMat, viewport, nearFar, (int)i);
    }
    SetFramebufferSrgb(windowSrgb);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    XrSwapchainImageReleaseInfo releaseInfo = {};
    releaseInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO;
    releaseInfo.next = nullptr;
    result = xrReleaseSwapchainImage(swapchain.handle, &releaseInfo);
    return ReportXrResult(instance, result, "xrReleaseSwapchainImage");
}
