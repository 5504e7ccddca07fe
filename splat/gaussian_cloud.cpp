/*
 * Holds a scene's records in one of three forms: a parsed PLY, a decoder, or a plain array.
 * ReadGaussians converts a range from whichever is present, and GetGaussians uses it to build the
 * array and then drops the compact form. These members are mutable, so the first GetGaussians call
 * changes a const cloud and must not overlap other reads of it.
 */
#include "splat/gaussian_cloud.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <new>
#include <utility>

#include "app/file_access.h"
#include "app/log.h"
#include "splat/out_of_memory.h"
#include "splat/formats/ply.h"
#include "splat/formats/ply_gaussians.h"

// What the cloud keeps of the file: its vertex block and how its records become GaussianRecords.
struct GaussianCloud::Source
{
    Ply ply;
    PlyGaussians layout;

    void Convert(size_t first, size_t n, GaussianRecord* out) const
    {
        layout.Convert(ply.GetVertex(first), ply.GetVertexSize(), n, out);
    }
};

GaussianCloud::GaussianCloud() = default;

GaussianCloud::~GaussianCloud() = default;

bool GaussianCloud::ImportPly(const std::string& plyFilename)
{
    std::ifstream plyFile;
    if (!OpenToRead(plyFilename, plyFile))
    {
        return false;
    }
    return ImportPly(plyFile, plyFilename);
}

bool GaussianCloud::ImportPly(std::istream& plyFile, const std::string& plyFilename)
{
    // Parsed into a fresh object, so that a failure below leaves the cloud's present scene
    // untouched.
    auto read = std::make_shared<Source>();
    if (!read->ply.Parse(plyFile, "scene", "splats"))
    {
        Log::Error("Error parsing ply file \"%s\"\n", plyFilename.c_str());
        return false;
    }
    if (!read->layout.Build(read->ply, plyFilename))
    {
        return false;
    }
    count = size_t(read->ply.GetVertexCount());
    shDegree = read->layout.ShDegree();
    antialiased = read->layout.Antialiased();
    source = std::move(read);
    decoder.reset();
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<GaussianRecord>().swap(gaussians);
    return true;
}

// The range is not checked here; out must have room for n records.
void GaussianCloud::ReadGaussians(size_t first, size_t n, GaussianRecord* out) const
{
    if (source)
    {
        source->Convert(first, n, out);
    }
    else if (decoder)
    {
        decoder->Convert(first, n, out);
    }
    else
    {
        std::copy_n(gaussians.begin() + std::ptrdiff_t(first), n, out);
    }
}

const std::vector<GaussianRecord>& GaussianCloud::GetGaussians() const
{
    if (!source && !decoder)
    {
        return gaussians;
    }
    try
    {
        std::vector<GaussianRecord> all;
        all.reserve(count);
        // A block of 256 records takes 60416 bytes of stack. A count of 600 is read as 256, 256
        // and 88.
        GaussianRecord block[256];
        for (size_t first = 0; first < count; first += 256)
        {
            const size_t n = std::min<size_t>(256, count - first);
            ReadGaussians(first, n, block);
            all.insert(all.end(), block, block + n);
        }
        // Only after every record is converted, so a failed allocation leaves the compact form in
        // use.
        gaussians.swap(all);
    }
    catch (const std::bad_alloc&)
    {
        // Multiplied as doubles, so the size in the message cannot wrap.
        LogOutOfMemory("scene", count, "splats", double(count) * double(sizeof(GaussianRecord)));
        throw;
    }
    // Released last, because ReadGaussians reads from them throughout the loop; later calls return
    // the array at once.
    source.reset();
    decoder.reset();
    return gaussians;
}
