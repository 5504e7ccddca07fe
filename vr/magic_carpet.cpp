// MagicCarpet: the grab machine, stick locomotion, snap turn and the floor carpet drawing.
// Needs the GL context for Init and Render only.
#include "vr/magic_carpet.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <GL/glew.h>

#include "app/log.h"
#include "gl/buffer_object.h"
#include "gl/image.h"
#include "gl/math_helpers.h"
#include "gl/program.h"
#include "gl/texture.h"
#include "gl/vertex_array_object.h"

namespace
{
const float SNAP_TURN_ANGLE = 0.5235988f; // 30 degrees
const float SNAP_TURN_THRESHOLD = 0.5f;
const float SNAP_TURN_REARM_THRESHOLD = 0.2f;
const float SNAP_TURN_COOLDOWN = 1.0f;
const float SECOND_GRIP_DELAY = 0.1f;

// The unit direction of (v.x, v.z) on the floor, or zero when v has no horizontal part (the head looks
// straight up or down): that direction then contributes no motion.
glm::vec3 FloorDirection(const glm::vec3& v)
{
    float len = std::sqrt(v.x * v.x + v.z * v.z);
    if (!(len > 0.0f))
    {
        return glm::vec3(0.0f);
    }
    glm::vec3 dir(v.x / len, 0.0f, v.z / len);
    if (!std::isfinite(dir.x) || !std::isfinite(dir.z))
    {
        return glm::vec3(0.0f);
    }
    return dir;
}

// Frame spanned by two hands: origin at their midpoint, x along the span, z horizontal.
// With one hand exactly above the other z is undefined and the frame is non-finite; the caller then
// keeps the previous placement.
glm::mat4 HandFrame(const glm::vec3& a, const glm::vec3& b)
{
    glm::vec3 m = 0.5f * a + 0.5f * b;
    glm::vec3 x = NormalizeOrFallback(b - a, glm::vec3(1.0f, 0.0f, 0.0f));
    glm::vec3 z = glm::normalize(glm::cross(x, glm::vec3(0.0f, 1.0f, 0.0f)));
    glm::vec3 y = glm::normalize(glm::cross(z, x));
    return glm::mat4(glm::vec4(x, 0.0f), glm::vec4(y, 0.0f), glm::vec4(z, 0.0f), glm::vec4(m, 1.0f));
}
} // namespace

MagicCarpet::MagicCarpet(const glm::mat4& carpetMatIn, float strideSpeedIn)
    : strideSpeed(strideSpeedIn), gripStates(GripState::Normal), carpetMat(carpetMatIn)
{
    auto nothing = []() {};

    gripStates.AddState(
        GripState::Normal, "Normal", [this]() { turnCooldown = 0.0f; }, nothing,
        [this](float dt) { NormalProcess(dt); });
    gripStates.AddTransition(GripState::Normal, GripState::LeftGrip, "leftGrip down",
                             [this]() { return buttons.leftGrip; });
    gripStates.AddTransition(GripState::Normal, GripState::RightGrip, "rightGrip down",
                             [this]() { return buttons.rightGrip; });

    auto doubleGripGuard = [this]()
    { return buttons.leftGrip && buttons.rightGrip && secondGripDelay < 0.0f; };

    gripStates.AddState(
        GripState::LeftGrip, "LeftGrip", [this]() { GrabSnapshot(); }, nothing,
        [this](float dt) { OneHandGrabProcess(leftAtGrab, leftPose, dt); });
    gripStates.AddTransition(GripState::LeftGrip, GripState::Normal, "leftGrip up",
                             [this]() { return !buttons.leftGrip; });
    gripStates.AddTransition(GripState::LeftGrip, GripState::DoubleGrip, "double grip", doubleGripGuard);

    gripStates.AddState(
        GripState::RightGrip, "RightGrip", [this]() { GrabSnapshot(); }, nothing,
        [this](float dt) { OneHandGrabProcess(rightAtGrab, rightPose, dt); });
    gripStates.AddTransition(GripState::RightGrip, GripState::Normal, "rightGrip up",
                             [this]() { return !buttons.rightGrip; });
    gripStates.AddTransition(GripState::RightGrip, GripState::DoubleGrip, "double grip", doubleGripGuard);

    gripStates.AddState(
        GripState::DoubleGrip, "DoubleGrip",
        [this]()
        {
            GrabSnapshot();
            scalingActive = buttons.leftTrigger || buttons.rightTrigger;
        },
        nothing, [this](float) { TwoHandGrabProcess(); });
    gripStates.AddTransition(GripState::DoubleGrip, GripState::LeftGrip, "grip count 1",
                             [this]() { return buttons.leftGrip && !buttons.rightGrip; });
    gripStates.AddTransition(GripState::DoubleGrip, GripState::RightGrip, "grip count 1",
                             [this]() { return buttons.rightGrip && !buttons.leftGrip; });
    gripStates.AddTransition(GripState::DoubleGrip, GripState::Normal, "grip count 0",
                             [this]() { return !buttons.leftGrip && !buttons.rightGrip; });
}

MagicCarpet::~MagicCarpet() = default;

bool MagicCarpet::Init(bool isFramebufferSRGBEnabled)
{
    Image carpetImage;
    if (!carpetImage.Load("texture/carpet.png"))
    {
        Log::Error("Error loading carpet.png\n");
        return false;
    }
    carpetImage.srgbEncoded = isFramebufferSRGBEnabled;
    Texture::Sampling sampling = {Texture::LinearMipmapLinear, Texture::Linear, Texture::Repeat,
                                  Texture::Repeat};
    carpetTexture = std::make_shared<Texture>(carpetImage, sampling);

    carpetProgram = std::make_shared<Program>();
    if (!carpetProgram->LoadVertexFragment("shader/carpet_vert.glsl", "shader/carpet_frag.glsl"))
    {
        Log::Error("Error loading carpet shaders!\n");
        return false;
    }

    carpetArrays = std::make_shared<VertexArrayObject>();

    std::vector<glm::vec3> positions = {
        {-3.0f, 0.0f, -3.0f}, {3.0f, 0.0f, -3.0f}, {3.0f, 0.0f, 3.0f}, {-3.0f, 0.0f, 3.0f}};
    auto positionBuffer = std::make_shared<BufferObject>(GL_ARRAY_BUFFER, positions);
    carpetArrays->AttachAttribute(carpetProgram->AttribLocation("position"), positionBuffer);

    // The texture repeats three times along each side.
    std::vector<glm::vec2> uvs = {{0.0f, 0.0f}, {3.0f, 0.0f}, {3.0f, 3.0f}, {0.0f, 3.0f}};
    auto uvBuffer = std::make_shared<BufferObject>(GL_ARRAY_BUFFER, uvs);
    carpetArrays->AttachAttribute(carpetProgram->AttribLocation("uv"), uvBuffer);

    std::vector<uint32_t> indices = {0, 2, 1, 0, 3, 2};
    auto indexBuffer = std::make_shared<BufferObject>(GL_ELEMENT_ARRAY_BUFFER, indices);
    carpetArrays->AttachIndexBuffer(indexBuffer);

    return true;
}

void MagicCarpet::Process(const TrackedPose& headPoseIn, const TrackedPose& leftPoseIn,
                          const TrackedPose& rightPoseIn, const glm::vec2& leftStickIn,
                          const glm::vec2& rightStickIn, const ControllerButtons& buttonsIn, float dt)
{
    headPose = headPoseIn;
    leftPose = leftPoseIn;
    rightPose = rightPoseIn;
    leftStick = leftStickIn;
    rightStick = rightStickIn;
    buttons = buttonsIn;
    gripStates.Process(dt);
}

void MagicCarpet::Render(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& /*viewport*/,
                         const glm::vec2& /*nearFar*/)
{
    carpetProgram->Bind();
    carpetProgram->SetUniform("modelViewProjMat", projMat * glm::inverse(cameraMat) * carpetMat);

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, carpetTexture->texture);
    carpetProgram->SetUniform("colorTex", 0);

    carpetArrays->Draw(GL_TRIANGLES);
}

void MagicCarpet::NormalProcess(float dt)
{
    // Glide along the head's heading flattened onto the floor, whatever its pitch.
    glm::vec3 v(0.0f);
    if (headPose.rotValid)
    {
        glm::vec3 forward = FloorDirection(headPose.rot * glm::vec3(0.0f, 0.0f, -1.0f));
        glm::vec3 right = FloorDirection(headPose.rot * glm::vec3(1.0f, 0.0f, 0.0f));
        v = forward * leftStick.y * strideSpeed + right * leftStick.x * strideSpeed;
    }

    turnCooldown -= dt;

    bool headPositionKnown = headPose.posValid && headPose.posTracked;
    if (std::fabs(rightStick.x) > SNAP_TURN_THRESHOLD && turnCooldown < 0.0f && headPositionKnown)
    {
        // Pushing right turns right: a negative angle about the carpet's up axis through the head.
        float angle = rightStick.x > 0.0f ? -SNAP_TURN_ANGLE : SNAP_TURN_ANGLE;
        glm::vec3 pivot = TransformPoint(carpetMat, headPose.pos);
        glm::vec3 axis = glm::normalize(TransformVector(carpetMat, glm::vec3(0.0f, 1.0f, 0.0f)));
        float s = std::sin(angle * 0.5f);
        glm::quat q(std::cos(angle * 0.5f), axis.x * s, axis.y * s, axis.z * s);
        SetCarpetIfFinite(RotationAboutPoint(pivot, q) * carpetMat);
        turnCooldown = SNAP_TURN_COOLDOWN;
    }
    else if (std::fabs(rightStick.x) < SNAP_TURN_REARM_THRESHOLD)
    {
        turnCooldown = 0.0f;
    }

    // The motion goes through carpetMat, so it follows the carpet's rotation and scale.
    glm::vec3 w = TransformVector(carpetMat, v);
    glm::mat4 moved = carpetMat;
    moved[3] += glm::vec4(w * dt, 0.0f);
    SetCarpetIfFinite(moved);
}

void MagicCarpet::GrabSnapshot()
{
    leftAtGrab = leftPose;
    rightAtGrab = rightPose;
    carpetAtGrab = carpetMat;
}

void MagicCarpet::OneHandGrabProcess(const TrackedPose& handAtGrab, const TrackedPose& hand, float dt)
{
    // Re-armed while only one grip is held, so a double grab engages about 0.1 s after the second grip.
    if (buttons.leftGrip != buttons.rightGrip)
    {
        secondGripDelay = SECOND_GRIP_DELAY;
    }
    secondGripDelay -= dt;

    // Both frames use the rotation at grab time: turning the hand does not turn the scene.
    glm::mat4 start = ComposeMat4(handAtGrab.rot, handAtGrab.pos);
    glm::mat4 current = ComposeMat4(handAtGrab.rot, hand.pos);
    SetCarpetIfFinite(carpetAtGrab * start * glm::inverse(current));
}

void MagicCarpet::TwoHandGrabProcess()
{
    glm::mat4 start = HandFrame(leftAtGrab.pos, rightAtGrab.pos);
    glm::mat4 current = HandFrame(leftPose.pos, rightPose.pos);
    if (scalingActive)
    {
        float spanAtGrab = glm::length(rightAtGrab.pos - leftAtGrab.pos);
        float span = glm::length(rightPose.pos - leftPose.pos);
        // Hands that started together give no distance to compare with: no scaling for this grab.
        float s = spanAtGrab > 0.0f ? span / spanAtGrab : 1.0f;
        current = current * ComposeMat4(s, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(0.0f));
    }
    SetCarpetIfFinite(carpetAtGrab * start * glm::inverse(current));
}

bool MagicCarpet::SetCarpetIfFinite(const glm::mat4& m)
{
    if (!IsFinite(m))
    {
        return false;
    }
    carpetMat = m;
    return true;
}
