/*
 * Loads the vertex records of a PLY stream as one raw block and converts single properties on
 * request. The header pass fixes the record size, the count and the property offsets, and leaves
 * the stream at the first vertex; the body pass must follow it, since it relies on all of these.
 * The count starts as the header's claim and is lowered to the complete records found, so that it
 * matches the block that is later walked. The typed reads take a record pointer from that walk and
 * a property looked up by name.
 */
#include "splat/formats/ply.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "app/log.h"
#include "splat/formats/byte_load.h"
#include "splat/out_of_memory.h"

namespace
{

using filebytes::Load;

using ull = unsigned long long;

} // namespace

bool Ply::Parse(std::istream& plyFile, const char* kind, const char* items)
{
    return ParseHeader(plyFile) && ReadBody(plyFile, kind, items);
}

bool Ply::ParseHeader(std::istream& plyFile)
{
    PlyHeader header;
    if (!ReadPlyHeader(plyFile, PlyElements::Any, header))
    {
        return false;
    }
    uint64_t bytesBefore = 0;
    const PlyElement* found = nullptr;
    // The order matters: the bytes to skip are known only once the vertex element is found, and
    // skipping them leaves the stream where ReadBody starts.
    if (!FindVertexElement(header, bytesBefore, found) || !SkipBytes(plyFile, bytesBefore))
    {
        return false;
    }
    for (const PlyElement& element : header.elements)
    {
        // Compares addresses, not names, so a second element called "vertex" is logged as skipped
        // too.
        if (&element != found)
        {
            Log::Debug("PLY file: skipping element \"%s\" (%llu records of %llu bytes)\n",
                       element.name.c_str(), ull(element.count), ull(element.recordSize));
        }
    }
    comments = header.comments;
    const PlyElement& vertex = *found;
    for (const PlyProperty& property : vertex.properties)
    {
        // emplace keeps the first of two properties of the same name.
        properties.emplace(property.name, Property{property.offset, property.size, property.type});
    }
    vertexCount = vertex.count;
    vertexSize = vertex.recordSize;
    return true;
}

// Settles the count from a body length the caller knows, without reading or filling data. With
// 248-byte records, 1000 bytes hold 4 complete ones and the last 8 bytes are ignored.
// RecordsAddressable has to come first, as it rules out a division by a record size of 0.
bool Ply::TakeBodyOf(uint64_t bodyBytes)
{
    if (vertexCount == 0)
    {
        return true;
    }
    return RecordsAddressable() && KeepCompleteRecords(std::min(vertexCount, bodyBytes / vertexSize));
}

bool Ply::RecordsAddressable() const
{
    if (vertexSize == 0)
    {
        Log::Error("Invalid ply file, %llu vertices declared without any property\n", ull(vertexCount));
        return false;
    }
    // Staying within max_size keeps resize from throwing length_error, which ReadBody does not
    // catch, and the streamsize limit keeps the length passed to read in range.
    const uint64_t maxBytes =
        std::min<uint64_t>(data.max_size(), std::numeric_limits<std::streamsize>::max());
    // Divides instead of multiplying, because the product could wrap: 2^60 vertices of 64 bytes
    // make 2^66, which is 0 in 64 bits and would pass.
    if (vertexCount > maxBytes / vertexSize)
    {
        Log::Error("Invalid ply file, %llu vertices of %llu bytes are too large to read\n", ull(vertexCount),
                   ull(vertexSize));
        return false;
    }
    return true;
}

// Lowers vertexCount to the records really there: with 1000 declared and 400 complete, it warns of
// 600 missing and goes on with 400. None at all is an error, so callers use it only when the
// header declares at least one vertex.
bool Ply::KeepCompleteRecords(uint64_t records)
{
    if (records == 0)
    {
        Log::Error(
            "Invalid ply file, header declares %llu vertices of %llu bytes but no complete vertex follows\n",
            ull(vertexCount), ull(vertexSize));
        return false;
    }
    if (records < vertexCount)
    {
        Log::Warning("PLY body ends early: %llu of %llu vertices missing, keeping the %llu complete ones\n",
                     ull(vertexCount - records), ull(vertexCount), ull(records));
        vertexCount = records;
    }
    return true;
}

// The vertex element, and how many bytes the elements before it take. Those must have records of
// a fixed size to be skipped; the vertex element itself must too. Elements after it are never
// read, but one whose records have no fixed size is refused all the same: such a file is a mesh
// or something else that merely has vertices, not a scene.
bool Ply::FindVertexElement(const PlyHeader& header, uint64_t& bytesBefore, const PlyElement*& vertexOut)
{
    vertexOut = nullptr;
    bytesBefore = 0;
    for (const PlyElement& element : header.elements)
    {
        // Only the first element named "vertex" counts; a later one is treated like any other
        // element after it.
        if (element.name == "vertex" && !vertexOut)
        {
            vertexOut = &element;
        }
        if (const PlyProperty* list = element.FirstList())
        {
            Log::Error(
                "Unsupported ply file, element \"%s\" has the variable-length list property \"%s\"%s\n",
                element.name.c_str(), list->name.c_str(),
                &element == vertexOut ? ""
                : vertexOut           ? " after the vertex element"
                                      : " before the vertex element");
            return false;
        }
        uint64_t bytes = 0;
        // Sizes matter only until the vertex element is found, so a huge element after it is
        // accepted. The comparison is made before the sum below, which therefore cannot wrap.
        if (!vertexOut && (!element.BodyBytes(bytes) || bytes > UINT64_MAX - bytesBefore))
        {
            Log::Error("Invalid ply file, element \"%s\" before the vertex element is too large to skip\n",
                       element.name.c_str());
            return false;
        }
        bytesBefore += vertexOut ? 0 : bytes;
    }
    if (!vertexOut)
    {
        Log::Error("Invalid ply file, no \"vertex\" element\n");
        return false;
    }
    return true;
}

// Reads past the bytes instead of seeking, so it also works on a stream that cannot seek, such as
// one being decompressed. ignore may stop short at the end of the file, so gcount, not step, is
// what counts as skipped.
bool Ply::SkipBytes(std::istream& plyFile, uint64_t bytes)
{
    uint64_t skipped = 0;
    while (skipped < bytes && plyFile)
    {
        const uint64_t step = std::min<uint64_t>(bytes - skipped, 1u << 30);
        plyFile.ignore(std::streamsize(step));
        skipped += uint64_t(plyFile.gcount());
    }
    if (skipped < bytes)
    {
        Log::Error("Invalid ply file, the file ends within the %llu bytes of elements before the vertices\n",
                   ull(bytes));
        return false;
    }
    return true;
}

// Reads the records with one bulk read. The header's count is not trusted for the allocation:
// only records the stream really holds are allocated, a body cut short keeps its complete
// records, and a header whose body is not there at all is refused.
bool Ply::ReadBody(std::istream& plyFile, const char* kind, const char* items)
{
    if (vertexCount == 0)
    {
        data.clear();
        return true;
    }
    if (!RecordsAddressable())
    {
        return false;
    }

    uint64_t recordsToRead = vertexCount;
    bool lengthKnown = false;
    // Tested before tellg, which fails on a stream already at its end and would make the length
    // look merely unknown. Here nothing follows the header, so there are 0 records.
    if (plyFile.eof())
    {
        recordsToRead = 0;
        lengthKnown = true;
    }
    else
    {
        const std::streampos bodyStart = plyFile.tellg();
        if (bodyStart != std::streampos(-1) && plyFile.seekg(0, std::ios::end))
        {
            const std::streampos fileEnd = plyFile.tellg();
            if (fileEnd != std::streampos(-1) && fileEnd >= bodyStart && plyFile.seekg(bodyStart))
            {
                // Rounds down to whole records, so the block is never sized for more than the file
                // holds.
                recordsToRead = std::min(vertexCount, uint64_t(fileEnd - bodyStart) / vertexSize);
                lengthKnown = true;
            }
        }
        if (!lengthKnown)
        {
            // The first clear lets seekg try to go back after a failed probe, as it does nothing
            // on a failed stream. The second removes the failure that seekg itself leaves on a
            // stream that cannot seek; without it the read loop would not start.
            plyFile.clear();
            plyFile.seekg(bodyStart);
            plyFile.clear();
        }
    }
    if (recordsToRead == 0)
    {
        return KeepCompleteRecords(0);
    }

    try
    {
        if (!lengthKnown)
        {
            // A stream that cannot tell its length grows the block as the bytes arrive, so a
            // wrong count costs at most one chunk.
            const uint64_t chunk = std::max<uint64_t>(vertexSize, 1 << 24);
            // Cannot wrap, as RecordsAddressable has bounded this product.
            uint64_t wanted = recordsToRead * vertexSize;
            uint64_t got = 0;
            while (got < wanted && plyFile)
            {
                uint64_t step = std::min(chunk, wanted - got);
                data.resize(got + step);
                plyFile.read(reinterpret_cast<char*>(data.data() + got), std::streamsize(step));
                // A short read sets the stream's fail state and ends the loop, and got still
                // counts the bytes that arrived before it.
                got += uint64_t(plyFile.gcount());
            }
            recordsToRead = got / vertexSize;
        }
        else
        {
            data.resize(recordsToRead * vertexSize);
            plyFile.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
            recordsToRead = uint64_t(plyFile.gcount()) / vertexSize;
        }
    }
    catch (const std::bad_alloc&)
    {
        LogOutOfMemory(kind, recordsToRead, items, double(recordsToRead) * double(vertexSize));
        return false;
    }
    // Drops the tail of an incomplete last record and the unfilled part of the last chunk, so data
    // holds exactly the records counted next.
    data.resize(recordsToRead * vertexSize);
    return KeepCompleteRecords(recordsToRead);
}

// Leaves propertyOut untouched when the name is missing.
bool Ply::GetProperty(const std::string& name, Property& propertyOut) const
{
    auto found = properties.find(name);
    if (found == properties.end())
    {
        return false;
    }
    propertyOut = found->second;
    return true;
}

// Walks the block in file order and passes a pointer into data, valid only as long as data is not
// changed. It relies on data holding vertexCount whole records, which ReadBody ensures.
void Ply::VisitVertices(const VertexVisitor& visitor) const
{
    const uint8_t* record = data.data();
    for (uint64_t i = 0; i < vertexCount; ++i, record += vertexSize)
    {
        visitor(record, size_t(vertexSize));
    }
}

// Every type here fits a double exactly, 32-bit integers included. A property of type None reads
// as 0.
double Ply::ReadAsDouble(const uint8_t* record, const Property& property)
{
    const uint8_t* bytes = record + property.offset;
    switch (property.type)
    {
    case PropertyType::Int8:
        return Load<int8_t>(bytes);
    case PropertyType::UInt8:
        return Load<uint8_t>(bytes);
    case PropertyType::Int16:
        return Load<int16_t>(bytes);
    case PropertyType::UInt16:
        return Load<uint16_t>(bytes);
    case PropertyType::Int32:
        return Load<int32_t>(bytes);
    case PropertyType::UInt32:
        return Load<uint32_t>(bytes);
    case PropertyType::Float32:
        return Load<float>(bytes);
    case PropertyType::Float64:
        return Load<double>(bytes);
    case PropertyType::None:
        break;
    }
    return 0.0;
}

float Ply::ReadAsFloat(const uint8_t* record, const Property& property)
{
    // Loads a float directly, with no detour through double.
    if (property.type == PropertyType::Float32)
    {
        return Load<float>(record + property.offset);
    }
    const double value = ReadAsDouble(record, property);
    // A double beyond float range becomes an infinity rather than an undefined conversion.
    if (value > double(std::numeric_limits<float>::max()))
    {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -double(std::numeric_limits<float>::max()))
    {
        return -std::numeric_limits<float>::infinity();
    }
    // NaN fails both comparisons above and stays NaN. Large integers round: 16777217 becomes
    // 16777216.
    return float(value);
}

uint8_t Ply::ReadAsColorByte(const uint8_t* record, const Property& property)
{
    switch (property.type)
    {
    case PropertyType::None:
        return 0;
    case PropertyType::UInt8:
        return record[property.offset];
    case PropertyType::UInt16:
        // Rounds to the nearest byte, as 65535 is 255 * 257: 128 gives 0, 129 gives 1 and 65535
        // gives 255.
        return uint8_t((ReadAsDouble(record, property) + 128.0) / 257.0);
    case PropertyType::Float32:
    case PropertyType::Float64:
    {
        const double value = ReadAsDouble(record, property);
        // Written as a negation so that NaN also gives 0 and never reaches lround. Floats are
        // taken as 0 to 1: 0.5 gives 127.5, which rounds to 128.
        if (!(value > 0.0))
        {
            return 0;
        }
        return value >= 1.0 ? 255 : uint8_t(std::lround(value * 255.0));
    }
    default:
    {
        // The remaining integer types are taken as 0 to 255 already and only clamped: -5 gives 0
        // and 300 gives 255.
        const double value = ReadAsDouble(record, property);
        return value <= 0.0 ? 0 : (value >= 255.0 ? 255 : uint8_t(value));
    }
    }
}
