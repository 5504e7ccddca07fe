// SplatSample: splat centres with their opacities (0 to 1), every splat of a scene or an even sample
// of them through the file, for framing the scene and finding what lies ahead of a view. Built from
// the whole cloud at once or, as the scene streams in, from each block of records as it is read,
// with the same splats either way. GL-free; needs glm and the GaussianRecord.
#pragma once

#include <cstddef>
#include <vector>

#include <glm/glm.hpp>

struct GaussianRecord;

struct SplatSample
{
    std::vector<glm::vec3> centres;
    std::vector<float> opacities;
};

// The sample size the viewer keeps.
constexpr size_t defaultSampleSplats = size_t(1) << 17;

// How many of count splats a sample of at most maxCount takes, and the file index of the k-th of
// taken samples.
size_t SampleSize(size_t count, size_t maxCount);
size_t SampleIndex(size_t k, size_t count, size_t taken);

// Adds to sample the sampled splats among records first to first + n - 1 of a scene of count
// splats sampled taken times (SampleSize), evenly through the file so that a file sorted in space is
// sampled all over; those without a finite centre are left out. Blocks added in file order give the
// sample in file order.
void SampleBlock(const GaussianRecord* records, size_t first, size_t n, size_t count, size_t taken,
                 SplatSample& sample);
