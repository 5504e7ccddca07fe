// Gaussian PLY writer: the records of a GaussianCloud as a trainer's binary little-endian PLY
// (x y z nx ny nz f_dc_0..2 f_rest_* opacity scale_0..2 rot_0..3, all float, f_rest channel-major
// for the highest band in use), with the comment of antialiased training where it applies. Needs
// splat/gaussian_cloud.h.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <vector>

#include "splat/gaussian_cloud.h"

// Takes the next bytes of the file; false when they could not be written.
using PlyByteSink = std::function<bool(const void* bytes, size_t size)>;

// Hands the file to write, the header first and then blocks of rows; false as soon as write fails.
// antialiased: the scene was trained so, said in a comment.
bool WriteGaussianPly(const PlyByteSink& write, const std::vector<GaussianRecord>& gaussians,
                      bool antialiased = false);

// The same into a stream; false when the stream fails.
bool WriteGaussianPly(std::ostream& out, const std::vector<GaussianRecord>& gaussians);
