// PlyHeader: the strict reader of a binary little-endian PLY header. It reads from the "ply" line
// to "end_header" and leaves the stream at the first body byte; the callers read the body. Counts
// are decimal digits only, lines end in "\n" (a CRLF header is refused as such), lines and the
// whole header have a size cap, obj_info lines are skipped and comment lines kept as text
// (writers record how a scene was trained in them). List properties are recorded, so that a
// caller can name the element it cannot skip. Every refusal logs one Error. Needs app/log.h only.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

enum class PlyPropertyType : uint32_t
{
    None = 0,
    Int8 = 1,
    UInt8 = 2,
    Int16 = 3,
    UInt16 = 4,
    Int32 = 5,
    UInt32 = 6,
    Float32 = 7,
    Float64 = 8
};

struct PlyProperty
{
    std::string name;
    PlyPropertyType type = PlyPropertyType::None;
    // Byte offset inside one record of its element, and the size of the value. A list property
    // ("property list COUNT ITEM NAME") has a size per record given by its count: type is the
    // item's, and offset and size mean nothing.
    uint64_t offset = 0;
    uint64_t size = 0;
    bool list = false;
};

struct PlyElement
{
    std::string name;
    uint64_t count = 0;
    // Sum of the property sizes, in header order without padding; meaningless when a property is
    // a list.
    uint64_t recordSize = 0;
    std::vector<PlyProperty> properties;

    // The first property of that name, or null.
    const PlyProperty* Find(const std::string& propertyName) const;
    // The first list property, or null when every record has recordSize bytes.
    const PlyProperty* FirstList() const;
    // count * recordSize; false when that does not fit in 64 bits or a property is a list.
    bool BodyBytes(uint64_t& bytesOut) const;
};

struct PlyHeader
{
    std::vector<PlyElement> elements;
    // The text after "comment " of each comment line, in file order.
    std::vector<std::string> comments;

    // The first element of that name, or null.
    const PlyElement* Find(const std::string& elementName) const;
};

// Longest header line and longest header accepted; far above any header a writer produces, so
// that a file without line ends is refused after reading this much instead of growing a string.
constexpr size_t maxPlyHeaderLine = 64 * 1024;
constexpr size_t maxPlyHeaderBytes = 1024 * 1024;

// What a header may hold: exactly one "vertex" element, or any number of named elements in file
// order (the scene and point files, whose vertex element may have others around it, and formats
// built from several, such as chunked files).
enum class PlyElements
{
    VertexOnly,
    Any
};

// Reads the header into headerOut. On a refusal it logs one Error and returns false; headerOut
// then holds what was read so far.
bool ReadPlyHeader(std::istream& in, PlyElements allowed, PlyHeader& headerOut);

// True when the comments say the scene was trained with antialiasing, as Brush writes it
// ("SplatRenderMode: mip") or others do ("antialiased 1"); the last such comment counts.
bool PlyCommentsSayAntialiased(const std::vector<std::string>& comments);
