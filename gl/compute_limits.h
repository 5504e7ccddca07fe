// MaxComputeWorkGroupCounts: how many workgroups one dispatch may have along x, y and z
// (GL_MAX_COMPUTE_WORK_GROUP_COUNT), for every pass that spreads a scene-sized dispatch over a grid, and
// the dispatch of such a grid. Needs a current GL context with GLEW initialised.
#pragma once

#include <array>
#include <cstdint>

// A dimension the driver reports as 0 or less counts as 65535, GL's guaranteed minimum.
std::array<uint32_t, 3> MaxComputeWorkGroupCounts();

// Dispatches `groups` workgroups of the compute program in use as the grid PlanWorkgroupGrid lays out
// within `limits`. Any 32-bit count of 256-wide groups fits GL's minimum limits; a count that does not
// fit lowered ones is not dispatched, with an error, and gives false.
bool DispatchWorkgroups(uint64_t groups, const std::array<uint32_t, 3>& limits);
