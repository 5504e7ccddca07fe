// GaussianCloud: the trained scene in memory, one record per Gaussian exactly as the PLY file
// stores it (opacity logits, log scales, unnormalised quaternions; a missing or all-zero rotation
// reads as the identity), except where the file's trainer drew them otherwise: a 2D surfel's
// missing third axis is made thin, Mip-Splatting's 3D filter is applied, and a point cloud
// without Gaussian attributes becomes small opaque splats. Filled by ImportPly, read by the splat renderer. Needs splat/formats/ply.h and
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

// Records kept in another format's encoding and converted when they are read, so that a compact
// scene stays compact in memory (the readers of splat/formats/splat_file.h).
class GaussianDecoder
{
  public:
    virtual ~GaussianDecoder() = default;
    // Converts records first to first + n - 1 into out.
    virtual void Convert(size_t first, size_t n, GaussianRecord* out) const = 0;
    // The highest SH band whose coefficients the records can hold (3 when the format cannot tell).
    virtual int ShDegree() const { return 3; }
    // The scene was trained with antialiasing (see GaussianCloud::IsAntialiased).
    virtual bool Antialiased() const { return false; }
};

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
    // The highest SH band the scene has coefficients for (0 to 3): the file's, or 3 when unknown.
    // Every coefficient above it reads as zero.
    int GetShDegree() const { return shDegree; }
    // The scene was trained with antialiasing (Mip-Splatting, gsplat's antialiased mode): it is
    // drawn with the opacity compensation of the 2D dilation it was trained with. Read from the
    // file (a flag, a comment, Mip-Splatting's filter_3D).
    bool IsAntialiased() const { return antialiased; }
    void SetAntialiased(bool trainedAntialiased) { antialiased = trainedAntialiased; }
    // Converts records first to first + n - 1 (all below GetGaussianCount()) into out.
    void ReadGaussians(size_t first, size_t n, GaussianRecord* out) const;

    // Every record at once, built on the first call (it then replaces the vertex block). When
    // the records do not fit in memory it logs the size they need and throws std::bad_alloc.
    const std::vector<GaussianRecord>& GetGaussians() const;
    // For the readers of the other scene formats (splat/formats/splat_file.h): the records whole, or
    // n records that decoder converts when they are read.
    void SetGaussians(std::vector<GaussianRecord>&& records, int degree = 3)
    {
        gaussians.swap(records);
        count = gaussians.size();
        shDegree = degree;
        antialiased = false;
        source.reset();
        decoder.reset();
    }
    void SetDecoder(size_t n, std::shared_ptr<const GaussianDecoder> records)
    {
        std::vector<GaussianRecord>().swap(gaussians);
        count = n;
        shDegree = records->ShDegree();
        antialiased = records->Antialiased();
        source.reset();
        decoder = std::move(records);
    }

  private:
    struct Source;
    size_t count = 0;
    int shDegree = 3;
    bool antialiased = false;
    mutable std::shared_ptr<const Source> source;
    mutable std::shared_ptr<const GaussianDecoder> decoder;
    mutable std::vector<GaussianRecord> gaussians;
};
