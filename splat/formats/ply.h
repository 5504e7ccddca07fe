// Ply: reads the header and the vertex body of a binary little-endian PLY file with one vertex
// element of scalar properties. Elements of fixed-size records before the vertex element are
// skipped, any after it are left unread; one with a list property where it matters is refused,
// naming it. The caller opens the stream; importers look properties up by name and walk the raw
// vertex records. Needs splat/ply_header.h and app/log.h.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "splat/formats/ply_header.h"

// Leaves new elements uninitialised, so that a body about to be overwritten by the bulk read is
// not zero-filled first.
template <typename T> struct DefaultInitAllocator : std::allocator<T>
{
    template <typename U> struct rebind
    {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <typename U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class Ply
{
  public:
    using PropertyType = PlyPropertyType;

    struct Property
    {
        uint64_t offset = 0;
        uint64_t size = 0;
        PropertyType type = PropertyType::None;
    };

    using VertexVisitor = std::function<void(const uint8_t* record, size_t recordSize)>;

    // kind and items name the file in the message of a body that does not fit in memory, as in
    // "scene of N splats needs about X GB".
    bool Parse(std::istream& plyFile, const char* kind = "PLY file", const char* items = "vertices");
    // The header alone (and the elements before the vertices skipped), for readers that fetch the
    // body themselves: the stream is left at the first vertex, and GetVertex must not be called.
    bool ParseHeader(std::istream& plyFile);
    // Takes the complete records of a body of bodyBytes as Parse does: false after an Error when no
    // complete record is there or the records cannot be addressed; fewer records than the header
    // declares are kept with a Warning and lower the vertex count.
    bool TakeBodyOf(uint64_t bodyBytes);
    bool GetProperty(const std::string& name, Property& propertyOut) const;
    void VisitVertices(const VertexVisitor& visitor) const;
    // The bytes of vertex record i (below GetVertexCount()), for readers that convert in blocks.
    const uint8_t* GetVertex(uint64_t i) const { return data.data() + i * vertexSize; }

    uint64_t GetVertexCount() const { return vertexCount; }
    uint64_t GetVertexSize() const { return vertexSize; }
    // The header's comment lines, without "comment ".
    const std::vector<std::string>& GetComments() const { return comments; }

    // The value of one property of a record, converted from its declared type. The property must
    // come from this file's table, so it lies inside the record.
    static double ReadAsDouble(const uint8_t* record, const Property& property);
    static float ReadAsFloat(const uint8_t* record, const Property& property);
    // One colour channel as 0-255 from whatever type the file declares: 8-bit values as they are,
    // 16-bit unsigned scaled down, other integers clamped, floating point taken as 0-1; 0 for a
    // property that is not there (type None).
    static uint8_t ReadAsColorByte(const uint8_t* record, const Property& property);

  private:
    bool FindVertexElement(const PlyHeader& header, uint64_t& bytesBefore, const PlyElement*& vertexOut);
    bool SkipBytes(std::istream& plyFile, uint64_t bytes);
    bool ReadBody(std::istream& plyFile, const char* kind, const char* items);
    // False after an Error when records of vertexSize cannot hold vertexCount vertices in memory.
    bool RecordsAddressable() const;
    // Keeps the first records (at most vertexCount) of the body: false after an Error when none is
    // complete, a Warning when some are missing.
    bool KeepCompleteRecords(uint64_t records);

    std::unordered_map<std::string, Property> properties;
    std::vector<std::string> comments;
    std::vector<uint8_t, DefaultInitAllocator<uint8_t>> data;
    uint64_t vertexCount = 0;
    uint64_t vertexSize = 0;
};
