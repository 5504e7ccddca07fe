// MagicCarpet: VR locomotion. Turns head and controller input into carpetMat, the placement of the
// tracked stage space in the scene, and draws the 6 x 6 floor square of the stage.
// Process is pure CPU work (no GL); Init and Render need the GL context.
#pragma once

#include <memory>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vr/state_machine.h"

class Program;
struct Texture;
class VertexArrayObject;

// The pose of one tracked device in the stage space, as the OpenXR actions report it.
struct TrackedPose
{
    glm::vec3 pos = glm::vec3(0.0f);
    glm::quat rot = glm::quat(0.0f, 0.0f, 0.0f, 0.0f);
    bool posValid = false;
    bool posTracked = false;
    bool rotValid = false;
    bool rotTracked = false;
};

struct ControllerButtons
{
    bool leftTrigger = false;
    bool rightTrigger = false;
    bool leftGrip = false;
    bool rightGrip = false;
};

class MagicCarpet
{
  public:
    enum class GripState
    {
        Normal = 0,
        LeftGrip = 1,
        RightGrip = 2,
        DoubleGrip = 3
    };

    MagicCarpet(const glm::mat4& carpetMatIn, float strideSpeedIn);
    ~MagicCarpet();
    // The state callbacks point at this object.
    MagicCarpet(const MagicCarpet&) = delete;
    MagicCarpet& operator=(const MagicCarpet&) = delete;

    bool Init(bool isFramebufferSRGBEnabled);
    void Process(const TrackedPose& headPoseIn, const TrackedPose& leftPoseIn, const TrackedPose& rightPoseIn,
                 const glm::vec2& leftStickIn, const glm::vec2& rightStickIn,
                 const ControllerButtons& buttonsIn, float dt);
    void Render(const glm::mat4& cameraMat, const glm::mat4& projMat, const glm::vec4& viewport,
                const glm::vec2& nearFar);

    const glm::mat4& CarpetMatrix() const { return carpetMat; }
    // Puts the stage elsewhere in the scene (a start placed once the scene is loaded).
    void SetCarpetMatrix(const glm::mat4& m) { carpetMat = m; }
    GripState CurrentGripState() const { return gripStates.GetState(); }

  private:
    void NormalProcess(float dt);
    void GrabSnapshot();
    void OneHandGrabProcess(const TrackedPose& handAtGrab, const TrackedPose& hand, float dt);
    void TwoHandGrabProcess();
    // Only a finite placement is taken; otherwise the previous one stays.
    bool SetCarpetIfFinite(const glm::mat4& m);

    float strideSpeed;
    StateMachine<GripState> gripStates;
    TrackedPose headPose;
    TrackedPose leftPose;
    TrackedPose rightPose;
    glm::vec2 leftStick = glm::vec2(0.0f);
    glm::vec2 rightStick = glm::vec2(0.0f);
    ControllerButtons buttons;
    float turnCooldown = 0.0f;
    float secondGripDelay = 0.0f;
    bool scalingActive = false;
    TrackedPose leftAtGrab;
    TrackedPose rightAtGrab;
    glm::mat4 carpetAtGrab = glm::mat4(1.0f);
    glm::mat4 carpetMat;

    std::shared_ptr<Texture> carpetTexture;
    std::shared_ptr<Program> carpetProgram;
    std::shared_ptr<VertexArrayObject> carpetArrays;
};
