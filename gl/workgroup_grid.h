// WorkgroupGrid: how a dispatch of N workgroups is laid out as a grid within the driver's per-dimension
// limits (MaxComputeWorkGroupCounts), for every pass whose dispatch grows with the scene. The shaders
// number a workgroup with WorkgroupIndex() of shader/workgroup_grid.glsl, x fastest, then y, then z,
// and skip the numbers from N on. GL-free.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

struct WorkgroupGrid
{
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;

    uint64_t Workgroups() const { return uint64_t(x) * y * z; }
    bool operator==(const WorkgroupGrid& other) const { return x == other.x && y == other.y && z == other.z; }
};

// As wide as the limit allows, then as many rows, then as many layers as `groups` need; 0 groups give
// 0 x 0 x 0, a dispatch that does nothing. A limit of 0 counts as 1. Empty when `groups` does not fit
// the limits.
std::optional<WorkgroupGrid> PlanWorkgroupGrid(uint64_t groups, const std::array<uint32_t, 3>& limits);
