// GaussianCloud: the trained scene in memory, one record per Gaussian exactly as the PLY file
// stores it (opacity logits, log scales, unnormalised quaternions; a missing or all-zero rotation
// reads as the identity). Filled by ImportPly, read by the splat renderer. Needs splat/ply.h and
// app/log.h.
//
// The cloud keeps the file's vertex block and converts records when they are read: a scene of
// SH degree 0 takes 56 bytes a splat in the file but 236 as a GaussianRecord. Readers that build
// their own data read blocks with ReadGaussians, so the whole record array never exists;
// GetGaussians builds it on first use for the callers that want it whole.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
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

class Ply;

class GaussianCloud
{
  public:
    GaussianCloud();
    ~GaussianCloud();

    // False when the file cannot be opened, its header is refused, it has no x, y or z, or its
    // body does not fit in memory; the cloud then keeps what it held.
    bool ImportPly(const std::string& plyFilename);
    // The same import from an already opened stream; plyFilename only names it in messages.
    bool ImportPly(std::istream& plyFile, const std::string& plyFilename);

    size_t GetGaussianCount() const { return count; }
    // Converts records first to first + n - 1 (all below GetGaussianCount()) into out.
    void ReadGaussians(size_t first, size_t n, GaussianRecord* out) const;

    // Every record at once, built on the first call (it then replaces the vertex block). When
    // the records do not fit in memory it logs the size they need and throws std::bad_alloc.
    const std::vector<GaussianRecord>& GetGaussians() const;
    // For the readers of the other scene formats (splat/splat_file.h), which decode elsewhere.
    void SetGaussians(std::vector<GaussianRecord>&& records)
    {
        gaussians.swap(records);
        count = gaussians.size();
        source.reset();
    }

  private:
    struct Source;
    size_t count = 0;
    mutable std::shared_ptr<const Source> source;
    mutable std::vector<GaussianRecord> gaussians;
};
