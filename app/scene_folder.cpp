// SceneFolder: the highest iteration's PLY of a training run (see scene_folder.h).
#include "app/scene_folder.h"

#include <cctype>
#include <filesystem>

namespace
{

const std::string ITERATION_PREFIX = "iteration_";

// The number of an "iteration_N" name, or -1 for any other name.
long long IterationNumber(const std::string& name)
{
    if (name.compare(0, ITERATION_PREFIX.size(), ITERATION_PREFIX) != 0 ||
        name.size() == ITERATION_PREFIX.size() || name.size() > ITERATION_PREFIX.size() + 15)
    {
        return -1;
    }
    long long n = 0;
    for (size_t i = ITERATION_PREFIX.size(); i < name.size(); ++i)
    {
        if (!std::isdigit((unsigned char)name[i]))
        {
            return -1;
        }
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The highest iteration's PLY in a point_cloud/ folder, or "".
std::string HighestIteration(const std::filesystem::path& pointCloudDir)
{
    std::error_code ec;
    std::string best;
    long long bestN = -1;
    for (std::filesystem::directory_iterator it(pointCloudDir, ec), end; !ec && it != end; it.increment(ec))
    {
        const long long n = IterationNumber(it->path().filename().string());
        const std::filesystem::path ply = it->path() / "point_cloud.ply";
        std::error_code fileEc;
        if (n > bestN && std::filesystem::is_regular_file(ply, fileEc))
        {
            bestN = n;
            best = ply.string();
        }
    }
    return best;
}

} // namespace

std::string TrainedScenePly(const std::string& folder)
{
    const std::filesystem::path dir(folder);
    const std::string inRun = HighestIteration(dir / "point_cloud");
    return inRun.empty() ? HighestIteration(dir) : inRun;
}
