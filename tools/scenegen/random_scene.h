// Random scenes for benchmarks and fuzz seeds: deterministic for a given seed, so reruns write the
// same bytes. Needs tools/scenegen/scene_writer.h.
#pragma once

#include <cstdint>
#include <string>

#include "tools/scenegen/scene_writer.h"

namespace scenegen
{

// splitmix64: small, fast and the same on every platform (unlike the standard distributions).
class Random
{
  public:
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    float Unit() { return float(Next() >> 40) * (1.0f / 16777216.0f); }
    float Range(float low, float high) { return low + (high - low) * Unit(); }

  private:
    uint64_t state;
};

// count Gaussians with full degree-3 SH scattered through a 10-unit cube.
GaussianSplats RandomGaussianSplats(size_t count, uint64_t seed);
// Appends count such Gaussians of splats.shDegree, drawn from random.
void AppendRandomGaussians(Random& random, size_t count, GaussianSplats& splats);
// count such Gaussians of SH degree shDegree written to path a block at a time, so that a scene of
// any size needs the memory of one block; at degree 3 the file RandomGaussianSplats gives.
bool WriteRandomGaussianPly(const std::string& path, size_t count, int shDegree, uint64_t seed);
// count coloured points in the same cube.
SfmPoints RandomSfmPoints(size_t count, uint64_t seed);

} // namespace scenegen
