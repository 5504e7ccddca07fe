// make_scene: writes synthetic scene files.
//   make_scene demo <dir>                 the demo scene, laid out as a training run's output
//   make_scene gaussians <file.ply> <n> [degree]
//                                         n random Gaussians with SH of that degree (default 3), written
//                                         a block at a time (benchmarks; any n fits in memory)
//   make_scene points <file.ply> <n>      n random coloured points, as an "input.ply"
//   make_scene fuzz-seeds <ply dir> <json dir>
//                                         small files of every kind, the fuzzers' seeds
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/scenegen/demo_scene.h"
#include "tools/scenegen/random_scene.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

int Usage()
{
    std::fprintf(stderr, "usage: make_scene demo <dir> | gaussians <file.ply> <n> [degree 0-3] | points "
                         "<file.ply> <n> | fuzz-seeds <ply dir> <json dir>\n");
    return 2;
}

bool WriteJsonSeeds(const std::string& dir)
{
    std::filesystem::create_directories(dir);
    const std::filesystem::path root(dir);
    std::vector<scenegen::TrainingCamera> cameras;
    for (int i = 0; i < 2; ++i)
    {
        cameras.push_back(scenegen::LookAtCamera(i, glm::vec3(float(i), 1.0f, 3.0f), glm::vec3(0.0f),
                                                 glm::vec3(0.0f, 1.0f, 0.0f), 640, 480, 0.8f));
    }
    return scenegen::WriteCamerasJson((root / "cameras.json").string(), cameras) &&
           scenegen::WriteFile(
               (root / "scene_vr.json").string(),
               "{\n    \"floorMat\": [[1, 0, 0, 2.5], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]\n}");
}

bool WritePlySeeds(const std::string& dir)
{
    std::filesystem::create_directories(dir);
    const std::filesystem::path root(dir);
    bool ok = true;
    for (int degree = 0; degree <= 3; ++degree)
    {
        scenegen::GaussianSplats splats = scenegen::RandomGaussianSplats(2, uint64_t(degree) + 1);
        splats.shDegree = degree;
        splats.shRest.resize(2 * size_t(3 * scenegen::RestCoefficientsPerChannel(degree)));
        ok &= scenegen::WriteGaussianPly((root / ("gaussians_sh" + std::to_string(degree) + ".ply")).string(),
                                         splats);
    }
    scenegen::SfmPoints points = scenegen::RandomSfmPoints(3, 7);
    ok &= scenegen::WriteSfmPly((root / "input_float.ply").string(), points);
    points.doublePositions = true;
    ok &= scenegen::WriteSfmPly((root / "input_double.ply").string(), points);
    // Mixed types, comments, a duplicate name and a body cut short.
    const std::string odd = scenegen::BuildPly({{"rot_0", "double", {1, 2}},
                                                {"x", "uchar", {3, 4}},
                                                {"x", "float", {5, 6}},
                                                {"opacity", "short", {7, 8}},
                                                {"red", "float", {0.5, 1}},
                                                {"green", "ushort", {9, 65535}}},
                                               3, {"made by make_scene"});
    ok &= scenegen::WriteFile((root / "mixed_types.ply").string(), odd);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        return Usage();
    }
    const std::string mode = argv[1];
    const std::string target = argv[2];
    if (mode == "demo")
    {
        return scenegen::WriteDemoScene(target) ? 0 : 1;
    }
    if (argc < 4)
    {
        return Usage();
    }
    if (mode == "fuzz-seeds")
    {
        return WritePlySeeds(target) && WriteJsonSeeds(argv[3]) ? 0 : 1;
    }
    const size_t count = std::strtoull(argv[3], nullptr, 10);
    if (mode == "gaussians")
    {
        const int degree = argc > 4 ? std::atoi(argv[4]) : 3;
        if (degree < 0 || degree > 3)
        {
            return Usage();
        }
        return scenegen::WriteRandomGaussianPly(target, count, degree, 1) ? 0 : 1;
    }
    if (mode == "points")
    {
        return scenegen::WriteSfmPly(target, scenegen::RandomSfmPoints(count, 2)) ? 0 : 1;
    }
    return Usage();
}
