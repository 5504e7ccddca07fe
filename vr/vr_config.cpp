// VrConfig: reading and writing the placement file (see vr_config.h). The file is replaced
// through a temporary beside it (app/file_replacement.h), so a failed save never leaves a
// truncated placement behind.
#include "vr/vr_config.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/file_access.h"
#include "app/file_replacement.h"
#include "app/json_float.h"
#include "app/log.h"
#include "app/transform_bounds.h"

namespace
{

// Writes the matrix row by row, although glm indexes it as m[column][row]. A translation (1, 2,
// 3), held in m[3], thus ends the first three rows, and an affine matrix has 0, 0, 0, 1 as its
// last row. ImportJson swaps the indices the same way, so both must change together.
std::string FileText(const glm::mat4& m)
{
    std::ostringstream out;
    out << "{\n";
    out << "    \"floorMat\": [";
    for (int r = 0; r < 4; ++r)
    {
        out << "[";
        for (int c = 0; c < 4; ++c)
        {
            out << JsonFloatText(m[c][r]);
            out << (c < 3 ? ", " : "");
        }
        out << (r < 3 ? "], " : "]]");
    }
    out << "\n}";
    return out.str();
}

} // namespace

VrConfig::VrConfig() : floorMat(1.0f) {}

bool VrConfig::ImportJson(const std::string& jsonFilename)
{
    if (!CanReadOptionalFile(jsonFilename))
    {
        return false;
    }
    std::ifstream jsonFile(jsonFilename);
    if (!jsonFile.is_open())
    {
        return false;
    }
    try
    {
        // Malformed text throws here and ends in the catch below, as do the failures of the
        // lookups that follow.
        nlohmann::json root = nlohmann::json::parse(jsonFile, nullptr, true, false);
        // On an object without this key, the non-const operator[] inserts a null, on which
        // rows.at(0) then throws.
        const nlohmann::json& rows = root["floorMat"];
        // Filled apart from floorMat, so a failure at any element leaves the previous placement
        // whole.
        glm::mat4 m;
        for (int r = 0; r < 4; ++r)
        {
            for (int c = 0; c < 4; ++c)
            {
                // A missing row or column throws; surplus ones are ignored.
                m[c][r] = ReadJsonFloat(rows.at(r).at(c));
            }
        }
        std::string problem = TransformProblem(m);
        if (!problem.empty())
        {
            throw std::range_error("floorMat is no usable placement: " + problem);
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
    // What could not be read back is not written either.
    std::string problem = TransformProblem(floorMat);
    if (!problem.empty())
    {
        Log::Error("Not writing \"%s\": the placement is unusable, %s\n", jsonFilename.c_str(),
                   problem.c_str());
        return false;
    }

    const std::string text = FileText(floorMat);
    // An empty result means success; otherwise it holds the reason that is logged.
    problem = ReplaceFile(jsonFilename, text.data(), text.size());
    if (!problem.empty())
    {
        Log::Error("Could not write \"%s\": %s\n", jsonFilename.c_str(), problem.c_str());
        return false;
    }
    return true;
}
