/*
 * Samples the four shapes into one DemoBuilder, which turns each surface sample into a splat and
 * some of them into points, then saves both with a ring of cameras. Each shape hands AddGrid a
 * function from (u, v) in the unit square to a position, normal and colour; AddGrid jitters the
 * grid and passes the results to AddSplat. The shapes share the builder's random generator and
 * splat counter, so their order, their cell counts and the number of draws per splat all affect
 * what comes after them. The folders are made before the files are written.
 */
#include "tools/scenegen/demo_scene.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "tools/scenegen/random_scene.h"
#include "tools/scenegen/scene_writer.h"

namespace scenegen
{

namespace
{

constexpr float pi = 3.14159265358979f;

// The world is y-up with the floor at y = 0; the cameras circle the objects and look at them, so
// their mean up axis (the viewer's floor normal) is +y.
const glm::vec3 sceneTarget(0.0f, 0.4f, 0.0f);

// A point on a surface with its outward normal and colour.
struct SurfaceSample
{
    glm::vec3 position;
    // Unit length, which RotationOntoNormal relies on.
    glm::vec3 normal;
    glm::vec3 color;
};

// The rotation that takes the splat's local z axis (its thin axis) onto the normal.
glm::quat RotationOntoNormal(const glm::vec3& normal)
{
    // The quaternion (1 + cos a, sin a * axis) points the same way as (cos a/2, sin a/2 * axis),
    // so normalising it gives the rotation with no trigonometry. For the floor's normal +y, d is 0
    // and the axis is (-1, 0, 0), giving a quarter turn about -x that takes z to y.
    const glm::vec3 z(0.0f, 0.0f, 1.0f);
    const float d = glm::dot(z, normal);
    // Near -z both 1 + d and the cross product shrink to nothing, so the direction of their sum
    // would be left to rounding. A half turn about x takes z to -z.
    if (d < -0.9999f)
    {
        return glm::quat(0.0f, 1.0f, 0.0f, 0.0f);
    }
    const glm::vec3 axis = glm::cross(z, normal);
    return glm::normalize(glm::quat(1.0f + d, axis.x, axis.y, axis.z));
}

// Collects the splats and points of all the shapes. The arrays in splats run in parallel, so each
// AddSplat call has to append to every one of them.
class DemoBuilder
{
  public:
    explicit DemoBuilder(uint64_t seed) : random(seed) {}

    // One flat splat on the surface, with a little view-dependent colour: band 1 tints the
    // colour along viewAxis and every higher coefficient gets a small random value.
    void AddSplat(const SurfaceSample& s, float sigma, const glm::vec3& viewTint)
    {
        splats.positions.push_back(s.position);
        // Scales are stored as logarithms. The third one belongs to the local z axis, which the
        // rotation puts along the normal: a sigma of 0.024 gives a splat 0.00288 thick.
        splats.logScales.emplace_back(std::log(sigma), std::log(sigma), std::log(0.12f * sigma));
        splats.rotations.push_back(RotationOntoNormal(s.normal));
        // A logit of 2.5 is an opacity of about 0.92.
        splats.opacityLogits.push_back(2.5f);
        splats.colors.push_back(s.color);
        // The 45 values go in channel by channel, 15 for red, then green, then blue. The count is
        // that of degree 3; WriteGaussianRecords steps through shRest by the count it derives from
        // shDegree, so the two must agree.
        for (int c = 0; c < 3; ++c)
        {
            for (int k = 0; k < 15; ++k)
            {
                float value = random.Range(-0.03f, 0.03f);
                if (k == 0)
                {
                    value += viewTint[c];
                }
                splats.shRest.push_back(value);
            }
        }
        // Every eighth splat also seeds the structure-from-motion points, jittered as a
        // reconstruction would be.
        if (++splatCounter % 8 == 0)
        {
            const glm::vec3 noise(random.Range(-0.01f, 0.01f), random.Range(-0.01f, 0.01f),
                                  random.Range(-0.01f, 0.01f));
            points.positions.push_back(s.position + noise);
            // A single draw is spread over the three channels, so the point gets lighter or darker
            // without a shift between channels.
            const glm::vec3 jitter = s.color + glm::vec3(random.Range(-0.06f, 0.06f));
            const glm::vec3 clamped = glm::clamp(jitter, glm::vec3(0.0f), glm::vec3(1.0f));
            // Adding 0.5 rounds to nearest: 0.92 becomes 235.1 and is stored as 235. The clamp
            // above keeps the product within 0 to 255.5, which still fits a byte after truncation.
            points.colors.emplace_back(uint8_t(clamped.r * 255.0f + 0.5f), uint8_t(clamped.g * 255.0f + 0.5f),
                                       uint8_t(clamped.b * 255.0f + 0.5f));
        }
    }

    // A jittered grid of cellsU x cellsV samples over a parametrised surface.
    void AddGrid(int cellsU, int cellsV, float sigma, const glm::vec3& viewTint,
                 const std::function<SurfaceSample(float u, float v)>& surface)
    {
        for (int i = 0; i < cellsU; ++i)
        {
            for (int j = 0; j < cellsV; ++j)
            {
                // The offset stays in the middle 60% of the cell, so samples in neighbouring cells
                // are at least 0.4 of a cell apart and none falls on the border of the surface.
                const float u = (float(i) + random.Range(0.2f, 0.8f)) / float(cellsU);
                const float v = (float(j) + random.Range(0.2f, 0.8f)) / float(cellsV);
                AddSplat(surface(u, v), sigma, viewTint);
            }
        }
    }

    Random random;
    GaussianSplats splats;
    SfmPoints points;

  private:
    int splatCounter = 0;
};

void AddFloor(DemoBuilder& builder)
{
    const float halfSize = 2.0f;
    const float tile = 0.5f;
    // 110 cells over 4 units put splats about 0.036 apart, so a sigma of 0.024 lets neighbours
    // overlap and close the floor.
    builder.AddGrid(110, 110, 0.024f, glm::vec3(0.0f),
                    [&](float u, float v)
                    {
                        const glm::vec3 p(-halfSize + 2.0f * halfSize * u, 0.0f,
                                          -halfSize + 2.0f * halfSize * v);
                        // Floor, not a plain cast, keeps the tiles on both sides of zero apart: x
                        // = -0.3 gives -1, where a cast would give 0 and double the tile's width.
                        // With z = 0.2 the sum is -1, which is odd, so the tile is light.
                        const int checker = int(std::floor(p.x / tile)) + int(std::floor(p.z / tile));
                        const glm::vec3 color =
                            (checker & 1) ? glm::vec3(0.86f, 0.84f, 0.78f) : glm::vec3(0.22f, 0.24f, 0.3f);
                        return SurfaceSample{p, glm::vec3(0.0f, 1.0f, 0.0f), color};
                    });
}

void AddSphere(DemoBuilder& builder)
{
    // The height equals the radius, so the sphere rests on the floor.
    const glm::vec3 centre(-0.75f, 0.45f, 0.1f);
    const float radius = 0.45f;
    builder.AddGrid(100, 60, 0.016f, glm::vec3(0.25f, 0.1f, 0.05f),
                    [&](float u, float v)
                    {
                        const float phi = 2.0f * pi * u;
                        // Equal steps in the cosine cover equal areas of a sphere, so splats do
                        // not crowd at the poles as they would with equal steps in the angle.
                        const float cosTheta = 1.0f - 2.0f * v;
                        // The max keeps a rounding error from putting a negative number under the
                        // root, which would give NaN.
                        const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
                        const glm::vec3 n(sinTheta * std::cos(phi), cosTheta, sinTheta * std::sin(phi));
                        return SurfaceSample{centre + radius * n, n, glm::vec3(0.92f, 0.26f, 0.14f)};
                    });
}

void AddCube(DemoBuilder& builder)
{
    // The height equals half the edge, so the cube stands on the floor; turning it about y keeps
    // it there.
    const glm::vec3 centre(0.78f, 0.35f, 0.05f);
    const float half = 0.35f;
    const glm::quat turn = glm::angleAxis(0.5f, glm::vec3(0.0f, 1.0f, 0.0f));
    for (int face = 0; face < 6; ++face)
    {
        // Faces 0 and 1 are +x and -x, 2 and 3 are +y and -y, 4 and 5 are +z and -z.
        const int axis = face / 2;
        const float sign = (face % 2) ? -1.0f : 1.0f;
        // The function refers to axis and sign of this pass of the loop; that holds because
        // AddGrid calls it before returning and keeps no copy.
        builder.AddGrid(
            32, 32, 0.017f, glm::vec3(0.05f, 0.1f, 0.25f),
            [&](float u, float v)
            {
                glm::vec3 local(0.0f), normal(0.0f);
                // One coordinate is fixed on the face and the next two, wrapping round, span it.
                // Face 3 has axis 1 and sign -1: y is -0.35, u runs along z and v along x.
                local[axis] = sign * half;
                local[(axis + 1) % 3] = (2.0f * u - 1.0f) * half;
                local[(axis + 2) % 3] = (2.0f * v - 1.0f) * half;
                normal[axis] = sign;
                return SurfaceSample{centre + turn * local, turn * normal, glm::vec3(0.16f, 0.36f, 0.9f)};
            });
    }
}

// Standing upright and facing the first camera, between and behind the other two.
void AddTorus(DemoBuilder& builder)
{
    // The lowest point is 0.55 - 0.4 - 0.13 = 0.02, just above the floor.
    const glm::vec3 centre(0.0f, 0.55f, -0.85f);
    const float major = 0.4f;
    const float minor = 0.13f;
    builder.AddGrid(
        120, 50, 0.015f, glm::vec3(0.1f, 0.25f, 0.05f),
        [&](float u, float v)
        {
            const float a = 2.0f * pi * u;
            const float b = 2.0f * pi * v;
            const glm::vec3 ring(std::cos(a), std::sin(a), 0.0f);
            // ring and z are perpendicular unit vectors, so n has unit length. At b = 0 it points
            // outwards, 0.53 from the centre, and at b = pi towards the hole, 0.27 from it.
            const glm::vec3 n = std::cos(b) * ring + std::sin(b) * glm::vec3(0.0f, 0.0f, 1.0f);
            return SurfaceSample{centre + major * ring + minor * n, n, glm::vec3(0.2f, 0.78f, 0.32f)};
        });
}

std::vector<TrainingCamera> DemoCameras()
{
    std::vector<TrainingCamera> cameras;
    const int count = 24;
    const float radius = 3.2f;
    const float height = 1.4f;
    for (int i = 0; i < count; ++i)
    {
        // Steps of 15 degrees, starting on +z at (0, 1.4, 3.2). The count also stands in the
        // message WriteDemoScene prints, so change both together.
        const float angle = 2.0f * pi * float(i) / float(count);
        const glm::vec3 eye(radius * std::sin(angle), height, radius * std::cos(angle));
        cameras.push_back(
            LookAtCamera(i, eye, sceneTarget, glm::vec3(0.0f, 1.0f, 0.0f), 1024, 768, pi / 4.0f));
    }
    return cameras;
}

} // namespace

bool WriteDemoScene(const std::string& dir)
{
    DemoBuilder builder(20261220);
    AddFloor(builder);
    AddSphere(builder);
    AddCube(builder);
    AddTorus(builder);

    const std::filesystem::path root(dir);
    const std::filesystem::path plyDir = root / "point_cloud" / "iteration_30000";
    std::error_code error;
    // This also creates the root folder that the other two files need. Folders that already exist
    // are no error, and a failure is reported through error instead of an exception.
    std::filesystem::create_directories(plyDir, error);
    if (error)
    {
        std::fprintf(stderr, "cannot create %s: %s\n", plyDir.string().c_str(), error.message().c_str());
        return false;
    }
    // The first failure skips the writes after it; files already written stay.
    const bool written = WriteGaussianPly((plyDir / "point_cloud.ply").string(), builder.splats) &&
                         WriteCamerasJson((root / "cameras.json").string(), DemoCameras()) &&
                         WriteSfmPly((root / "input.ply").string(), builder.points);
    std::printf("demo scene: %zu splats, %zu points, 24 cameras in %s\n", builder.splats.positions.size(),
                builder.points.positions.size(), dir.c_str());
    return written;
}

} // namespace scenegen
