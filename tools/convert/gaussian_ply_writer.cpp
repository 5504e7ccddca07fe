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

bool WriteGaussianPly(std::ostream& out, const std::vector<GaussianRecord>& gaussians)
{
    const int perChannel = UsedRestPerChannel(gaussians);
    std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(gaussians.size()) + "\n";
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
    out.write(header.data(), std::streamsize(header.size()));

    const size_t floats = 9 + 3 * size_t(perChannel) + 8;
    std::vector<float> row(floats);
    for (const GaussianRecord& record : gaussians)
    {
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
                row[at++] = record.f_rest[15 * c + j];
            }
        }
        row[at++] = record.opacity;
        for (float v : record.scale)
            row[at++] = v;
        for (float v : record.rot)
            row[at++] = v;
        out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(floats * sizeof(float)));
    }
    return bool(out);
}
