#include "splat/gaussian_cloud.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <new>
#include <utility>

#include "app/log.h"
#include "splat/out_of_memory.h"
#include "splat/formats/ply.h"

namespace
{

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
// highest SH band of the found coefficients.
bool LookUpFields(const Ply& ply, const std::string& path, std::vector<FieldSource>& sources, int& shDegree)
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

    for (int i = 0; i < 3; ++i)
    {
        Ply::Property property = {};
        if (!ply.GetProperty("scale_" + std::to_string(i), property))
        {
            Log::Error("Error parsing ply file \"%s\", missing scale property\n", file);
        }
        AddSource(sources, FieldOffset(offsetof(GaussianRecord, scale), i), property);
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

} // namespace

// What the cloud keeps of the file: its vertex block and where each record field comes from.
struct GaussianCloud::Source
{
    Ply ply;
    std::vector<FieldSource> fields;
    // Used instead of fields when every property is a float.
    std::vector<CopyRun> runs;
    bool allFloat = false;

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
        }
    }
};

GaussianCloud::GaussianCloud() = default;

GaussianCloud::~GaussianCloud() = default;

bool GaussianCloud::ImportPly(const std::string& plyFilename)
{
    std::ifstream plyFile(plyFilename, std::ios::binary);
    if (!plyFile.is_open())
    {
        Log::Error("failed to open %s\n", plyFilename.c_str());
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
    int degree = 3;
    if (!LookUpFields(read->ply, plyFilename, read->fields, degree))
    {
        return false;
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
