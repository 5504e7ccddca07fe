// PointCloud: the coloured structure-from-motion points of a trained scene ("input.ply"),
// positions as floats and 8-bit colours. Filled by ImportPly, drawn by the point renderer.
// Needs splat/formats/ply.h and app/log.h.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct PointRecord
{
    float position[3];
    uint8_t color[3];
};

class PointCloud
{
  public:
    // False when the file cannot be opened, its header is refused, it has no x, y or z, or its
    // points do not fit in memory; the cloud then keeps what it held.
    bool ImportPly(const std::string& plyFilename);
    // The same import from an already opened stream; plyFilename only names it in messages.
    bool ImportPly(std::istream& plyFile, const std::string& plyFilename);

    const std::vector<PointRecord>& GetPoints() const { return points; }

  private:
    std::vector<PointRecord> points;
};
