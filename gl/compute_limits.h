// MaxComputeWorkGroupCounts: how many workgroups one dispatch may have along x, y and z
// (GL_MAX_COMPUTE_WORK_GROUP_COUNT), for every pass that spreads a scene-sized dispatch over a grid.
// Needs a current GL context with GLEW initialised.
#pragma once

#include <array>
#include <cstdint>

// A dimension the driver reports as 0 or less counts as 65535, GL's guaranteed minimum.
std::array<uint32_t, 3> MaxComputeWorkGroupCounts();
