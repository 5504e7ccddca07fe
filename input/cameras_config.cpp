/*
 * Turns a JSON array of cameras into OpenGL camera-to-world matrices with a parallel list of image
 * data, and fits a plane to the matrices. ImportJson builds and checks the matrix of each element,
 * then stores it together with its intrinsics. A bad pose field ends the import through an
 * exception caught there, while a bad intrinsics field just keeps its default. FitFloorPlane reads
 * the stored matrices, so it needs an import first.
 */
#include "input/cameras_config.h"

#include <cfloat>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/file_access.h"
#include "app/json_float.h"
#include "app/log.h"
#include "app/transform_bounds.h"
#include "gl/math_helpers.h"

namespace
{

CamerasConfig::CameraIntrinsics ReadIntrinsics(const nlohmann::json& camera)
{
    CamerasConfig::CameraIntrinsics intrinsics;
    auto readInt = [&](const char* key, int& out)
    {
        auto found = camera.find(key);
        // The range is tested in 64 bits before narrowing: 1920 is stored, while 0, -5, 3000000000
        // and the float 1920.0 leave the field at its default of 0.
        if (found != camera.end() && found->is_number_integer() && found->get<int64_t>() > 0 &&
            found->get<int64_t>() <= INT32_MAX)
        {
            out = int(found->get<int64_t>());
        }
    };
    auto readFloat = [&](const char* key, float& out)
    {
        auto found = camera.find(key);
        // Tested as a double, because converting a value beyond the float range is undefined: 1e39
        // leaves the field at 0.
        if (found != camera.end() && found->is_number() && std::fabs(found->get<double>()) <= double(FLT_MAX))
        {
            out = float(found->get<double>());
        }
    };
    auto name = camera.find("img_name");
    if (name != camera.end() && name->is_string())
    {
        intrinsics.imgName = name->get<std::string>();
    }
    readInt("width", intrinsics.width);
    readInt("height", intrinsics.height);
    readFloat("fx", intrinsics.fx);
    readFloat("fy", intrinsics.fy);
    return intrinsics;
}

// The file's rotation has the camera's right, down and forward axes as columns; negating the
// last two gives the OpenGL camera's up and backward axes.
glm::mat4 CameraMatrixFromJson(const nlohmann::json& camera)
{
    // "id" is only type-tested: a number (or boolean) passes, anything else throws.
    const nlohmann::json& id = camera.at("id");
    if (!id.is_number_float())
    {
        (void)id.get<float>();
    }
    const nlohmann::json& position = camera.at("position");
    // One element at a time: the arguments of a call have no evaluation order, and the first
    // bad value is the one the failure names.
    glm::vec3 p;
    for (int i = 0; i < 3; ++i)
    {
        p[i] = ReadJsonFloat(position.at(i));
    }
    const nlohmann::json& rotation = camera.at("rotation");
    float r[3][3];
    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
        {
            r[row][col] = ReadJsonFloat(rotation.at(row).at(col));
        }
    }
    // glm takes columns, so each vec4 gathers one column of r. An identity rotation at (1, 2, 3)
    // gives up (0, -1, 0), backward (0, 0, -1) and translation (1, 2, 3).
    return glm::mat4(glm::vec4(r[0][0], r[1][0], r[2][0], 0.0f),
                     glm::vec4(-r[0][1], -r[1][1], -r[2][1], 0.0f),
                     glm::vec4(-r[0][2], -r[1][2], -r[2][2], 0.0f), glm::vec4(p, 1.0f));
}

} // namespace

bool CamerasConfig::ImportJson(const std::string& jsonFilename)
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
        const nlohmann::json root = nlohmann::json::parse(jsonFile);
        // null would iterate as nothing, and an object's values are no camera list either.
        if (!root.is_array())
        {
            throw std::invalid_argument(std::string("the top level is ") + root.type_name() +
                                        ", not an array of cameras");
        }
        for (const nlohmann::json& camera : root)
        {
            const glm::mat4 cameraMat = CameraMatrixFromJson(camera);
            std::string problem = TransformProblem(cameraMat);
            if (!problem.empty())
            {
                // The camera is not stored yet, so when the lists started empty their size is its
                // zero-based index: a bad third camera is named camera 2.
                throw std::range_error("camera " + std::to_string(cameraVec.size()) +
                                       " is no usable pose: " + problem);
            }
            cameraVec.push_back(cameraMat);
            intrinsicsVec.push_back(ReadIntrinsics(camera));
        }
    }
    catch (const std::exception& e)
    {
        Log::Error("CamerasConfig::ImportJson exception: %s\n", e.what());
        return false;
    }
    return true;
}

// The plane is normal to the mean up axis and lies at the cameras' mean height along it; posOut is
// its point nearest the origin. Upright cameras at y = 1 and y = 3 give (0, 2, 0). Without cameras
// neither loop runs, so nothing is divided by n = 0.
void CamerasConfig::FitFloorPlane(glm::vec3& normalOut, glm::vec3& posOut) const
{
    const float n = static_cast<float>(cameraVec.size());
    glm::vec3 avgUp(0.0f);
    for (const glm::mat4& camera : cameraVec)
    {
        avgUp += (1.0f / n) * glm::vec3(camera[1]);
    }
    const glm::vec3 normal = NormalizeOrFallback(avgUp, glm::vec3(0.0f, 1.0f, 0.0f));
    float height = 0.0f;
    for (const glm::mat4& camera : cameraVec)
    {
        height += (1.0f / n) * glm::dot(normal, glm::vec3(camera[3]));
    }
    normalOut = normal;
    posOut = normal * height;
}
