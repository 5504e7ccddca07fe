/*
 * Turns a PLY's vertices into PointRecords. The filename overload only opens the stream; the
 * stream overload parses, looks up x, y, z and the colours, then fills a local vector through one
 * of two per-vertex loops, picked once by the declared types. The member points is replaced only
 * after that, so a failure reported by returning false leaves the earlier cloud in place.
 */
#include "splat/point_cloud.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <new>

#include "app/file_access.h"
#include "app/log.h"
#include "splat/out_of_memory.h"
#include "splat/formats/ply.h"

namespace
{

// Looks up the names in order, stopping at the first one missing; true when all were found.
bool LookUpInOrder(const Ply& ply, const char* const names[3], Ply::Property properties[3])
{
    // Entries after the first missing name are not looked up: with red and blue but no green,
    // properties[2] stays as the caller set it, which is why callers zero the array first.
    for (int i = 0; i < 3; ++i)
    {
        if (!ply.GetProperty(names[i], properties[i]))
        {
            return false;
        }
    }
    return true;
}

} // namespace

bool PointCloud::ImportPly(const std::string& plyFilename)
{
    std::ifstream plyFile;
    if (!OpenToRead(plyFilename, plyFile))
    {
        return false;
    }
    return ImportPly(plyFile, plyFilename);
}

bool PointCloud::ImportPly(std::istream& plyFile, const std::string& plyFilename)
{
    Ply ply;
    if (!ply.Parse(plyFile, "point cloud", "points"))
    {
        Log::Error("Error parsing ply file \"%s\"\n", plyFilename.c_str());
        return false;
    }

    static const char* const positionNames[3] = {"x", "y", "z"};
    static const char* const colorNames[3] = {"red", "green", "blue"};
    Ply::Property position[3] = {};
    Ply::Property color[3] = {};
    if (!LookUpInOrder(ply, positionNames, position))
    {
        // Points without positions would all sit at the origin.
        Log::Error("Error parsing ply file \"%s\", missing position property\n", plyFilename.c_str());
        return false;
    }
    if (!LookUpInOrder(ply, colorNames, color))
    {
        // Unlike missing positions, this does not end the import; the points are still loaded.
        Log::Error("Error parsing ply file \"%s\", missing color property\n", plyFilename.c_str());
    }
    // All three must match: a single double among x, y and z sends the whole file through the
    // converting loop.
    auto isType = [](const Ply::Property p[3], Ply::PropertyType type)
    { return p[0].type == type && p[1].type == type && p[2].type == type; };
    const bool floatPositions = isType(position, Ply::PropertyType::Float32);
    const bool byteColors = isType(color, Ply::PropertyType::UInt8);

    std::vector<PointRecord> records;
    try
    {
        records.resize(size_t(ply.GetVertexCount()));
    }
    catch (const std::bad_alloc&)
    {
        LogOutOfMemory("point cloud", ply.GetVertexCount(), "points",
                       double(ply.GetVertexCount()) * double(sizeof(PointRecord)));
        return false;
    }
    // Both loops advance this one cursor, so they rely on vertices being visited one at a time, in
    // file order, and no more often than records was sized for.
    PointRecord* record = records.data();
    if (floatPositions && byteColors)
    {
        ply.VisitVertices(
            [&](const uint8_t* vertex, size_t)
            {
                for (int i = 0; i < 3; ++i)
                {
                    // Copied bytewise because a packed vertex may put a float at an unaligned
                    // offset, such as 1 after a single byte property.
                    std::memcpy(&record->position[i], vertex + position[i].offset, sizeof(float));
                    record->color[i] = vertex[color[i].offset];
                }
                ++record;
            });
    }
    else
    {
        // Doubles, other types or missing properties: convert each value from its declared type.
        ply.VisitVertices(
            [&](const uint8_t* vertex, size_t)
            {
                for (int i = 0; i < 3; ++i)
                {
                    record->position[i] = Ply::ReadAsFloat(vertex, position[i]);
                    record->color[i] = Ply::ReadAsColorByte(vertex, color[i]);
                }
                ++record;
            });
    }
    // The old points move into records and are freed on return.
    points.swap(records);
    return true;
}
