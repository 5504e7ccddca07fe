// FlyCam: the desktop viewer's free-flying camera. Two sticks, roll and up/down drive a
// smoothed translation and a direct rotation; an up reference keeps the horizon level until
// the user rolls. Produces a camera-to-world matrix (OpenGL convention: looks down -z, +y up).
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

class FlyCam
{
  public:
    FlyCam(const glm::vec3& upAxisIn, const glm::vec3& posIn, const glm::quat& rotIn, float travelSpeedIn,
           float turnSpeedIn);

    // leftStick.x moves right, leftStick.y forward, upDown along the camera's up axis;
    // rightStick.x turns right, rightStick.y pitches up; positive roll tilts up towards right.
    void Process(const glm::vec2& leftStick, const glm::vec2& rightStick, float roll, float upDown, float dt);
    // Jumps to the given camera-to-world pose and stops; the matrix follows at the next Process.
    void PlaceCamera(const glm::mat4& cameraMatIn);
    const glm::mat4& CameraMatrix() const { return cameraMat; }
    // The speed at full deflection (world units per second); the drag's time constant, travelSpeed / 15
    // seconds, follows it.
    void SetTravelSpeed(float speed) { travelSpeed = speed; }
    float TravelSpeed() const { return travelSpeed; }

  protected:
    float travelSpeed;
    float turnSpeed;
    glm::vec3 upAxis;
    glm::vec3 pos;
    glm::vec3 vel;
    glm::quat rot;
    glm::mat4 cameraMat;
};
