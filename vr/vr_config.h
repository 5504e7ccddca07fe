// VrConfig: the saved VR placement of one scene, the floor-to-scene matrix floorMat, read from and
// written to the scene's "<stem>_vr.json" file. A matrix that is not a usable placement (see
// app/transform_bounds.h) is neither read nor written. Needs nlohmann-json, glm and app/log.h.
#pragma once

#include <string>

#include <glm/glm.hpp>

class VrConfig
{
  public:
    VrConfig();

    bool ImportJson(const std::string& jsonFilename);
    // Replaces the file only once the new text is completely on disk; on failure logs an Error
    // with the reason, leaves the old file as it was and returns false.
    bool ExportJson(const std::string& jsonFilename) const;

    const glm::mat4& GetFloorMat() const { return floorMat; }
    void SetFloorMat(const glm::mat4& floorMatIn) { floorMat = floorMatIn; }

  private:
    glm::mat4 floorMat;
};
