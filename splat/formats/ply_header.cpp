/*
 * Turns the text header of a PLY file into elements with property offsets and record sizes, and
 * gathers its comment texts. ReadPlyHeader pulls every line through one LineReader: first the
 * "ply" and format lines, then an element line, then properties and, where allowed, further
 * elements until "end_header". A property goes to the element opened last. A failure logs an error
 * and returns false, leaving in headerOut what was parsed so far. On success the stream stands
 * just past the line end of "end_header", where the body begins.
 */
#include "splat/formats/ply_header.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "app/log.h"

namespace
{

struct TypeName
{
    const char* name;
    PlyPropertyType type;
    uint64_t size;
};

// Each type has an old and a sized spelling that map to the same entry. The last column is the
// size in bytes, from which ParsePropertyLine lays out the record.
const TypeName typeNames[] = {
    {"char", PlyPropertyType::Int8, 1},      {"int8", PlyPropertyType::Int8, 1},
    {"uchar", PlyPropertyType::UInt8, 1},    {"uint8", PlyPropertyType::UInt8, 1},
    {"short", PlyPropertyType::Int16, 2},    {"int16", PlyPropertyType::Int16, 2},
    {"ushort", PlyPropertyType::UInt16, 2},  {"uint16", PlyPropertyType::UInt16, 2},
    {"int", PlyPropertyType::Int32, 4},      {"int32", PlyPropertyType::Int32, 4},
    {"uint", PlyPropertyType::UInt32, 4},    {"uint32", PlyPropertyType::UInt32, 4},
    {"float", PlyPropertyType::Float32, 4},  {"float32", PlyPropertyType::Float32, 4},
    {"double", PlyPropertyType::Float64, 8}, {"float64", PlyPropertyType::Float64, 8},
};

// Matches the exact, case-sensitive spelling. The pointer goes into the static table, so it stays
// valid; nullptr means the word is no scalar type.
const TypeName* FindType(const std::string& name)
{
    for (const TypeName& entry : typeNames)
    {
        if (name == entry.name)
        {
            return &entry;
        }
    }
    return nullptr;
}

bool StartsWith(const std::string& line, const char* prefix)
{
    // Searching backwards from position 0 can only match at position 0, so the rest of the line is
    // not scanned.
    return line.rfind(prefix, 0) == 0;
}

enum class LineResult
{
    Ok,
    EndOfFile,
    LineTooLong,
    HeaderTooLong
};

// Reads header lines up to "\n" (consumed, not stored; nothing trimmed, so a "\r" stays), skipping
// comment and obj_info lines (the comments' text goes to comments), never reading more than the
// caps allow. A last line that ends the file without "\n" is returned like the others.
class LineReader
{
  public:
    LineReader(std::istream& in, std::vector<std::string>& comments) : in(in), comments(comments) {}

    LineResult Next(std::string& line)
    {
        while (true)
        {
            const LineResult result = ReadOne(line);
            if (result != LineResult::Ok || !(StartsWith(line, "comment") || StartsWith(line, "obj_info")))
            {
                return result;
            }
            if (StartsWith(line, "comment"))
            {
                // The prefix "comment " is 8 characters, so "comment abc" gives "abc", while a
                // bare "comment" gives an empty string instead of a substr past the end. A
                // trailing "\r" is kept here, since these lines never reach the check in ReadLine.
                comments.push_back(line.size() > 8 ? line.substr(8) : std::string());
            }
        }
    }

  private:
    LineResult ReadOne(std::string& line)
    {
        line.clear();
        char c = 0;
        // Reads byte by byte so that nothing beyond the header's last "\n" is taken from the
        // stream; the binary body follows directly.
        while (in.get(c))
        {
            if (++consumed > maxPlyHeaderBytes)
            {
                return LineResult::HeaderTooLong;
            }
            if (c == '\n')
            {
                return LineResult::Ok;
            }
            // Tested after the "\n" check, so a line of exactly maxPlyHeaderLine characters still
            // passes when its line end comes next.
            if (line.size() == maxPlyHeaderLine)
            {
                return LineResult::LineTooLong;
            }
            line.push_back(c);
        }
        // Input ended with nothing collected. A blank line inside the header is different: it
        // returns Ok with an empty string.
        if (line.empty())
        {
            return LineResult::EndOfFile;
        }
        // The failed get also set failbit. Keeping only eofbit lets the unterminated line count as
        // read, and the next get fails again, giving EndOfFile.
        in.clear(std::ios::eofbit);
        return LineResult::Ok;
    }

    std::istream& in;
    std::vector<std::string>& comments;
    // Counts line ends and skipped comment lines too, over the reader's whole life, so the cap
    // holds for the header only while a single reader reads all of it.
    size_t consumed = 0;
};

// Logs the message of a line that could not be read; true when the line is there.
bool LineRead(LineResult result, const char* endOfFileMessage)
{
    switch (result)
    {
    case LineResult::Ok:
        return true;
    case LineResult::EndOfFile:
        Log::Error("%s", endOfFileMessage);
        break;
    case LineResult::LineTooLong:
        Log::Error("Invalid ply file, header line longer than %zu bytes\n", maxPlyHeaderLine);
        break;
    case LineResult::HeaderTooLong:
        Log::Error("Invalid ply file, header longer than %zu bytes\n", maxPlyHeaderBytes);
        break;
    }
    return false;
}

void LogCrlf()
{
    Log::Error("Unsupported ply file, its header lines end in CRLF (\"\\r\\n\"); PLY header lines end in "
               "\"\\n\" alone\n");
}

// The next header line into line; false, after an Error, when it cannot be read or ends in "\r"
// (a header written with CRLF line ends, which the format does not know).
bool ReadLine(LineReader& reader, std::string& line, const char* endOfFileMessage)
{
    if (!LineRead(reader.Next(line), endOfFileMessage))
    {
        return false;
    }
    if (!line.empty() && line.back() == '\r')
    {
        LogCrlf();
        return false;
    }
    return true;
}

// A count of decimal digits only, within 64 bits.
bool ParseCount(const std::string& word, uint64_t& countOut)
{
    if (word.empty())
    {
        return false;
    }
    uint64_t count = 0;
    for (char c : word)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        const uint64_t digit = uint64_t(c - '0');
        // Checks before multiplying, so count * 10 + digit cannot wrap. For 1844674407370955161
        // the digit 5 gives exactly UINT64_MAX and passes; with 6 the limit drops to
        // 1844674407370955160 and the number is refused.
        if (count > (UINT64_MAX - digit) / 10)
        {
            return false;
        }
        count = count * 10 + digit;
    }
    countOut = count;
    return true;
}

// "element NAME COUNT"; anything after the count is ignored.
bool ParseElementLine(const std::string& line, PlyElements allowed, PlyElement& elementOut)
{
    std::istringstream words(line);
    std::string keyword, name, count;
    const bool complete = bool(words >> keyword >> name >> count);
    const char* expected = allowed == PlyElements::VertexOnly
                               ? "Invalid ply file, expected \"element vertex {number}\"\n"
                               : "Invalid ply file, expected \"element {name} {number}\"\n";
    if (!complete || keyword != "element" || (allowed == PlyElements::VertexOnly && name != "vertex"))
    {
        Log::Error("%s", expected);
        return false;
    }
    if (!ParseCount(count, elementOut.count))
    {
        // The precision limits how much of an overlong line ends up in the log.
        Log::Error("Invalid ply file, element count is not a decimal number: \"%.200s\"\n", line.c_str());
        return false;
    }
    elementOut.name = name;
    return true;
}

// "property list COUNT ITEM NAME": recorded with the item's type, its size unknown.
bool ParseListPropertyLine(std::istringstream& words, PlyElement& element)
{
    std::string countType, itemType, name;
    words >> countType >> itemType >> name;
    // The count type is only checked to be a known one; it is not stored.
    const TypeName* count = FindType(countType);
    const TypeName* item = FindType(itemType);
    if (!count || !item || name.empty())
    {
        Log::Error("Invalid header, list property \"%s\" of element \"%s\" needs a count type, an item "
                   "type and a name\n",
                   name.c_str(), element.name.c_str());
        return false;
    }
    // Offset and size stay 0 and recordSize is not advanced, so recordSize covers the scalar
    // properties alone. BodyBytes therefore refuses an element with a list before using it.
    element.properties.push_back({name, item->type, 0, 0, true});
    return true;
}

// "property TYPE NAME"; further words are ignored.
bool ParsePropertyLine(const std::string& line, PlyElement& element)
{
    std::istringstream words(line);
    std::string keyword, typeName, name;
    words >> keyword >> typeName;
    if (keyword != "property")
    {
        Log::Error("Invalid header, expected property\n");
        return false;
    }
    if (typeName == "list")
    {
        return ParseListPropertyLine(words, element);
    }
    words >> name;
    const TypeName* type = FindType(typeName);
    if (!type)
    {
        Log::Error("Unsupported type \"%s\" for property \"%s\"\n", typeName.c_str(), name.c_str());
        return false;
    }
    if (name.empty())
    {
        Log::Error("Invalid header, property of type \"%s\" has no name\n", typeName.c_str());
        return false;
    }
    // The offset is the record size so far: records are packed without padding. Starting from 0,
    // three floats and a uchar get offsets 0, 4, 8 and 12, and recordSize ends at 13. The size
    // must be added after the push.
    element.properties.push_back({name, type->type, element.recordSize, type->size, false});
    element.recordSize += type->size;
    return true;
}

bool ReadPrelude(LineReader& reader)
{
    std::string line;
    // Only a PLY's own first line tells CRLF line ends; any other is no PLY at all.
    if (!LineRead(reader.Next(line), "Unexpected error reading next line\n"))
    {
        return false;
    }
    if (line == "ply\r")
    {
        LogCrlf();
        return false;
    }
    if (line != "ply")
    {
        Log::Error("Invalid ply file\n");
        return false;
    }
    if (!ReadLine(reader, line, "Unexpected error reading next line\n"))
    {
        return false;
    }
    // Both format checks compare the whole line, so extra spaces or another version number end in
    // the "expected format" error below.
    if (line == "format binary_big_endian 1.0" || line == "format ascii 1.0")
    {
        Log::Error("Unsupported ply file, \"%s\": only binary_little_endian supported\n", line.c_str());
        return false;
    }
    if (line != "format binary_little_endian 1.0")
    {
        Log::Error("Invalid ply file, expected format\n");
        return false;
    }
    return true;
}

} // namespace

// With duplicate names the first declared wins. The pointer goes into the properties vector and is
// invalid once that vector grows or is cleared.
const PlyProperty* PlyElement::Find(const std::string& propertyName) const
{
    for (const PlyProperty& property : properties)
    {
        if (property.name == propertyName)
        {
            return &property;
        }
    }
    return nullptr;
}

const PlyProperty* PlyElement::FirstList() const
{
    for (const PlyProperty& property : properties)
    {
        if (property.list)
        {
            return &property;
        }
    }
    return nullptr;
}

// Gives the byte length of the element's whole body, or false, with bytesOut untouched, when a
// list makes record sizes vary or the product would exceed 64 bits. An element without properties
// or with count 0 takes 0 bytes.
bool PlyElement::BodyBytes(uint64_t& bytesOut) const
{
    if (FirstList())
    {
        return false;
    }
    if (recordSize != 0 && count > UINT64_MAX / recordSize)
    {
        return false;
    }
    bytesOut = count * recordSize;
    return true;
}

const PlyElement* PlyHeader::Find(const std::string& elementName) const
{
    for (const PlyElement& element : elements)
    {
        if (element.name == elementName)
        {
            return &element;
        }
    }
    return nullptr;
}

bool ReadPlyHeader(std::istream& in, PlyElements allowed, PlyHeader& headerOut)
{
    headerOut.elements.clear();
    headerOut.comments.clear();
    LineReader reader(in, headerOut.comments);
    if (!ReadPrelude(reader))
    {
        return false;
    }

    std::string line;
    if (!ReadLine(reader, line, "Unexpected error reading next line\n"))
    {
        return false;
    }
    // The element is added before its line is parsed, so back() below is always the one being
    // filled.
    headerOut.elements.emplace_back();
    if (!ParseElementLine(line, allowed, headerOut.elements.back()))
    {
        return false;
    }

    while (true)
    {
        if (!ReadLine(reader, line, "unexpected error reading line\n"))
        {
            return false;
        }
        if (line == "end_header")
        {
            return true;
        }
        // With VertexOnly a second element line falls through to ParsePropertyLine, which refuses
        // it because its keyword is not "property".
        if (allowed == PlyElements::Any && StartsWith(line, "element"))
        {
            headerOut.elements.emplace_back();
            if (!ParseElementLine(line, allowed, headerOut.elements.back()))
            {
                return false;
            }
            continue;
        }
        if (!ParsePropertyLine(line, headerOut.elements.back()))
        {
            return false;
        }
    }
}

// The last comment that says something decides: "SplatRenderMode: mip" followed by "antialiased 0"
// gives false. Without such a comment the answer is false.
bool PlyCommentsSayAntialiased(const std::vector<std::string>& comments)
{
    bool antialiased = false;
    // Copied by value because the text is lowercased and trimmed for comparison, while the
    // caller's comments stay as written.
    for (std::string comment : comments)
    {
        std::transform(comment.begin(), comment.end(), comment.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        while (!comment.empty() && (comment.back() == '\r' || comment.back() == ' '))
        {
            comment.pop_back();
        }
        if (comment.rfind("splatrendermode:", 0) == 0)
        {
            antialiased = comment.find("mip") != std::string::npos;
        }
        else if (comment == "antialiased 1" || comment == "antialiased 0")
        {
            // The match above is exact, so the last character is either '1' or '0'.
            antialiased = comment.back() == '1';
        }
    }
    return antialiased;
}
