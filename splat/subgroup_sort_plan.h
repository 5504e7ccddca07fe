// The dispatch sequence of the subgroup sorting shaders for a key count, free of any graphics API, so
// that SubgroupSorter (GL) and the Vulkan test harness run the very same steps. Four 8-bit passes,
// each: histogram (one workgroup per 1024 keys), scan (one workgroup), sort (as the histogram).
// Buffers by binding: histogram 0 keys in, 1 histograms; scan 4 histograms; sort 0 keys in, 1 keys
// out, 2 values in, 3 values out, 4 histograms. Even passes read the caller's buffers and write the
// scratch pair, odd passes the other way round, so the result ends in the caller's buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gl/workgroup_grid.h"

namespace subgroupsort
{

constexpr uint32_t RADIX = 256;
constexpr uint32_t BLOCKS_PER_WORKGROUP = 1024;

enum class Stage
{
    Histogram,
    Scan,
    Sort,
};

// The shaders' parameters in the order (and 4-byte offsets) of their push-constant block.
struct Parameters
{
    uint32_t numElements;
    uint32_t shift;
    uint32_t numWorkgroups;
    uint32_t blocksPerWorkgroup;
};

struct Step
{
    Stage stage;
    Parameters parameters;
    WorkgroupGrid grid;
    // The pass reads the scratch key and value buffers (and writes the caller's).
    bool fromScratch;
};

// Workgroups of the histogram and sort stages for `count` keys.
uint32_t Workgroups(uint32_t count);

// 32-bit words the histogram buffer needs for up to `capacity` keys: 256 per workgroup and 256 more.
size_t HistogramWords(uint32_t capacity);

// The steps that sort `count` keys (none for 0 or 1) with at most `limits` workgroups per dispatch
// along x, y and z. Throws std::length_error when the workgroups do not fit them.
std::vector<Step> Plan(uint32_t count, const std::array<uint32_t, 3>& limits);

} // namespace subgroupsort
