#include "vr/vr_config.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/json_float.h"
#include "app/log.h"

VrConfig::VrConfig() : floorMat(1.0f) {}

bool VrConfig::ImportJson(const std::string& jsonFilename)
{
    std::ifstream jsonFile(jsonFilename);
    if (!jsonFile.is_open())
    {
        return false;
    }
    try
    {
        nlohmann::json root = nlohmann::json::parse(jsonFile, nullptr, true, false);
        const nlohmann::json& rows = root["floorMat"];
        glm::mat4 m;
        for (int r = 0; r < 4; ++r)
        {
            for (int c = 0; c < 4; ++c)
            {
                m[c][r] = ReadJsonFloat(rows.at(r).at(c));
            }
        }
        floorMat = m;
    }
    catch (const std::exception& e)
    {
        Log::Error("VrConfig::ImportJson exception: %s\n", e.what());
        return false;
    }
    return true;
}

bool VrConfig::ExportJson(const std::string& jsonFilename) const
{
    std::ofstream jsonFile(jsonFilename, std::ios::out | std::ios::trunc);
    if (!jsonFile.is_open())
    {
        return false;
    }
    jsonFile << "{\n";
    jsonFile << "    \"floorMat\": [";
    for (int r = 0; r < 4; ++r)
    {
        jsonFile << "[" << floorMat[0][r] << ", " << floorMat[1][r] << ", " << floorMat[2][r] << ", "
                 << floorMat[3][r] << (r < 3 ? "], " : "]]");
    }
    jsonFile << "\n}";
    return true;
}
