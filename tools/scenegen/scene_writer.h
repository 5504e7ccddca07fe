// Scene writer: writes the files of a Gaussian-splatting training run as trainers write them, for
// tests, benchmarks and the demo scene: Gaussian PLY files (SH degree 0 to 3, "f_rest_" channel-
// major), structure-from-motion "input.ply" files and "cameras.json". Also builds arbitrary binary
// little-endian PLY files from typed columns. Needs glm and nlohmann-json; no viewer code.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace scenegen
{

// Band-0 spherical-harmonic constant: a colour c is stored as (c - 0.5) / shC0.
constexpr float shC0 = 0.28209479177387814f;
inline float ShFromColor(float color)
{
    return (color - 0.5f) / shC0;
}

// ---- Generic PLY files ----

// One scalar vertex property: its name, its PLY type name ("float", "uchar", "double", ...) and
// one value per vertex, converted to that type when written.
struct PlyColumn
{
    std::string name;
    std::string type;
    std::vector<double> values;
};

// A whole binary little-endian PLY file. The vertex count written in the header is the length of
// the first column unless declaredCount is given; comment lines go right after the format line.
std::string BuildPly(const std::vector<PlyColumn>& columns, long long declaredCount = -1,
                     const std::vector<std::string>& comments = {});

bool WriteFile(const std::string& path, const std::string& bytes);

// ---- Gaussian scenes ----

struct GaussianSplats
{
    int shDegree = 3;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> logScales; // natural log of the standard deviations
    std::vector<glm::quat> rotations; // written as rot_0..3 = w, x, y, z
    std::vector<float> opacityLogits; // before the logistic function
    std::vector<glm::vec3> colors;    // 0..1, written as the band-0 coefficients
    // Optional, per splat 3 * ((shDegree + 1)^2 - 1) values, channel-major: every red coefficient
    // of bands 1 and up, then green, then blue. Empty means all zero.
    std::vector<float> shRest;
};

int RestCoefficientsPerChannel(int shDegree);

// Property order of a training run: x y z nx ny nz f_dc_0..2 f_rest_* opacity scale_0..2 rot_0..3,
// all float, normals zero.
void WriteGaussianPly(std::ostream& out, const GaussianSplats& splats);
// The same file in parts, for scenes written a block at a time: the header for count splats, then
// the records of each block (of the header's degree) in turn.
void WriteGaussianPlyHeader(std::ostream& out, size_t count, int shDegree);
void WriteGaussianRecords(std::ostream& out, const GaussianSplats& splats);
bool WriteGaussianPly(const std::string& path, const GaussianSplats& splats);
std::string GaussianPlyBytes(const GaussianSplats& splats);

// ---- Structure-from-motion points ----

struct SfmPoints
{
    std::vector<glm::vec3> positions;
    std::vector<glm::u8vec3> colors;
    bool doublePositions = false;
};

// x y z (float or double) nx ny nz (same type, zero) red green blue (uchar).
std::string SfmPlyBytes(const SfmPoints& points);
bool WriteSfmPly(const std::string& path, const SfmPoints& points);

// ---- Training cameras ----

struct TrainingCamera
{
    int id = 0;
    std::string imgName;
    int width = 0;
    int height = 0;
    glm::vec3 position = glm::vec3(0.0f);
    // Columns: the camera's right, down and forward axes in world coordinates (the trainer's
    // convention). The file stores it row by row.
    glm::mat3 rotation = glm::mat3(1.0f);
    float fx = 0.0f;
    float fy = 0.0f;
};

// A camera at eye looking at target with worldUp pointing up in its image; fovY in radians.
TrainingCamera LookAtCamera(int id, const glm::vec3& eye, const glm::vec3& target, const glm::vec3& worldUp,
                            int width, int height, float fovY);

// The one-line JSON array a training run writes.
std::string CamerasJsonText(const std::vector<TrainingCamera>& cameras);
bool WriteCamerasJson(const std::string& path, const std::vector<TrainingCamera>& cameras);

} // namespace scenegen
