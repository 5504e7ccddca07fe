// GaussianCloud: the trained scene in memory, one record per Gaussian exactly as the PLY file
// stores it (opacity logits, log scales, unnormalised quaternions). Filled by ImportPly, read by
// the splat renderer. Needs splat/ply.h and app/log.h.
#pragma once

#include <istream>
#include <string>
#include <vector>

struct GaussianRecord
{
    float position[3];
    float f_dc[3];
    // Bands 1 to 3, 15 coefficients per channel, channel-major: 0-14 red, 15-29 green, 30-44 blue.
    float f_rest[45];
    float opacity;
    float scale[3];
    // w, x, y, z.
    float rot[4];
};
static_assert(sizeof(GaussianRecord) == 59 * sizeof(float), "GaussianRecord must be 59 packed floats");

class GaussianCloud
{
  public:
    bool ImportPly(const std::string& plyFilename);
    // The same import from an already opened stream; plyFilename only names it in messages.
    bool ImportPly(std::istream& plyFile, const std::string& plyFilename);

    const std::vector<GaussianRecord>& GetGaussians() const { return gaussians; }

  private:
    std::vector<GaussianRecord> gaussians;
};
