// VrConfig: the saved VR placement of one scene, the floor-to-scene matrix floorMat, read from and
// written to the scene's "<stem>_vr.json" file. Needs nlohmann-json, glm and app/log.h.
#pragma once

#include <string>

#include <glm/glm.hpp>

class VrConfig
{
  public:
    VrConfig();

    bool ImportJson(const std::string& jsonFilename);
    bool ExportJson(const std::string& jsonFilename) const;

    const glm::mat4& GetFloorMat() const { return floorMat; }
    void SetFloorMat(const glm::mat4& floorMatIn) { floorMat = floorMatIn; }

  private:
    glm::mat4 floorMat;
};
