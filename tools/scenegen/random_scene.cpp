#include "tools/scenegen/random_scene.h"

#include <cmath>

namespace scenegen
{

GaussianSplats RandomGaussianSplats(size_t count, uint64_t seed)
{
    Random random(seed);
    GaussianSplats splats;
    splats.shDegree = 3;
    const int restCount = 3 * RestCoefficientsPerChannel(3);
    splats.positions.reserve(count);
    splats.logScales.reserve(count);
    splats.rotations.reserve(count);
    splats.opacityLogits.reserve(count);
    splats.colors.reserve(count);
    splats.shRest.reserve(count * size_t(restCount));
    for (size_t i = 0; i < count; ++i)
    {
        splats.positions.emplace_back(random.Range(-5, 5), random.Range(-5, 5), random.Range(-5, 5));
        splats.logScales.emplace_back(std::log(random.Range(0.005f, 0.05f)),
                                      std::log(random.Range(0.005f, 0.05f)),
                                      std::log(random.Range(0.005f, 0.05f)));
        splats.rotations.emplace_back(random.Range(-1, 1), random.Range(-1, 1), random.Range(-1, 1),
                                      random.Range(-1, 1));
        splats.opacityLogits.push_back(random.Range(-4, 4));
        splats.colors.emplace_back(random.Unit(), random.Unit(), random.Unit());
        for (int k = 0; k < restCount; ++k)
        {
            splats.shRest.push_back(random.Range(-0.2f, 0.2f));
        }
    }
    return splats;
}

SfmPoints RandomSfmPoints(size_t count, uint64_t seed)
{
    Random random(seed);
    SfmPoints points;
    points.positions.reserve(count);
    points.colors.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        points.positions.emplace_back(random.Range(-5, 5), random.Range(-5, 5), random.Range(-5, 5));
        points.colors.emplace_back(uint8_t(random.Next()), uint8_t(random.Next()), uint8_t(random.Next()));
    }
    return points;
}

} // namespace scenegen
