/*
 * Draws splats and points from a seeded generator, either into memory or straight to a file.
 * AppendRandomGaussians does the drawing for both splat paths and advances the caller's generator,
 * so successive calls carry on one sequence. That is what lets the file version work in blocks and
 * still produce the values of a single run.
 */
#include "tools/scenegen/random_scene.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace scenegen
{

void AppendRandomGaussians(Random& random, size_t count, GaussianSplats& splats)
{
    // 45 values per splat at degree 3, and none at degree 0, where shRest gains nothing.
    const int restCount = 3 * RestCoefficientsPerChannel(splats.shDegree);
    splats.positions.reserve(splats.positions.size() + count);
    splats.logScales.reserve(splats.logScales.size() + count);
    splats.rotations.reserve(splats.rotations.size() + count);
    splats.opacityLogits.reserve(splats.opacityLogits.size() + count);
    splats.colors.reserve(splats.colors.size() + count);
    splats.shRest.reserve(splats.shRest.size() + count * size_t(restCount));
    for (size_t i = 0; i < count; ++i)
    {
        splats.positions.emplace_back(random.Range(-5, 5), random.Range(-5, 5), random.Range(-5, 5));
        splats.logScales.emplace_back(std::log(random.Range(0.005f, 0.05f)),
                                      std::log(random.Range(0.005f, 0.05f)),
                                      std::log(random.Range(0.005f, 0.05f)));
        splats.rotations.emplace_back(random.Range(-1, 1), random.Range(-1, 1), random.Range(-1, 1),
                                      random.Range(-1, 1));
        // Logits from -4 to 4 are opacities from about 0.02 to 0.98.
        splats.opacityLogits.push_back(random.Range(-4, 4));
        splats.colors.emplace_back(random.Unit(), random.Unit(), random.Unit());
        for (int k = 0; k < restCount; ++k)
        {
            splats.shRest.push_back(random.Range(-0.2f, 0.2f));
        }
    }
}

GaussianSplats RandomGaussianSplats(size_t count, uint64_t seed)
{
    Random random(seed);
    GaussianSplats splats;
    splats.shDegree = 3;
    AppendRandomGaussians(random, count, splats);
    return splats;
}

bool WriteRandomGaussianPly(const std::string& path, size_t count, int shDegree, uint64_t seed)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The header comes first and states the full count, so the blocks below must add up to exactly
    // that many records.
    WriteGaussianPlyHeader(out, count, shDegree);
    Random random(seed);
    const size_t blockSize = 65536;
    // A count of 100000 gives blocks of 65536 and 34464. The loop stops early once the stream has
    // failed, including when the file could not be opened, and the result is then false.
    for (size_t done = 0; done < count && out; done += blockSize)
    {
        GaussianSplats block;
        block.shDegree = shDegree;
        AppendRandomGaussians(random, std::min(blockSize, count - done), block);
        WriteGaussianRecords(out, block);
    }
    return bool(out);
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
        // The cast keeps the low 8 bits of each draw, so all 256 values can occur.
        points.colors.emplace_back(uint8_t(random.Next()), uint8_t(random.Next()), uint8_t(random.Next()));
    }
    return points;
}

} // namespace scenegen
