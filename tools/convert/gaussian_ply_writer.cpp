/*
 * Turns Gaussian records into a binary PLY in two passes over them. The first pass finds how many
 * spherical-harmonic coefficients the rows need, because the header must name every property
 * before any row follows. The second packs the rows into blocks and hands each block to the sink.
 * Header and rows share that one count, so a change to the property list needs the same change in
 * the row code. The stream overload wraps the stream in a sink.
 */
#include "tools/convert/gaussian_ply_writer.h"

#include <string>

namespace
{

// Coefficients per channel of the highest band with a non-zero value: 0, 3, 8 or 15.
int UsedRestPerChannel(const std::vector<GaussianRecord>& gaussians)
{
    int used = 0;
    for (const GaussianRecord& record : gaussians)
    {
        for (int c = 0; c < 3; ++c)
        {
            // Starting at used skips coefficients that could not raise the result. A non-zero
            // value at j = 4 gives 8, so the next channel is searched from 8 on.
            for (int j = used; j < 15; ++j)
            {
                if (record.f_rest[15 * c + j] != 0.0f)
                {
                    used = j < 3 ? 3 : j < 8 ? 8 : 15;
                }
            }
        }
    }
    return used;
}

} // namespace

bool WriteGaussianPly(const PlyByteSink& write, const std::vector<GaussianRecord>& gaussians,
                      bool antialiased)
{
    const int perChannel = UsedRestPerChannel(gaussians);
    // Brush's way of saying antialiased training, which the web editors and this viewer read.
    std::string header = std::string("ply\nformat binary_little_endian 1.0\n") +
                         (antialiased ? "comment SplatRenderMode: mip\n" : "") + "element vertex " +
                         std::to_string(gaussians.size()) + "\n";
    for (const char* name : {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"})
    {
        header += std::string("property float ") + name + "\n";
    }
    for (int i = 0; i < 3 * perChannel; ++i)
    {
        header += "property float f_rest_" + std::to_string(i) + "\n";
    }
    for (const char* name : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
    {
        header += std::string("property float ") + name + "\n";
    }
    header += "end_header\n";
    if (!write(header.data(), header.size()))
    {
        return false;
    }

    // Rows go out a block at a time.
    const size_t floats = 9 + 3 * size_t(perChannel) + 8;
    const size_t rowsPerBlock = 4096;
    std::vector<float> block;
    // A full block fits this reservation and clear() keeps it, so no row makes the vector
    // reallocate.
    block.reserve(rowsPerBlock * floats);
    for (size_t i = 0; i < gaussians.size(); ++i)
    {
        const GaussianRecord& record = gaussians[i];
        const size_t start = block.size();
        block.resize(start + floats);
        float* row = block.data() + start;
        size_t at = 0;
        for (float v : record.position)
            row[at++] = v;
        for (int k = 0; k < 3; ++k)
            row[at++] = 0.0f;
        for (float v : record.f_dc)
            row[at++] = v;
        for (int c = 0; c < 3; ++c)
        {
            for (int j = 0; j < perChannel; ++j)
            {
                // The record keeps a stride of 15 per channel while the file closes the gap: with
                // perChannel 3, f_rest[15] becomes f_rest_3.
                row[at++] = record.f_rest[15 * c + j];
            }
        }
        row[at++] = record.opacity;
        for (float v : record.scale)
            row[at++] = v;
        for (float v : record.rot)
            row[at++] = v;
        // The second test sends the last, partly filled block. Without records the header goes out
        // alone.
        if (block.size() == rowsPerBlock * floats || i + 1 == gaussians.size())
        {
            if (!write(block.data(), block.size() * sizeof(float)))
            {
                return false;
            }
            block.clear();
        }
    }
    return true;
}

bool WriteGaussianPly(std::ostream& out, const std::vector<GaussianRecord>& gaussians)
{
    return WriteGaussianPly(
        [&out](const void* bytes, size_t size)
        {
            out.write(static_cast<const char*>(bytes), std::streamsize(size));
            return bool(out);
        },
        gaussians);
}
