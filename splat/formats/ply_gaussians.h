// PlyGaussians: how the vertex records of a trainer's PLY file become GaussianRecords. Build looks
// the properties up once (logging what is missing and what the file's trainer drew otherwise: 2D
// surfels, Mip-Splatting's 3D filter, antialiasing, a point cloud opened as the scene); Convert then
// turns any run of records into GaussianRecords, wherever the bytes are (the whole body in memory,
// or one block read by a streaming reader), on any thread. Needs splat/formats/ply.h and app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "splat/formats/ply.h"

struct GaussianRecord;

class PlyGaussians
{
  public:
    // False after an Error when a position coordinate is missing: a scene without positions cannot
    // be placed. Other missing properties are logged and read as 0. A point cloud's splat size comes
    // from all its positions: for one (IsPointCloud), ply must hold its body.
    bool Build(const Ply& ply, const std::string& path);
    // A PLY without any Gaussian attribute, such as the structure-from-motion points a training starts
    // from: its points become small opaque splats.
    static bool IsPointCloud(const Ply& ply);
    // The highest SH band of the file's coefficients (3 when they fit none).
    int ShDegree() const { return shDegree; }
    // Trained with antialiasing (see GaussianCloud::IsAntialiased).
    bool Antialiased() const { return antialiased; }
    // Converts n records lying back to back from vertices on, vertexSize bytes each, into out. A
    // missing or all-zero rotation becomes the identity.
    void Convert(const uint8_t* vertices, uint64_t vertexSize, size_t n, GaussianRecord* out) const;

    // Where one file property goes: the byte offset of its float inside a GaussianRecord.
    struct FieldSource
    {
        size_t recordOffset;
        Ply::Property property;
    };
    // A run of float properties that lie back to back both in the file record and in GaussianRecord,
    // copied with one memcpy per vertex.
    struct CopyRun
    {
        size_t recordOffset;
        size_t fileOffset;
        size_t bytes;
    };
    // What a record needs beyond the copied properties, by what kind of file it came from.
    struct RecordFixes
    {
        // 2D Gaussian splatting: the third axis derived from the other two.
        bool flat = false;
        // Mip-Splatting's 3D smoothing filter, a standard deviation per splat; type None when absent.
        Ply::Property filter3D;
        // A point cloud without Gaussian attributes: colours from these, a fixed size and opacity.
        bool points = false;
        Ply::Property pointColors[3];
        float pointLogScale = 0.0f;
    };

  private:
    std::vector<FieldSource> fields;
    // Used instead of fields when every property is a float.
    std::vector<CopyRun> runs;
    bool allFloat = false;
    RecordFixes fixes;
    int shDegree = 3;
    bool antialiased = false;
};
