// App, VR viewing path: OpenXR start-up, the mirror shader and per-eye callback (the scene and a mark
// for each tracked controller), the VR part of Process (controller input into the MagicCarpet) and
// the VR branch of Render (the headset frame, then the first eye's previous image mirrored into the
// desktop window).
// Needs: the GL context current (InitXr, InitMirror, RenderVr), an OpenXR runtime through XrBuddy.
#include "app/app.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

#include "app/log.h"
#include "gl/blend_target.h"
#include "gl/frame_state.h"
#include "gl/math_helpers.h"
#include "gl/program.h"
#include "render/debug_renderer.h"
#include "render/point_renderer.h"
#include "render/text_renderer.h"
#include "splat/splat_renderer.h"
#include "vr/eye_union_frustum.h"
#include "vr/magic_carpet.h"
#include "xr/xr_buddy.h"

namespace
{

const glm::vec2 VR_NEAR_FAR(0.1f, 1000.0f);
// A tracked controller's mark, in metres of the tracked room (so it keeps its size when the world is
// scaled): its axes, and a pointer along its aim.
const float CONTROLLER_AXIS_LENGTH = 0.04f;
const float CONTROLLER_POINTER_LENGTH = 0.12f;
const glm::vec3 CONTROLLER_POINTER_COLOR(1.0f, 1.0f, 0.0f);
const auto IDLE_WAIT = std::chrono::milliseconds(10);

// sleep_until resumes by itself when woken early.
void IdleWhileNoSession()
{
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + IDLE_WAIT);
}

// The first eye's image as a square as wide as the window, centred vertically (on a landscape window its
// top and bottom fall outside). Texture 0 means no frame has been rendered yet: the window stays black.
void DrawMirror(const glm::ivec2& windowSize, Program& program, uint32_t colorTexture)
{
    const int w = windowSize.x;
    const int h = windowSize.y;
    glViewport(0, 0, w, h);
    ClearToBlack();
    if (colorTexture == 0)
    {
        return;
    }

    program.Bind();
    program.SetUniform("modelViewProjMat", glm::ortho(0.0f, (float)w, 0.0f, (float)h, -10.0f, 10.0f));
    program.SetUniform("color", glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, colorTexture);
    program.SetUniform("colorTexture", 0);

    const float y0 = (float)(h - w) * 0.5f;
    const float y1 = (float)(h + w) * 0.5f;
    const glm::vec3 positions[4] = {glm::vec3(0.0f, y0, -9.0f), glm::vec3((float)w, y0, -9.0f),
                                    glm::vec3((float)w, y1, -9.0f), glm::vec3(0.0f, y1, -9.0f)};
    const glm::vec2 uvs[4] = {glm::vec2(0.0f, 0.0f), glm::vec2(1.0f, 0.0f), glm::vec2(1.0f, 1.0f),
                              glm::vec2(0.0f, 1.0f)};
    program.SetAttrib("position", positions);
    program.SetAttrib("uv", uvs);

    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
}

// The stage pose of a tracked device from the two pose getters; fields stay zero where a getter refuses.
void ReadTrackedPose(const XrBuddy& xrBuddy, const char* actionName, TrackedPose& pose, bool warnOnFailure)
{
    if (!xrBuddy.GetActionPosition(actionName, pose.pos, pose.posValid, pose.posTracked) && warnOnFailure)
    {
        Log::Warning("xrBuddy GetActionPosition(head_pose) failed\n");
    }
    if (!xrBuddy.GetActionOrientation(actionName, pose.rot, pose.rotValid, pose.rotTracked) && warnOnFailure)
    {
        Log::Warning("xrBuddy GetActionOrientation(head_pose) failed\n");
    }
}

// A Vive trackpad steers only while it is pressed.
glm::vec2 ReadTrackpad(const XrBuddy& xrBuddy, const char* clickName, const char* xName, const char* yName)
{
    bool click = false, clickValid = false, clickChanged = false;
    xrBuddy.GetActionBool(clickName, click, clickValid, clickChanged);
    if (!(click && clickValid))
    {
        return glm::vec2(0.0f, 0.0f);
    }
    glm::vec2 axes(0.0f, 0.0f);
    bool valid = false, changed = false;
    xrBuddy.GetActionFloat(xName, axes.x, valid, changed);
    xrBuddy.GetActionFloat(yName, axes.y, valid, changed);
    return axes;
}

bool ReadButton(const XrBuddy& xrBuddy, const char* actionName)
{
    bool value = false, valid = false, changed = false;
    xrBuddy.GetActionBool(actionName, value, valid, changed);
    return value;
}

} // namespace

bool App::InitXr()
{
    xrBuddy = std::make_shared<XrBuddy>(mainContext, VR_NEAR_FAR);
    if (!xrBuddy->Init())
    {
        Log::Error("OpenXR Init failed\n");
        return false;
    }
    return true;
}

bool App::InitMirror()
{
    mirrorProgram = std::make_shared<Program>();
    mirrorProgram->DefineMacro("DEFINES", "#define USE_SUPERSAMPLING\n");
    if (!mirrorProgram->LoadVertexFragment("shader/desktop_vert.glsl", "shader/desktop_frag.glsl"))
    {
        Log::Error("Error loading desktop shader!\n");
        return false;
    }

    // The splats are culled and sorted once, before the first eye, for a volume that holds every eye's
    // view; each eye then draws that list.
    xrBuddy->SetEyeRenderer(
        [this](const glm::mat4& projMat, const glm::mat4& eyeMat, const glm::vec4& viewport,
               const glm::vec2& nearFar, int viewNum)
        {
            // Each eye is blended in float, in the space the scene was trained in, and then written
            // into its image in the encoding the image's format needs.
            const BlendTarget::Output output = BlendTarget::OutputOfBoundImage();
            const int w = (int)viewport.z, h = (int)viewport.w;
            const bool blended = blendTarget->Begin(w, h);
            const glm::vec4 targetViewport =
                blended ? glm::vec4(0.0f, 0.0f, viewport.z, viewport.w) : viewport;
            glViewport((int)targetViewport.x, (int)targetViewport.y, w, h);
            EnablePremultipliedBlending();
            ClearToBackground(background);
            glEnable(GL_DEPTH_TEST);

            // The eye's pose in scene coordinates.
            const glm::mat4 fullEyeMat = magicCarpet->CarpetMatrix() * eyeMat;
            // Located for this frame's display time, like the eyes; added once, drawn by every eye.
            if (viewNum == 0)
            {
                AddControllerMarks();
            }

            if (carpetVisible)
            {
                magicCarpet->Render(fullEyeMat, projMat, targetViewport, nearFar);
            }
            if (pointCloudVisible && pointRenderer)
            {
                pointRenderer->Render(fullEyeMat, projMat, targetViewport, nearFar);
            }
            else if (splatRenderer)
            {
                // Until the scene's header is read there is nothing to draw; the frames still go out.
                if (viewNum == 0)
                {
                    sortedForEveryEye = SortForEveryEye(targetViewport);
                }
                if (!sortedForEveryEye)
                {
                    splatRenderer->SetLodFocalPixels(0.0f);
                    splatRenderer->Sort(fullEyeMat, projMat, targetViewport, nearFar);
                }
                splatRenderer->Render(fullEyeMat, projMat, targetViewport, nearFar);
            }
            if (blended)
            {
                blendTarget->Finish(glm::ivec2((int)viewport.x, (int)viewport.y), output);
                // The debug lines go over the scene.
                glClear(GL_DEPTH_BUFFER_BIT);
            }
            debugRenderer->Render(fullEyeMat, projMat, viewport, nearFar);
        });
    return true;
}

// Each controller whose aim pose the runtime reports valid this frame gets its mark; a lost one none.
void App::AddControllerMarks()
{
    for (const char* aim : {"l_aim_pose", "r_aim_pose"})
    {
        TrackedPose pose;
        ReadTrackedPose(*xrBuddy, aim, pose, false);
        if (!pose.posValid || !pose.rotValid)
        {
            continue;
        }
        const glm::mat4 inScene = magicCarpet->CarpetMatrix() * ComposeMat4(pose.rot, pose.pos);
        debugRenderer->AddTransform(inScene, CONTROLLER_AXIS_LENGTH);
        debugRenderer->AddLine(TransformPoint(inScene, glm::vec3(0.0f)),
                               TransformPoint(inScene, glm::vec3(0.0f, 0.0f, -CONTROLLER_POINTER_LENGTH)),
                               CONTROLLER_POINTER_COLOR);
    }
}

// One cull and sort for both eyes: from behind the point between them, along their mean orientation,
// wide enough for both views, and in scene coordinates. False, with nothing sorted, when the views
// do not come as a pair or together span half a turn; each eye then sorts for itself.
bool App::SortForEveryEye(const glm::vec4& viewport)
{
    const std::vector<ViewFrustum>& views = xrBuddy->FrameViews();
    ViewFrustum both;
    if (views.size() != 2 || !EyeUnionFrustum(views[0], views[1], both))
    {
        return false;
    }
    const glm::vec4& t = both.tangents;
    const glm::mat4 projMat = ProjectionFromTangents(t.x, t.y, t.z, t.w, both.nearFar.x, both.nearFar.y);
    // The cut measures its nodes in an eye's pixels, not in those of the wider volume.
    float focal = 0.0f;
    for (const ViewFrustum& eye : views)
    {
        const glm::vec4& e = eye.tangents;
        focal = std::max({focal, viewport.z / (e.y - e.x), viewport.w / (e.z - e.w)});
    }
    splatRenderer->SetLodFocalPixels(focal);
    splatRenderer->Sort(magicCarpet->CarpetMatrix() * both.pose, projMat, viewport, both.nearFar);
    return true;
}

bool App::ProcessVr(float dt)
{
    if (!xrBuddy->PollEvents())
    {
        Log::Error("xrBuddy PollEvents failed\n");
        return false;
    }
    if (!xrBuddy->SyncInput())
    {
        Log::Error("xrBuddy SyncInput failed\n");
        return false;
    }

    TrackedPose headPose, leftPose, rightPose;
    ReadTrackedPose(*xrBuddy, "head_pose", headPose, true);
    ReadTrackedPose(*xrBuddy, "l_aim_pose", leftPose, false);
    ReadTrackedPose(*xrBuddy, "r_aim_pose", rightPose, false);

    glm::vec2 leftStick(0.0f, 0.0f), rightStick(0.0f, 0.0f);
    bool valid = false, changed = false;
    xrBuddy->GetActionVec2("l_stick", leftStick, valid, changed);
    xrBuddy->GetActionVec2("r_stick", rightStick, valid, changed);

    const glm::vec2 leftTrackpad = ReadTrackpad(*xrBuddy, "l_trackpad_click", "l_trackpad_x", "l_trackpad_y");
    const glm::vec2 rightTrackpad =
        ReadTrackpad(*xrBuddy, "r_trackpad_click", "r_trackpad_x", "r_trackpad_y");

    ControllerButtons buttons;
    buttons.leftTrigger = ReadButton(*xrBuddy, "l_select_click");
    buttons.rightTrigger = ReadButton(*xrBuddy, "r_select_click");
    buttons.leftGrip = ReadButton(*xrBuddy, "l_squeeze_click");
    buttons.rightGrip = ReadButton(*xrBuddy, "r_squeeze_click");

    magicCarpet->Process(headPose, leftPose, rightPose, leftStick + leftTrackpad, rightStick + rightTrackpad,
                         buttons, dt);
    return true;
}

bool App::RenderVr(const glm::ivec2& windowSize)
{
    if (xrBuddy->IsSessionRunning())
    {
        // The clip distances follow the world's size in the room, as the grabs scale it.
        const float sceneUnitsPerMetre = glm::length(glm::vec3(magicCarpet->CarpetMatrix()[0]));
        xrBuddy->SetNearFar(SceneNearFar(sceneBox, VR_NEAR_FAR, sceneUnitsPerMetre));
        if (!xrBuddy->RenderFrame())
        {
            Log::Error("xrBuddy RenderFrame failed\n");
            return false;
        }
    }
    else
    {
        IdleWhileNoSession();
    }

    const int w = windowSize.x;
    const int h = windowSize.y;
    BeginViewerFrame(w, h);

    DrawMirror(windowSize, *mirrorProgram, xrBuddy->MirrorColorTexture());
    SaveScreenshotIfRequested(windowSize);

    if (textRenderer->TextCount() > 0)
    {
        const glm::mat4 projMat = glm::perspective(glm::radians(45.0f), (float)w / (float)h, 0.1f, 1000.0f);
        textRenderer->Render(glm::mat4(1.0f), projMat, glm::vec4(0.0f, 0.0f, (float)w, (float)h),
                             VR_NEAR_FAR);
    }
    debugRenderer->FinishFrame();
    return true;
}
