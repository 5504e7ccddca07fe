#include "splat/formats/ply_gaussians.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "app/log.h"
#include "splat/gaussian_cloud.h"
#include "splat/formats/ply_header.h"
#include "splat/formats/splat_quantize.h"

namespace
{

using FieldSource = PlyGaussians::FieldSource;
using CopyRun = PlyGaussians::CopyRun;

// A point cloud opened as the scene: each point becomes an opaque round splat of its colour,
// about half the mean spacing of points spread over the cloud's bounding box as over a surface.
constexpr float pointOpacityLogit = 4.6f; // sigmoid: 0.99

constexpr size_t FieldOffset(size_t fieldOffset, int index)
{
    return fieldOffset + size_t(index) * sizeof(float);
}

// Adds a looked-up property to the copy list; a property that was not found stays out, so its
// field keeps 0.0.
void AddSource(std::vector<FieldSource>& sources, size_t recordOffset, const Ply::Property& property)
{
    if (property.type != Ply::PropertyType::None)
    {
        sources.push_back({recordOffset, property});
    }
}

std::vector<CopyRun> MergeFloatRuns(std::vector<FieldSource> sources)
{
    std::sort(sources.begin(), sources.end(),
              [](const FieldSource& a, const FieldSource& b) { return a.recordOffset < b.recordOffset; });
    std::vector<CopyRun> runs;
    for (const FieldSource& source : sources)
    {
        if (!runs.empty() && runs.back().recordOffset + runs.back().bytes == source.recordOffset &&
            runs.back().fileOffset + runs.back().bytes == source.property.offset)
        {
            runs.back().bytes += sizeof(float);
        }
        else
        {
            runs.push_back({source.recordOffset, size_t(source.property.offset), sizeof(float)});
        }
    }
    return runs;
}

// Finds the "f_rest_" properties and the slot each goes to. Trainers write them channel-major
// with K = count / 3 coefficients per channel, so file index c * K + j belongs in slot 15 * c + j.
// A trained scene of degree 0, 1 or 2 (f_dc with 0, 9 or 24 f_rest) is complete; only a file
// that really lacks coefficients, such as a point cloud opened as a scene, is warned about.
// Returns the SH degree the found coefficients make up, 3 when they fit none.
int LookUpRestCoefficients(const Ply& ply, const std::string& path, bool hasDc,
                           std::vector<FieldSource>& sources)
{
    Ply::Property rest[45] = {};
    int count = 0;
    while (count < 45 && ply.GetProperty("f_rest_" + std::to_string(count), rest[count]))
    {
        ++count;
    }
    const bool wholeDegree = count == 45 || count == 24 || count == 9 || count == 0;
    const int degree = count == 0 ? 0 : count == 9 ? 1 : count == 24 ? 2 : 3;
    if (count == 45 || (wholeDegree && hasDc))
    {
        Log::Debug("PLY file \"%s\" has SH degree %d\n", path.c_str(), degree);
    }
    else
    {
        Log::Warning("PLY file \"%s\", missing f_rest property\n", path.c_str());
    }

    const size_t restOffset = offsetof(GaussianRecord, f_rest);
    if (wholeDegree)
    {
        const int perChannel = count / 3;
        for (int c = 0; c < 3; ++c)
        {
            for (int j = 0; j < perChannel; ++j)
            {
                AddSource(sources, FieldOffset(restOffset, 15 * c + j), rest[c * perChannel + j]);
            }
        }
        return degree;
    }
    Log::Warning(
        "PLY file \"%s\" has %d f_rest properties, which fits no SH degree; reading them in file order\n",
        path.c_str(), count);
    for (int i = 0; i < count; ++i)
    {
        AddSource(sources, FieldOffset(restOffset, i), rest[i]);
    }
    return 3;
}

// Looks every property up, logging what is missing, into where each found one goes. False when a
// position coordinate is missing: a scene without positions cannot be placed. shDegree: the
// highest SH band of the found coefficients; flat: the scales are a 2D surfel's.
bool LookUpFields(const Ply& ply, const std::string& path, std::vector<FieldSource>& sources, int& shDegree,
                  bool& flat)
{
    const char* file = path.c_str();

    const char* positionNames[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i)
    {
        Ply::Property property = {};
        if (!ply.GetProperty(positionNames[i], property))
        {
            Log::Error("Error parsing ply file \"%s\", missing position property\n", file);
            return false;
        }
        AddSource(sources, FieldOffset(offsetof(GaussianRecord, position), i), property);
    }

    bool hasDc = true;
    for (int i = 0; i < 3; ++i)
    {
        Ply::Property property = {};
        if (!ply.GetProperty("f_dc_" + std::to_string(i), property))
        {
            Log::Error("Error parsing ply file \"%s\", missing f_dc property\n", file);
            hasDc = false;
        }
        AddSource(sources, FieldOffset(offsetof(GaussianRecord, f_dc), i), property);
    }

    shDegree = LookUpRestCoefficients(ply, path, hasDc, sources);

    Ply::Property opacity = {};
    if (!ply.GetProperty("opacity", opacity))
    {
        Log::Error("Error parsing ply file \"%s\", missing opacity property\n", file);
    }
    AddSource(sources, offsetof(GaussianRecord, opacity), opacity);

    Ply::Property scales[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        ply.GetProperty("scale_" + std::to_string(i), scales[i]);
    }
    // 2D Gaussian splatting writes flat surfels: two axes, no third.
    flat = scales[0].type != Ply::PropertyType::None && scales[1].type != Ply::PropertyType::None &&
           scales[2].type == Ply::PropertyType::None;
    for (int i = 0; i < 3; ++i)
    {
        if (scales[i].type == Ply::PropertyType::None && !flat)
        {
            Log::Error("Error parsing ply file \"%s\", missing scale property\n", file);
        }
        AddSource(sources, FieldOffset(offsetof(GaussianRecord, scale), i), scales[i]);
    }
    if (flat)
    {
        Log::Info("PLY file \"%s\" holds 2D Gaussian surfels (scale_0 and scale_1 only): their third axis is "
                  "drawn %g times thinner than the smaller of the two\n",
                  file, 1.0 / std::exp(double(splatquant::flatAxisLogRatio)));
    }

    for (int i = 0; i < 4; ++i)
    {
        Ply::Property property = {};
        if (!ply.GetProperty("rot_" + std::to_string(i), property))
        {
            Log::Error("Error parsing ply file \"%s\", missing rot property\n", file);
        }
        AddSource(sources, FieldOffset(offsetof(GaussianRecord, rot), i), property);
    }
    return true;
}

// The 3D filter as trained: the covariance widened by f^2 in every direction, S^2 + f^2 I for
// the same rotation, and the opacity scaled by sqrt(det S^2 / det(S^2 + f^2 I)) so that the
// widened Gaussian carries the same weight.
void ApplyFilter3D(float filter, GaussianRecord& record)
{
    const double f2 = double(filter) * double(filter);
    if (!(f2 > 0.0) || !std::isfinite(f2))
    {
        return;
    }
    double ratio = 1.0;
    for (float& scale : record.scale)
    {
        const double s2 = std::exp(2.0 * double(scale));
        ratio *= s2 / (s2 + f2);
        scale = float(0.5 * std::log(s2 + f2));
    }
    const double opacity = std::sqrt(ratio) / (1.0 + std::exp(-double(record.opacity)));
    const double clamped = std::clamp(opacity, 1e-12, 1.0 - 1e-12);
    record.opacity = float(std::log(clamped / (1.0 - clamped)));
}

void Fix(const PlyGaussians::RecordFixes& fixes, const uint8_t* vertex, GaussianRecord& record)
{
    if (fixes.points)
    {
        for (int i = 0; i < 3; ++i)
        {
            const float color = float(Ply::ReadAsColorByte(vertex, fixes.pointColors[i])) / 255.0f;
            record.f_dc[i] = (color - 0.5f) / splatquant::shC0;
            record.scale[i] = fixes.pointLogScale;
        }
        record.opacity = pointOpacityLogit;
        return;
    }
    if (fixes.flat)
    {
        record.scale[2] = std::min(record.scale[0], record.scale[1]) + splatquant::flatAxisLogRatio;
    }
    if (fixes.filter3D.type != Ply::PropertyType::None)
    {
        ApplyFilter3D(Ply::ReadAsFloat(vertex, fixes.filter3D), record);
    }
}

// The points' splat size: half the mean spacing of the points spread over their bounding box's
// largest face, the way a scanned surface spreads them.
float PointLogScale(const Ply& ply, const Ply::Property position[3])
{
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    uint64_t finite = 0;
    for (uint64_t i = 0; i < ply.GetVertexCount(); ++i)
    {
        float p[3];
        for (int k = 0; k < 3; ++k)
        {
            p[k] = Ply::ReadAsFloat(ply.GetVertex(i), position[k]);
        }
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        {
            continue;
        }
        ++finite;
        for (int k = 0; k < 3; ++k)
        {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    double extent[3] = {};
    for (int k = 0; k < 3 && finite > 0; ++k)
    {
        extent[k] = double(hi[k]) - double(lo[k]);
    }
    std::sort(extent, extent + 3);
    const double area = extent[2] * std::max(extent[1], 1e-3 * extent[2]);
    const double spacing = std::sqrt(area / double(std::max<uint64_t>(finite, 1)));
    return float(std::log(std::max(0.5 * spacing, 1e-6)));
}

// A point cloud given as the scene: positions and colours, the rest from RecordFixes. False
// without positions.
bool LookUpPointFields(const Ply& ply, const std::string& path, std::vector<FieldSource>& sources,
                       PlyGaussians::RecordFixes& fixes)
{
    Ply::Property position[3];
    const char* positionNames[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i)
    {
        if (!ply.GetProperty(positionNames[i], position[i]))
        {
            Log::Error("Error parsing ply file \"%s\", missing position property\n", path.c_str());
            return false;
        }
        AddSource(sources, FieldOffset(offsetof(GaussianRecord, position), i), position[i]);
    }
    const char* colorNames[] = {"red", "green", "blue"};
    bool colored = true;
    for (int i = 0; i < 3; ++i)
    {
        colored = ply.GetProperty(colorNames[i], fixes.pointColors[i]) && colored;
    }
    fixes.points = true;
    fixes.pointLogScale = PointLogScale(ply, position);
    Log::Warning("PLY file \"%s\" is a point cloud (%llu points, no Gaussian attributes such as f_dc, "
                 "opacity, scale or rot): showing each point as a small opaque splat%s\n",
                 path.c_str(), (unsigned long long)ply.GetVertexCount(),
                 colored ? " of its colour" : ", black (it has no red, green and blue)");
    return true;
}

} // namespace

bool PlyGaussians::IsPointCloud(const Ply& ply)
{
    Ply::Property property;
    for (const char* name : {"f_dc_0", "f_dc_1", "f_dc_2", "f_rest_0", "opacity", "scale_0", "scale_1",
                             "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
    {
        if (ply.GetProperty(name, property))
        {
            return false;
        }
    }
    return true;
}

bool PlyGaussians::Build(const Ply& ply, const std::string& path)
{
    fields.clear();
    runs.clear();
    fixes = RecordFixes();
    shDegree = 0;
    antialiased = false;
    if (IsPointCloud(ply))
    {
        if (!LookUpPointFields(ply, path, fields, fixes))
        {
            return false;
        }
    }
    else
    {
        shDegree = 3;
        if (!LookUpFields(ply, path, fields, shDegree, fixes.flat))
        {
            return false;
        }
        antialiased = PlyCommentsSayAntialiased(ply.GetComments());
        if (ply.GetProperty("filter_3D", fixes.filter3D))
        {
            // Mip-Splatting trains with its 3D filter and with the 2D compensation of antialiasing.
            Log::Info(
                "PLY file \"%s\" has Mip-Splatting's filter_3D: drawn with its 3D filter, antialiased\n",
                path.c_str());
            antialiased = true;
        }
    }
    allFloat =
        std::all_of(fields.begin(), fields.end(),
                    [](const FieldSource& f) { return f.property.type == Ply::PropertyType::Float32; });
    if (allFloat)
    {
        runs = MergeFloatRuns(fields);
    }
    return true;
}

void PlyGaussians::Convert(const uint8_t* vertices, uint64_t vertexSize, size_t n, GaussianRecord* out) const
{
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t* vertex = vertices + i * vertexSize;
        GaussianRecord& record = out[i];
        record = {};
        uint8_t* target = reinterpret_cast<uint8_t*>(&record);
        if (allFloat)
        {
            for (const CopyRun& run : runs)
            {
                std::memcpy(target + run.recordOffset, vertex + run.fileOffset, run.bytes);
            }
        }
        else
        {
            // Some property is declared with another type: convert each value from what it is.
            for (const FieldSource& field : fields)
            {
                const float value = Ply::ReadAsFloat(vertex, field.property);
                std::memcpy(target + field.recordOffset, &value, sizeof(float));
            }
        }
        // A missing or all-zero quaternion is no rotation at all; the identity keeps the splat.
        if (record.rot[0] == 0.0f && record.rot[1] == 0.0f && record.rot[2] == 0.0f && record.rot[3] == 0.0f)
        {
            record.rot[0] = 1.0f;
        }
        Fix(fixes, vertex, record);
    }
}
