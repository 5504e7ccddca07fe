#include "splat/gaussian_cloud.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <utility>

#include "app/file_access.h"
#include "app/log.h"
#include "splat/formats/splat_quantize.h"
#include "splat/out_of_memory.h"
#include "splat/formats/ply.h"

namespace
{

// A point cloud opened as the scene: each point becomes an opaque round splat of its colour,
// about half the mean spacing of points spread over the cloud's bounding box as over a surface.
constexpr float pointOpacityLogit = 4.6f; // sigmoid: 0.99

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

void Fix(const RecordFixes& fixes, const uint8_t* vertex, GaussianRecord& record)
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

// A PLY without any Gaussian attribute, such as the structure-from-motion points a training starts
// from: true when none of them is there.
bool IsPointCloud(const Ply& ply)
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

} // namespace

// What the cloud keeps of the file: its vertex block and where each record field comes from.
struct GaussianCloud::Source
{
    Ply ply;
    std::vector<FieldSource> fields;
    // Used instead of fields when every property is a float.
    std::vector<CopyRun> runs;
    bool allFloat = false;
    RecordFixes fixes;

    void Convert(size_t first, size_t n, GaussianRecord* out) const
    {
        for (size_t i = 0; i < n; ++i)
        {
            const uint8_t* vertex = ply.GetVertex(first + i);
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
            if (record.rot[0] == 0.0f && record.rot[1] == 0.0f && record.rot[2] == 0.0f &&
                record.rot[3] == 0.0f)
            {
                record.rot[0] = 1.0f;
            }
            Fix(fixes, vertex, record);
        }
    }
};

namespace
{

// A point cloud given as the scene: positions and colours, the rest from RecordFixes. False
// without positions.
bool LookUpPointFields(const Ply& ply, const std::string& path, std::vector<FieldSource>& sources,
                       RecordFixes& fixes)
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

GaussianCloud::GaussianCloud() = default;

GaussianCloud::~GaussianCloud() = default;

bool GaussianCloud::ImportPly(const std::string& plyFilename)
{
    const std::string problem = FileReadProblem(plyFilename);
    if (!problem.empty())
    {
        Log::Error("failed to open \"%s\": %s\n", plyFilename.c_str(), problem.c_str());
        return false;
    }
    std::ifstream plyFile(plyFilename, std::ios::binary);
    if (!plyFile.is_open())
    {
        Log::Error("failed to open \"%s\": %s\n", plyFilename.c_str(), std::strerror(errno));
        return false;
    }
    return ImportPly(plyFile, plyFilename);
}

bool GaussianCloud::ImportPly(std::istream& plyFile, const std::string& plyFilename)
{
    auto read = std::make_shared<Source>();
    if (!read->ply.Parse(plyFile, "scene", "splats"))
    {
        Log::Error("Error parsing ply file \"%s\"\n", plyFilename.c_str());
        return false;
    }
    int degree = 0;
    bool antialiased = false;
    if (IsPointCloud(read->ply))
    {
        if (!LookUpPointFields(read->ply, plyFilename, read->fields, read->fixes))
        {
            return false;
        }
    }
    else
    {
        degree = 3;
        if (!LookUpFields(read->ply, plyFilename, read->fields, degree, read->fixes.flat))
        {
            return false;
        }
        antialiased = PlyCommentsSayAntialiased(read->ply.GetComments());
        if (read->ply.GetProperty("filter_3D", read->fixes.filter3D))
        {
            // Mip-Splatting trains with its 3D filter and with the 2D compensation of antialiasing.
            Log::Info(
                "PLY file \"%s\" has Mip-Splatting's filter_3D: drawn with its 3D filter, antialiased\n",
                plyFilename.c_str());
            antialiased = true;
        }
    }
    read->allFloat =
        std::all_of(read->fields.begin(), read->fields.end(),
                    [](const FieldSource& f) { return f.property.type == Ply::PropertyType::Float32; });
    if (read->allFloat)
    {
        read->runs = MergeFloatRuns(read->fields);
    }
    count = size_t(read->ply.GetVertexCount());
    shDegree = degree;
    this->antialiased = antialiased;
    source = std::move(read);
    decoder.reset();
    std::vector<GaussianRecord>().swap(gaussians);
    return true;
}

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
        GaussianRecord block[256];
        for (size_t first = 0; first < count; first += 256)
        {
            const size_t n = std::min<size_t>(256, count - first);
            ReadGaussians(first, n, block);
            all.insert(all.end(), block, block + n);
        }
        gaussians.swap(all);
    }
    catch (const std::bad_alloc&)
    {
        LogOutOfMemory("scene", count, "splats", double(count) * double(sizeof(GaussianRecord)));
        throw;
    }
    source.reset();
    decoder.reset();
    return gaussians;
}
