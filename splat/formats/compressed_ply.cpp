/*
 * Reads and writes splat files whose rows hold bit-packed values relative to ranges shared by 256
 * consecutive splats. Open checks the header, the property types and the row counts up front, then
 * returns a decoder that owns the file's bytes and unpacks a record only when Convert asks for it,
 * so Decode indexes rows without further checks. Write goes the other way: it puts the splats in
 * Morton order, so that neighbours share a chunk and its ranges stay narrow, and emits the chunk,
 * vertex and sh rows from that one order, because rows are matched by index alone.
 */
#include "splat/formats/compressed_ply.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>

#include "app/log.h"
#include "splat/formats/byte_load.h"
#include "splat/formats/ply_header.h"
#include "splat/formats/splat_quantize.h"

// The packings, measured against the reference converter's decode of files it wrote from PLY
// files of known values:
// - packed_position and packed_scale: 11, 10 and 11 bits from the high bits down (x y z), each
//   a fraction code / (2^bits - 1) of the chunk's min..max; the scale range is the log scale's;
// - packed_color: 8 bits each of r g b a from the high bits down; r g b are fractions of the
//   chunk's colour range (0..1 when the chunk has none), the colour being 0.5 + C0 * f_dc, and a
//   is sigmoid(opacity) * 255;
// - packed_rotation: bits 30-31 the index of the largest component in w x y z order, below it
//   the other three in that order from the high bits down, 10 bits each, value =
//   (code / 1023 - 0.5) * sqrt(2); the largest is sqrt(1 - sum of the others' squares);
// - sh: value = (code - 127.5) / 32, in the PLY's channel-major f_rest order.

namespace compressedply
{
namespace
{

// Part of the file format: Open's coverage check, Decode's chunk lookup and Write's grouping all
// rely on the same number.
constexpr uint64_t splatsPerChunk = 256;

// An element of the header and where its rows lie in the file.
struct Element
{
    // A copy of the parsed description, so an Element can outlive the header it came from; body
    // only points into the file's bytes and owns nothing.
    PlyElement header;
    const uint8_t* body = nullptr;

    const std::string& Name() const { return header.name; }
    uint64_t Count() const { return header.count; }
    uint64_t RowSize() const { return header.recordSize; }

    // The offset of the named property, which must have the given type; -1 when absent, -2 when
    // of another type.
    int64_t Find(const std::string& property, PlyPropertyType type) const
    {
        // The offset counts bytes from the start of a row. Callers that need the property just
        // test for a negative result; ChunkOffsets tells the two negative values apart.
        const PlyProperty* found = header.Find(property);
        if (!found)
        {
            return -1;
        }
        return found->type == type ? int64_t(found->offset) : -2;
    }
};

// Where the header of a file that starts with "ply" ends: after its "end_header\n", or 0.
size_t HeaderEnd(const uint8_t* data, size_t size)
{
    // Only the part that may hold a header is copied, so probing a large file stays cheap.
    const std::string text(reinterpret_cast<const char*>(data), std::min(size, maxPlyHeaderBytes));
    const size_t end = text.find("end_header\n");
    // 11 is the length of "end_header\n", so the result is the offset of the first body byte.
    return end == std::string::npos ? 0 : end + 11;
}

// The header through the strict reader the PLY uses, then each element's rows after the
// previous element's; a count is accepted only when its rows fit in the file.
bool ParseHeader(const uint8_t* data, size_t size, const std::string& name, std::vector<Element>& elements,
                 bool& antialiased)
{
    // The reader wants a stream; it gets a copy capped at the largest header allowed, not the
    // whole file.
    std::istringstream in(
        std::string(reinterpret_cast<const char*>(data), std::min(size, maxPlyHeaderBytes)));
    PlyHeader header;
    if (!ReadPlyHeader(in, PlyElements::Any, header))
    {
        Log::Error("compressed PLY file \"%s\" has a header the PLY reader refuses\n", name.c_str());
        return false;
    }
    antialiased = PlyCommentsSayAntialiased(header.comments);
    // tellg gives -1 once the stream has failed or hit its end; the body is then taken to start
    // where the copied text ends.
    const std::streamoff end = in.tellg();
    const uint64_t bodyStart = end < 0 ? std::min(size, maxPlyHeaderBytes) : uint64_t(end);
    uint64_t offset = bodyStart;
    for (const PlyElement& ply : header.elements)
    {
        // A list makes the row length vary from row to row, and the decoder finds rows by
        // multiplying an index by a fixed size.
        if (const PlyProperty* list = ply.FirstList())
        {
            Log::Error(
                "compressed PLY file \"%s\": element \"%s\" has the variable-length list property \"%s\"\n",
                name.c_str(), ply.name.c_str(), list->name.c_str());
            return false;
        }
        // Cannot wrap around: offset starts within the file, and it advances only past rows that
        // were found to fit.
        const uint64_t left = size - offset;
        // Divides rather than multiplies, since count * recordSize from a forged or damaged header
        // could overflow 64 bits. With 100 bytes left and rows of 16, at most 6 rows are accepted.
        // The zero test guards the division.
        if (ply.count > 0 && (ply.recordSize == 0 || ply.count > left / ply.recordSize))
        {
            Log::Error(
                "compressed PLY file \"%s\" is truncated: %llu %s rows of %llu bytes, %llu bytes left\n",
                name.c_str(), (unsigned long long)ply.count, ply.name.c_str(),
                (unsigned long long)ply.recordSize, (unsigned long long)left);
            return false;
        }
        // Elements the format does not use are kept too, because the position of each one depends
        // on the sizes of those before it.
        elements.push_back({ply, data + offset});
        offset += ply.count * ply.recordSize;
    }
    return true;
}

// The first element of that name wins. The pointer leads into the vector and lasts only as long as
// it does, which is why Open copies what it keeps.
const Element* FindElement(const std::vector<Element>& elements, const std::string& name)
{
    for (const Element& element : elements)
    {
        if (element.Name() == name)
        {
            return &element;
        }
    }
    return nullptr;
}

using filebytes::Load;

// The chunk's eighteen ranges, in the order min x y z, max x y z, min scale, max scale, min rgb,
// max rgb. Offsets are -1 for the optional colour range when absent.
bool ChunkOffsets(const Element& chunk, const std::string& name, int64_t offsets[18], bool& hasColor)
{
    // This order fixes the meaning of the indices elsewhere: 0-2 and 3-5 position min and max, 6-8
    // and 9-11 scale min and max, 12-14 and 15-17 colour min and max.
    const char* names[18] = {"min_x",       "min_y",       "min_z",       "max_x",       "max_y",
                             "max_z",       "min_scale_x", "min_scale_y", "min_scale_z", "max_scale_x",
                             "max_scale_y", "max_scale_z", "min_r",       "min_g",       "min_b",
                             "max_r",       "max_g",       "max_b"};
    int colorRanges = 0;
    for (int i = 0; i < 18; ++i)
    {
        offsets[i] = chunk.Find(names[i], PlyPropertyType::Float32);
        // The first twelve must be present. A colour range may be absent, but one of the wrong
        // type is refused like any other.
        if (offsets[i] == -2 || (offsets[i] == -1 && i < 12))
        {
            Log::Error("compressed PLY file \"%s\": chunk property %s is missing or not a float\n",
                       name.c_str(), names[i]);
            return false;
        }
        colorRanges += i >= 12 && offsets[i] >= 0;
    }
    // All six or none: with only some of them, Decode would mix the file's limits with its 0..1
    // defaults.
    if (colorRanges != 0 && colorRanges != 6)
    {
        Log::Error("compressed PLY file \"%s\": the chunk's colour range is incomplete\n", name.c_str());
        return false;
    }
    hasColor = colorRanges == 6;
    return true;
}

void Unpack111011(uint32_t word, const float* lo, const float* hi, float out[3])
{
    // x sits in bits 21-31, y in 11-20 and z in 0-10, so y has 1023 steps where the others have
    // 2047. A y code of 341 is a third of the way, which in a range of 0 to 3 gives 1.
    const float t[3] = {float(word >> 21) / 2047.0f, float((word >> 11) & 1023) / 1023.0f,
                        float(word & 2047) / 2047.0f};
    for (int k = 0; k < 3; ++k)
    {
        out[k] = lo[k] + (hi[k] - lo[k]) * t[k];
    }
}

void UnpackRotation(uint32_t word, float rot[4])
{
    // Two bits give 0 to 3, so the index always fits the array.
    const int largest = int(word >> 30);
    // Goes 20, 10, 0, stepping only when a stored component is read, so the skipped largest one
    // uses up no bits.
    int shift = 20;
    double sum = 0.0;
    float wxyz[4] = {};
    for (int k = 0; k < 4; ++k)
    {
        if (k == largest)
        {
            continue;
        }
        // Codes 0 and 1023 give about -0.7071 and 0.7071. No more is needed: in a unit quaternion
        // a component that is not the largest cannot exceed 1 / sqrt(2).
        const double value = (double((word >> shift) & 1023) / 1023.0 - 0.5) * 1.4142135623730951;
        shift -= 10;
        wxyz[k] = float(value);
        sum += value * value;
    }
    // Three extreme codes have squares adding up to 1.5; the clamp at 0 keeps the square root from
    // becoming NaN.
    wxyz[largest] = float(std::sqrt(std::max(0.0, 1.0 - sum)));
    // Evens out what the 10-bit rounding, or such an extreme word, leaves of the length.
    splatquant::Normalize(wxyz, rot);
}

// The sh element's coefficients per splat (0 when absent), or -1 after an Error.
int ShOffsets(const Element* sh, uint64_t count, const std::string& name, int64_t offsets[45])
{
    if (!sh)
    {
        return 0;
    }
    int found = 0;
    // Counts f_rest_0, f_rest_1 and so on up to the first that is missing or not a uchar, storing
    // the offsets on the way. Only the first found entries are usable afterwards.
    while (found < 45 &&
           (offsets[found] = sh->Find("f_rest_" + std::to_string(found), PlyPropertyType::UInt8)) >= 0)
    {
        ++found;
    }
    // 9, 24 and 45 are three channels of 3, 8 and 15 coefficients, for degrees 1 to 3. Comparing
    // with the number of properties also refuses an element that carries anything else, and the
    // row count must match since row i belongs to splat i.
    if (sh->Count() != count || (found != 9 && found != 24 && found != 45) ||
        found != int(sh->header.properties.size()))
    {
        Log::Error("compressed PLY file \"%s\": the sh element needs %llu rows of 9, 24 or 45 uchar f_rest "
                   "properties\n",
                   name.c_str(), (unsigned long long)count);
        return -1;
    }
    return found;
}

// The file's bytes, decoded record by record when read.
struct Records : public GaussianDecoder
{
    // The body pointers of the three elements below lead into this block, so it must not be
    // resized or replaced once Open has filled them in, and a copy of the struct would still point
    // at the source's bytes.
    std::vector<uint8_t> bytes;
    Element chunk, vertex, sh;
    // Offsets within a chunk row, in ChunkOffsets' order; the colour entries are -1 when the file
    // has no colour range.
    int64_t chunkAt[18] = {};
    // Position, rotation, scale, colour, in the order of packedNames in Open.
    int64_t packedAt[4] = {};
    int64_t shAt[45] = {};
    int shCount = 0;
    bool antialiased = false;

    void Convert(size_t first, size_t n, GaussianRecord* out) const override
    {
        // Does not check the range: first + n must stay within the count Open returned.
        for (size_t k = 0; k < n; ++k)
        {
            Decode(first + k, out[k]);
        }
    }
    // ShOffsets lets only 0, 9, 24 and 45 through, so the last case stands for 45 alone.
    int ShDegree() const override { return shCount == 0 ? 0 : shCount == 9 ? 1 : shCount == 24 ? 2 : 3; }
    bool Antialiased() const override { return antialiased; }

    void Decode(uint64_t i, GaussianRecord& record) const
    {
        // Starts from the defaults, so that coefficients the file does not supply hold no values
        // left over from an earlier use of the record.
        record = GaussianRecord{};
        const int perChannel = shCount / 3;
        // Integer division selects the chunk: splat 600 reads row 2, which covers splats 512 to
        // 767.
        const uint8_t* chunkRow = chunk.body + (i / splatsPerChunk) * chunk.RowSize();
        // The last three entries, the colour maxima, are 1 and the minima 0, so a file without
        // colour ranges decodes over 0..1. The other entries are overwritten in any case.
        float range[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
        for (int k = 0; k < 18; ++k)
        {
            if (chunkAt[k] >= 0)
            {
                // Load copies the bytes, as a row may start at any alignment after the text
                // header.
                range[k] = Load<float>(chunkRow + chunkAt[k]);
            }
        }
        const uint8_t* row = vertex.body + i * vertex.RowSize();
        Unpack111011(Load<uint32_t>(row + packedAt[0]), range, range + 3, record.position);
        UnpackRotation(Load<uint32_t>(row + packedAt[1]), record.rot);
        Unpack111011(Load<uint32_t>(row + packedAt[2]), range + 6, range + 9, record.scale);
        const uint32_t color = Load<uint32_t>(row + packedAt[3]);
        for (int k = 0; k < 3; ++k)
        {
            // Shifts of 24, 16 and 8 pick r, g and b.
            const float t = float((color >> (24 - 8 * k)) & 255) / 255.0f;
            const float c = range[12 + k] + (range[15 + k] - range[12 + k]) * t;
            // Undoes colour = 0.5 + C0 * f_dc, so a colour of 0.5 becomes a coefficient of 0.
            record.f_dc[k] = (c - 0.5f) / splatquant::shC0;
        }
        // The low byte is the opacity after the sigmoid, while the record holds the value before
        // it. It has no range in the chunk.
        record.opacity = splatquant::LogitOfByte(uint8_t(color & 255));
        if (shCount > 0)
        {
            const uint8_t* shRow = sh.body + i * sh.RowSize();
            for (int c = 0; c < 3; ++c)
            {
                for (int j = 0; j < perChannel; ++j)
                {
                    // The file packs the channels perChannel apart, the record always 15 apart: at
                    // degree 1, green's first coefficient is read through shAt[3] and lands in
                    // f_rest[15]. Bytes 0 and 255 give about -3.98 and 3.98.
                    record.f_rest[15 * c + j] = (float(shRow[shAt[c * perChannel + j]]) - 127.5f) / 32.0f;
                }
            }
        }
    }
};

} // namespace

bool HasChunkElement(const uint8_t* data, size_t size)
{
    const size_t end = HeaderEnd(data, size);
    // With no end found the text is empty and the answer is false.
    const std::string header(reinterpret_cast<const char*>(data), end);
    const bool ply = header.compare(0, 4, "ply\n") == 0 || header.compare(0, 5, "ply\r\n") == 0;
    // The leading newline and the trailing space make this match a whole element line, not a name
    // that merely starts with "chunk" or a mention inside a comment.
    return ply && header.find("\nelement chunk ") != std::string::npos;
}

std::shared_ptr<const GaussianDecoder> Open(std::vector<uint8_t>&& file, const std::string& name,
                                            size_t& count)
{
    // From here on the decoder owns the bytes: file is left empty even when a check below fails.
    // count is set only on success.
    auto records = std::make_shared<Records>();
    // Moving the vector keeps its block, so the element pointers into it stay valid.
    records->bytes.swap(file);
    const uint8_t* data = records->bytes.data();
    const size_t size = records->bytes.size();
    std::vector<Element> elements;
    if (!ParseHeader(data, size, name, elements, records->antialiased))
    {
        return nullptr;
    }
    // Looked up by name, so the elements may come in any order and others are passed over.
    const Element* chunk = FindElement(elements, "chunk");
    const Element* vertex = FindElement(elements, "vertex");
    if (!chunk || !vertex)
    {
        Log::Error("compressed PLY file \"%s\" needs a chunk and a vertex element\n", name.c_str());
        return nullptr;
    }
    bool hasColor = false;
    if (!ChunkOffsets(*chunk, name, records->chunkAt, hasColor))
    {
        return nullptr;
    }
    const char* packedNames[4] = {"packed_position", "packed_rotation", "packed_scale", "packed_color"};
    for (int i = 0; i < 4; ++i)
    {
        records->packedAt[i] = vertex->Find(packedNames[i], PlyPropertyType::UInt32);
        // Both negative results of Find are errors here, as a splat cannot be decoded without all
        // four words.
        if (records->packedAt[i] < 0)
        {
            Log::Error("compressed PLY file \"%s\": vertex property %s is missing or not a uint\n",
                       name.c_str(), packedNames[i]);
            return nullptr;
        }
    }
    const uint64_t splats = vertex->Count();
    // Rounded up, as the last chunk may be partly filled: 257 splats need 2 chunks. Surplus chunks
    // are accepted. This is what keeps Decode's chunk row inside the file.
    if (chunk->Count() < (splats + splatsPerChunk - 1) / splatsPerChunk)
    {
        Log::Error("compressed PLY file \"%s\": %llu chunks cannot cover %llu splats\n", name.c_str(),
                   (unsigned long long)chunk->Count(), (unsigned long long)splats);
        return nullptr;
    }
    const Element* sh = FindElement(elements, "sh");
    records->shCount = ShOffsets(sh, splats, name, records->shAt);
    if (records->shCount < 0)
    {
        return nullptr;
    }

    // Copied because the elements vector ends with this function; the body pointers inside remain
    // valid, since they lead into records->bytes.
    records->chunk = *chunk;
    records->vertex = *vertex;
    if (sh)
    {
        records->sh = *sh;
    }
    count = size_t(splats);
    return records;
}

namespace
{

// Spreads the low 10 bits of v over every third bit.
uint32_t SpreadBits(uint32_t v)
{
    // Each step doubles the number of groups and masks off the stray copies, leaving two zero bits
    // after every source bit: 3 (binary 11) becomes 9 (binary 1001), and 1023 becomes 0x09249249.
    v &= 0x3ff;
    v = (v | (v << 16)) & 0x030000ff;
    v = (v | (v << 8)) & 0x0300f00f;
    v = (v | (v << 4)) & 0x030c30c3;
    v = (v | (v << 2)) & 0x09249249;
    return v;
}

// The splats in Morton order of their positions over the scene's bounding box.
std::vector<size_t> MortonOrder(const std::vector<GaussianRecord>& gaussians)
{
    // Starts inverted, so the first finite coordinate sets both limits.
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const GaussianRecord& g : gaussians)
    {
        for (int k = 0; k < 3; ++k)
        {
            // A single infinite or NaN coordinate would otherwise spoil the box for the whole
            // scene.
            if (std::isfinite(g.position[k]))
            {
                lo[k] = std::min(lo[k], g.position[k]);
                hi[k] = std::max(hi[k], g.position[k]);
            }
        }
    }
    std::vector<std::pair<uint32_t, size_t>> codes(gaussians.size());
    for (size_t i = 0; i < gaussians.size(); ++i)
    {
        uint32_t code = 0;
        for (int k = 0; k < 3; ++k)
        {
            // In double, because the difference of two large floats can overflow a float. An axis
            // on which the splats all coincide, or which has no finite value, has no positive
            // extent and contributes 0.
            const double extent = double(hi[k]) - double(lo[k]);
            const double t = extent > 0.0 ? (double(gaussians[i].position[k]) - lo[k]) / extent : 0.0;
            // x takes bits 0, 3, 6 and so on, y the bits after them and z the next, 30 bits in
            // total, so splats with close codes tend to lie close together.
            code |= SpreadBits(uint32_t(splatquant::Quantize(t * 1023.0, 0, 1023))) << k;
        }
        codes[i] = {code, i};
    }
    // Stable, so splats in the same cell keep their input order and the same input gives the same
    // file.
    std::stable_sort(codes.begin(), codes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // order[i] is the input index of the splat written as row i.
    std::vector<size_t> order(gaussians.size());
    for (size_t i = 0; i < codes.size(); ++i)
    {
        order[i] = codes[i].second;
    }
    return order;
}

uint32_t Pack(double value, double lo, double hi, int bits)
{
    // An empty range gives code 0, which decodes to lo exactly and avoids dividing by zero.
    const double t = hi > lo ? (value - lo) / (hi - lo) : 0.0;
    // For 8 bits the factor is 255: a value of 0.25 in a range of 0 to 1 arrives at Quantize as
    // 63.75, with 0 and 255 as the bounds.
    return uint32_t(splatquant::Quantize(t * double((1 << bits) - 1), 0, (1 << bits) - 1));
}

uint32_t Pack111011(const float v[3], const float* lo, const float* hi)
{
    // The counterpart of Unpack111011; widths and shifts have to stay the same in both.
    return Pack(v[0], lo[0], hi[0], 11) << 21 | Pack(v[1], lo[1], hi[1], 10) << 11 |
           Pack(v[2], lo[2], hi[2], 11);
}

// Smallest three: the largest component's index (w x y z) and the others, made positive for it.
uint32_t PackRotation(const float rot[4])
{
    float q[4];
    splatquant::Normalize(rot, q);
    int largest = 0;
    for (int k = 1; k < 4; ++k)
    {
        // Strictly greater, so among equal components the first is taken.
        largest = std::fabs(q[k]) > std::fabs(q[largest]) ? k : largest;
    }
    // q and -q are the same rotation. The decoder always takes the positive root for the largest
    // component, so a negative one has to be flipped together with the other three.
    const double sign = q[largest] < 0.0f ? -1.0 : 1.0;
    uint32_t word = uint32_t(largest) << 30;
    int shift = 20;
    for (int k = 0; k < 4; ++k)
    {
        if (k != largest)
        {
            // Inverts the formula in UnpackRotation: a component of 0.7071 gives 1023 and one of
            // -0.7071 gives 0.
            const double code = (sign * q[k] / 1.4142135623730951 + 0.5) * 1023.0;
            word |= uint32_t(splatquant::Quantize(code, 0, 1023)) << shift;
            shift -= 10;
        }
    }
    return word;
}

// A chunk's ranges: min and max of x y z, of the log scales (kept within -20..20, as the web
// editors keep them), and of the colours.
void ChunkRanges(const std::vector<GaussianRecord>& gaussians, const size_t* order, size_t n,
                 float ranges[18])
{
    for (int k = 0; k < 18; ++k)
    {
        // Even groups of three are minima, odd ones maxima; each starts at the infinity that any
        // finite value replaces.
        ranges[k] = (k / 3) % 2 == 0 ? INFINITY : -INFINITY;
    }
    for (size_t i = 0; i < n; ++i)
    {
        const GaussianRecord& g = gaussians[order[i]];
        for (int k = 0; k < 3; ++k)
        {
            // The same clamp and colour formula as in Write; if the two differed, values could
            // fall outside the range they are packed against.
            const float values[3] = {g.position[k], std::clamp(g.scale[k], -20.0f, 20.0f),
                                     0.5f + splatquant::shC0 * g.f_dc[k]};
            for (int group = 0; group < 3; ++group)
            {
                if (std::isfinite(values[group]))
                {
                    // For the scale's z, group 1 and k 2, these are entries 8 and 11.
                    ranges[6 * group + k] = std::min(ranges[6 * group + k], values[group]);
                    ranges[6 * group + 3 + k] = std::max(ranges[6 * group + 3 + k], values[group]);
                }
            }
        }
    }
    for (int k = 0; k < 18; ++k)
    {
        // A component without a finite value in the chunk gets the range 0 to 0, so that the file
        // never holds an infinity as a limit.
        ranges[k] = std::isfinite(ranges[k]) ? ranges[k] : 0.0f;
    }
}

template <typename T> void Append(std::vector<uint8_t>& out, T value)
{
    // Copies the value in the machine's byte order, which has to be little-endian to agree with
    // the format line Write puts in the header.
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

} // namespace

std::vector<uint8_t> Write(const std::vector<GaussianRecord>& gaussians, int shDegree, bool antialiased)
{
    // 3, 8 and 15 coefficients for degrees 1 to 3, the constant one excluded. The record holds 15
    // per channel, so shDegree must not exceed 3.
    const int perChannel = shDegree <= 0 ? 0 : (shDegree + 1) * (shDegree + 1) - 1;
    const size_t chunks = (gaussians.size() + splatsPerChunk - 1) / splatsPerChunk;
    const char* rangeNames[18] = {"min_x",       "min_y",       "min_z",       "max_x",       "max_y",
                                  "max_z",       "min_scale_x", "min_scale_y", "min_scale_z", "max_scale_x",
                                  "max_scale_y", "max_scale_z", "min_r",       "min_g",       "min_b",
                                  "max_r",       "max_g",       "max_b"};
    // The order of elements and properties declared here is the order in which the rows are
    // appended below; neither can change alone. The antialiased flag travels as a comment, since
    // ParseHeader takes it from the comments as well.
    std::string header = std::string("ply\nformat binary_little_endian 1.0\n") +
                         (antialiased ? "comment SplatRenderMode: mip\n" : "") + "element chunk " +
                         std::to_string(chunks) + "\n";
    for (const char* name : rangeNames)
    {
        header += std::string("property float ") + name + "\n";
    }
    header += "element vertex " + std::to_string(gaussians.size()) + "\n";
    for (const char* name : {"packed_position", "packed_rotation", "packed_scale", "packed_color"})
    {
        header += std::string("property uint ") + name + "\n";
    }
    // Degree 0 leaves the element out altogether, which ShOffsets reads as no coefficients.
    if (perChannel > 0)
    {
        header += "element sh " + std::to_string(gaussians.size()) + "\n";
        for (int i = 0; i < 3 * perChannel; ++i)
        {
            header += "property uchar f_rest_" + std::to_string(i) + "\n";
        }
    }
    header += "end_header\n";

    // Computed once and used for the ranges, the vertex rows and the sh rows, which would
    // otherwise describe different splats.
    const std::vector<size_t> order = MortonOrder(gaussians);
    std::vector<uint8_t> out(header.begin(), header.end());
    // 18 floats per chunk, and per splat four 32-bit words plus a byte per coefficient: 16 + 45 =
    // 61 bytes at degree 3.
    out.reserve(out.size() + chunks * 18 * 4 + gaussians.size() * (16 + 3 * size_t(perChannel)));
    std::vector<float> ranges(chunks * 18);
    for (size_t c = 0; c < chunks; ++c)
    {
        const size_t first = c * splatsPerChunk;
        // The last chunk takes what is left: 600 splats are split into 256, 256 and 88.
        ChunkRanges(gaussians, order.data() + first,
                    std::min<size_t>(splatsPerChunk, gaussians.size() - first), &ranges[c * 18]);
        for (int k = 0; k < 18; ++k)
        {
            Append<float>(out, ranges[c * 18 + size_t(k)]);
        }
    }
    for (size_t i = 0; i < gaussians.size(); ++i)
    {
        const GaussianRecord& g = gaussians[order[i]];
        // The ranges of the chunk this row falls into, found with the same division as in Decode.
        const float* r = &ranges[(i / splatsPerChunk) * 18];
        float scale[3];
        uint32_t color = 0;
        for (int k = 0; k < 3; ++k)
        {
            scale[k] = std::clamp(g.scale[k], -20.0f, 20.0f);
            // Packed against the chunk's colour range, with r in the top byte, then g and b; the
            // low byte stays free for the opacity.
            color |= Pack(0.5 + double(splatquant::shC0) * g.f_dc[k], r[12 + k], r[15 + k], 8)
                     << (24 - 8 * k);
        }
        // The sigmoid already lies within 0..1, so the opacity needs no range of its own.
        color |= uint32_t(splatquant::Quantize(double(splatquant::Sigmoid(g.opacity)) * 255.0, 0, 255));
        // The four words follow the order of the packed properties in the header: position,
        // rotation, scale, colour.
        Append<uint32_t>(out, Pack111011(g.position, r, r + 3));
        Append<uint32_t>(out, PackRotation(g.rot));
        Append<uint32_t>(out, Pack111011(scale, r + 6, r + 9));
        Append<uint32_t>(out, color);
    }
    // A second pass, because the sh rows form an element of their own behind the last vertex row.
    for (size_t i = 0; i < gaussians.size() && perChannel > 0; ++i)
    {
        const GaussianRecord& g = gaussians[order[i]];
        for (int c = 0; c < 3; ++c)
        {
            for (int j = 0; j < perChannel; ++j)
            {
                // The inverse of Decode's (code - 127.5) / 32: a coefficient of 1 arrives at
                // Quantize as 159.5. The bounds 0 and 255 correspond to about -3.98 and 3.98, the
                // widest values a byte can express here.
                Append<uint8_t>(out,
                                uint8_t(splatquant::Quantize(g.f_rest[15 * c + j] * 32.0 + 127.5, 0, 255)));
            }
        }
    }
    return out;
}

} // namespace compressedply
