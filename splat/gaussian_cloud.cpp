#include "splat/gaussian_cloud.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <new>

#include "app/log.h"
#include "splat/ply.h"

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
void LookUpRestCoefficients(const Ply& ply, const std::string& path, std::vector<FieldSource>& sources)
{
    Ply::Property rest[45] = {};
    int count = 0;
    while (count < 45 && ply.GetProperty("f_rest_" + std::to_string(count), rest[count]))
    {
        ++count;
    }
    if (count < 45)
    {
        Log::Warning("PLY file \"%s\", missing f_rest property\n", path.c_str());
    }

    const size_t restOffset = offsetof(GaussianRecord, f_rest);
    if (count == 45 || count == 24 || count == 9)
    {
        const int perChannel = count / 3;
        for (int c = 0; c < 3; ++c)
        {
            for (int j = 0; j < perChannel; ++j)
            {
                AddSource(sources, FieldOffset(restOffset, 15 * c + j), rest[c * perChannel + j]);
            }
        }
        return;
    }
    if (count != 0)
    {
        Log::Warning(
            "PLY file \"%s\" has %d f_rest properties, which fits no SH degree; reading them in file order\n",
            path.c_str(), count);
    }
    for (int i = 0; i < count; ++i)
    {
        AddSource(sources, FieldOffset(restOffset, i), rest[i]);
    }
}

// Looks every property up, logging what is missing, and returns where each found one goes.
std::vector<FieldSource> LookUpFields(const Ply& ply, const std::string& path)
{
    std::vector<FieldSource> sources;
    const char* file = path.c_str();

    const char* positionNames[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i)
    {
        Ply::Property property = {};
        if (!ply.GetProperty(positionNames[i], property))
        {
            Log::Error("Error parsing ply file \"%s\", missing position property\n", file);
            break;
        }
        AddSource(sources, FieldOffset(offsetof(GaussianRecord, position), i), property);
    }

    for (int i = 0; i < 3; ++i)
    {
        Ply::Property property = {};
        if (!ply.GetProperty("f_dc_" + std::to_string(i), property))
        {
            Log::Error("Error parsing ply file \"%s\", missing f_dc property\n", file);
        }
        AddSource(sources, FieldOffset(offsetof(GaussianRecord, f_dc), i), property);
    }

    LookUpRestCoefficients(ply, path, sources);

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
    return sources;
}

} // namespace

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
    Ply ply;
    if (!ply.Parse(plyFile))
    {
        Log::Error("Error parsing ply file \"%s\"\n", plyFilename.c_str());
        return false;
    }
    const std::vector<FieldSource> sources = LookUpFields(ply, plyFilename);
    const bool allFloat =
        std::all_of(sources.begin(), sources.end(),
                    [](const FieldSource& s) { return s.property.type == Ply::PropertyType::Float32; });

    // Sized once; each record is built whole and appended, so the block is written only once.
    std::vector<GaussianRecord> records;
    try
    {
        records.reserve(size_t(ply.GetVertexCount()));
    }
    catch (const std::bad_alloc&)
    {
        Log::Error("Error parsing ply file \"%s\", %llu Gaussians do not fit in memory\n",
                   plyFilename.c_str(), (unsigned long long)ply.GetVertexCount());
        return false;
    }
    if (allFloat)
    {
        const std::vector<CopyRun> runs = MergeFloatRuns(sources);
        ply.VisitVertices(
            [&](const uint8_t* vertex, size_t)
            {
                GaussianRecord record = {};
                uint8_t* target = reinterpret_cast<uint8_t*>(&record);
                for (const CopyRun& run : runs)
                {
                    std::memcpy(target + run.recordOffset, vertex + run.fileOffset, run.bytes);
                }
                records.push_back(record);
            });
    }
    else
    {
        // Some property is declared with another type: convert each value from what it is.
        ply.VisitVertices(
            [&](const uint8_t* vertex, size_t)
            {
                GaussianRecord record = {};
                uint8_t* target = reinterpret_cast<uint8_t*>(&record);
                for (const FieldSource& source : sources)
                {
                    const float value = Ply::ReadAsFloat(vertex, source.property);
                    std::memcpy(target + source.recordOffset, &value, sizeof(float));
                }
                records.push_back(record);
            });
    }
    gaussians.swap(records);
    return true;
}
