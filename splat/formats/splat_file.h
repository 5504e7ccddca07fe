// Scene files: opens a Gaussian scene by its content, whichever of the shared formats it is in
// (the trainer's PLY, gzip-compressed or not, the web editors' compressed PLY, SOG as a ".sog"
// archive or a folder with meta.json, a streamed SOG's lod-meta.json, ".spz", ".ksplat",
// ".splat"), into the same GaussianCloud a PLY gives. The extension is a hint only: ".splat"
// files have no magic number, ".ksplat" files none that is sure. A file that is none of them is
// named for what it looks like. Needs the readers in splat/formats/, app/file_access.h and app/log.h.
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
    // One gzip stream around a PLY, or around a compressed PLY.
    GzipPly,
    GzipCompressedPly,
    Spz,
    Splat,
    Ksplat,
    SogArchive,
    SogMeta,
    StreamedSog
};

// Whether text ends in suffix (given in lower case), whatever the case of text: "scene.SPLAT".
bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix);

const char* SplatFormatName(SplatFormat format);

// The format of a file from its first bytes (for a PLY, up to its end_header line; for a gzip
// stream, what it starts with once inflated) and its path.
SplatFormat DetectSplatFormat(const uint8_t* data, size_t size, const std::string& path);

// What a file of no format above looks like ("a glTF file", "a gzip stream of something else",
// "a WebP image", ...), and, where some tool converts it, the command that does.
std::string DescribeUnknownFile(const uint8_t* data, size_t size, const std::string& path);

// The scene file a folder stands for: its meta.json (a SOG) or lod-meta.json (a streamed SOG);
// "" when it has neither.
std::string SceneFileInFolder(const std::string& folder);

// The scene file a path given by the user names: a folder's scene file where SceneFileInFolder
// finds one, else the path as it is.
std::string SceneFileOf(const std::string& path);

// Loads path (a file, or a folder SceneFileInFolder finds a scene in) into cloud, replacing its
// records. False after an Error; the cloud then keeps what it had.
bool ImportSplatScene(const std::string& path, GaussianCloud& cloud);

// The same from bytes already in memory; name stands for the path (detection and messages). A
// SOG meta.json reads its images from name's folder.
bool ImportSplatScene(const uint8_t* data, size_t size, const std::string& name, GaussianCloud& cloud);
