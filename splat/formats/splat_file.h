// Scene files: opens a Gaussian scene by its content, whichever of the shared formats it is in
// (the trainer's PLY, the web editors' compressed PLY, ".spz", ".splat"), into the same
// GaussianCloud a PLY gives. The extension is a hint only: ".splat" files have no magic number.
// Needs the readers in splat/formats/, app/file_access.h and app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "splat/gaussian_cloud.h"

enum class SplatFormat
{
    Unknown,
    Ply,
    CompressedPly,
    Spz,
    Splat
};

const char* SplatFormatName(SplatFormat format);

// The format of a file from its first bytes (for a PLY, up to its end_header line) and its path.
SplatFormat DetectSplatFormat(const uint8_t* data, size_t size, const std::string& path);

// Loads path into cloud, replacing its records. False after an Error; the cloud then keeps what
// it had.
bool ImportSplatScene(const std::string& path, GaussianCloud& cloud);

// The same from bytes already in memory; name stands for the path (detection and messages).
bool ImportSplatScene(const uint8_t* data, size_t size, const std::string& name, GaussianCloud& cloud);
