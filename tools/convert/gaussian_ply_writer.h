// Gaussian PLY writer: the records of a GaussianCloud as a trainer's binary little-endian PLY
// (x y z nx ny nz f_dc_0..2 f_rest_* opacity scale_0..2 rot_0..3, all float, f_rest channel-major
// for the highest band in use). Needs splat/gaussian_cloud.h.
#pragma once

#include <ostream>
#include <vector>

#include "splat/gaussian_cloud.h"

// Writes the file; false when the stream fails.
bool WriteGaussianPly(std::ostream& out, const std::vector<GaussianRecord>& gaussians);
