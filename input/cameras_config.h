// CamerasConfig: the training cameras of a scene's "cameras.json" as camera-to-world matrices in
// the OpenGL convention (looking down -z, +y up), and a floor plane estimated from them. The file
// must be an array of cameras whose poses keep the bounds of app/transform_bounds.h.
// Needs nlohmann-json, glm, app/log.h and gl/math_helpers.h.
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>

class CamerasConfig
{
  public:
    // What the training run recorded about each camera's image. Not needed for the pose; a
    // value the file does not carry (or carries with another type) reads as empty or 0.
    struct CameraIntrinsics
    {
        std::string imgName;
        int width = 0;
        int height = 0;
        float fx = 0.0f;
        float fy = 0.0f;
    };

    bool ImportJson(const std::string& jsonFilename);

    int CameraCount() const { return static_cast<int>(cameraVec.size()); }
    const std::vector<glm::mat4>& CameraList() const { return cameraVec; }
    // One entry per camera of CameraList, in the same order.
    const std::vector<CameraIntrinsics>& IntrinsicsList() const { return intrinsicsVec; }

    void FitFloorPlane(glm::vec3& normalOut, glm::vec3& posOut) const;

  private:
    std::vector<glm::mat4> cameraVec;
    std::vector<CameraIntrinsics> intrinsicsVec;
};
