/*
 * Turns ".spz" bytes into a decoder of Gaussians, and Gaussians into ".spz" bytes. Reading starts
 * in Open, which picks ReadGzip or ReadPlain by the first bytes; both check the header, derive
 * from it how long each attribute array must be, decompress, and hand the arrays to Records, which
 * decodes a Gaussian when asked. Write settles the SH degree and the fractional bits first,
 * because EncodeArrays sizes and scales by them, then packs one gzip stream (versions 2 and 3) or
 * a Zstd stream per attribute (version 4). Both directions share Header and AttributeSize, so an
 * encoding must change on both sides together.
 */
#include "splat/formats/spz.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "app/log.h"
#include "splat/formats/byte_load.h"
#include "splat/formats/decompress.h"
#include "splat/formats/splat_quantize.h"

// The attribute encodings, measured against the reference converter's decode of files it wrote
// from PLY files of known values:
// - position: 24-bit two's complement, value = code / 2^fractionalBits;
// - alpha: code = sigmoid(opacity) * 255;
// - colour: code = (f_dc * 0.15 + 0.5) * 255;
// - scale: code = (log scale + 10) * 16, so 0..255 spans -10 to 5.9375;
// - rotation, versions 3 and 4: a 32-bit word, bits 30-31 the index of the largest component of
//   the normalised quaternion in x y z w order (made positive); below it the other three in that
//   order from the high bits down, 10 bits each: a sign bit over a 9-bit magnitude, value =
//   magnitude / 511 * sqrt(1/2). The largest is sqrt(1 - sum of the others' squares);
// - rotation, version 2: x y z bytes, value = code / 127.5 - 1, w = sqrt(1 - x^2 - y^2 - z^2);
// - SH: value = (code - 128) / 128, colour channel the fast axis.
// Files this converter writes and reads keep the PLY's axes: positions are not flipped.

namespace spz
{
namespace
{

constexpr size_t gzipHeaderSize = 16;
// The first 16 bytes have the same layout in both containers. The plain one puts the stream count
// in byte 15 and the offset of the stream table at byte 16.
constexpr size_t plainHeaderSize = 32;
constexpr uint8_t antialiasedFlag = 0x1;
constexpr double smallestThreeScale = 0.70710678118654752; // sqrt(1/2)

// The order is that of the arrays in the file and of the streams in a version 4 table, so the
// values serve as indices. Harmonics stays last: a degree 0 scene then simply has one stream
// fewer.
enum Attribute
{
    Positions,
    Alphas,
    Colors,
    Scales,
    Rotations,
    Harmonics,
    AttributeCount
};

// The header fields both containers share. Everything about the size of the arrays follows from
// version, count and shDegree; fractionalBits sets only the scale of the positions.
struct Header
{
    uint32_t version = 0;
    uint32_t count = 0;
    int shDegree = 0;
    int fractionalBits = 0;
    uint8_t flags = 0;
};

using filebytes::Load;

// Appends the bytes of value as they lie in memory. The template argument at the call fixes the
// width of the field, so it must match the header layout whatever type the argument had.
template <typename T> void Store(std::vector<uint8_t>& out, T value)
{
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

// SH coefficients per colour channel without band 0, which is stored as the colour: 0, 3, 8 and 15
// for degrees 0 to 3.
int ShPerChannel(int degree)
{
    return (degree + 1) * (degree + 1) - 1;
}

// Bytes one Gaussian takes in an array. A version 3 Gaussian of degree 0 takes 9 + 1 + 3 + 3 + 4 +
// 0 = 20, one of degree 3 takes 65. The result is 64-bit so that products with a 32-bit count
// cannot overflow.
uint64_t AttributeSize(const Header& header, int attribute)
{
    const uint64_t perPoint[AttributeCount] = {
        9, 1, 3, 3, header.version == 2 ? 3u : 4u, uint64_t(3 * ShPerChannel(header.shDegree))};
    return perPoint[attribute];
}

// Must pass before the arrays are sized or decoded. Degree 4 would mean 24 coefficients per
// channel, while a record's f_rest has room for 15, and DecodeRotation treats any version but 2 as
// the 32-bit word.
bool CheckHeader(const Header& header, const std::string& name)
{
    if (header.version < 2 || header.version > 4)
    {
        Log::Error("\".spz\" file \"%s\" has version %u; versions 2, 3 and 4 are supported\n", name.c_str(),
                   header.version);
        return false;
    }
    if (header.shDegree > 3)
    {
        Log::Error("\".spz\" file \"%s\" has SH degree %d; degrees 0 to 3 are supported\n", name.c_str(),
                   header.shDegree);
        return false;
    }
    return true;
}

// Rebuilds the component the file leaves out from the unit length of the quaternion, then reorders
// x y z w into the record's w x y z. The final Normalize takes out what rounding to codes did to
// the length.
void DecodeRotation(const uint8_t* in, uint32_t version, float rot[4])
{
    double xyzw[4] = {};
    if (version == 2)
    {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            xyzw[k] = double(in[k]) / 127.5 - 1.0;
            sum += xyzw[k] * xyzw[k];
        }
        // Rounded codes can give a sum slightly above 1: bytes 255, 128, 128 decode to 1, 0.0039,
        // 0.0039. Without the clamp the root would be NaN.
        xyzw[3] = std::sqrt(std::max(0.0, 1.0 - sum));
    }
    else
    {
        const uint32_t word = Load<uint32_t>(in);
        const int largest = int(word >> 30);
        // The three stored fields sit at shifts 20, 10 and 0. The shift moves on only for a stored
        // component, so the skipped largest one leaves no gap. Word 0x1ff has largest = 0 (x), y =
        // z = 0 and w = 0.7071, which gives x = sqrt(1 - 0.5) = 0.7071: a quarter turn about x.
        int shift = 20;
        double sum = 0.0;
        for (int k = 0; k < 4; ++k)
        {
            if (k == largest)
            {
                continue;
            }
            const uint32_t field = (word >> shift) & 0x3ff;
            shift -= 10;
            const double magnitude = double(field & 0x1ff) / 511.0 * smallestThreeScale;
            xyzw[k] = (field & 0x200) ? -magnitude : magnitude;
            sum += magnitude * magnitude;
        }
        xyzw[largest] = std::sqrt(std::max(0.0, 1.0 - sum));
    }
    const float wxyz[4] = {float(xyzw[3]), float(xyzw[0]), float(xyzw[1]), float(xyzw[2])};
    splatquant::Normalize(wxyz, rot);
}

// The records of the attribute arrays, each holding header.count entries, decoded when read.
class Records : public GaussianDecoder
{
  public:
    // Takes over the blocks by swapping, which leaves the caller's vectors empty. The pointers
    // need not match the buffers one to one: ReadGzip puts all the arrays into the first buffer,
    // ReadPlain gives each stream its own. A copy of this object would still point into the
    // original's storage, so it is handed around by shared pointer.
    Records(const Header& header, std::vector<uint8_t> (&buffers)[AttributeCount],
            const uint8_t* const (&attributes)[AttributeCount])
        : header(header)
    {
        for (int a = 0; a < AttributeCount; ++a)
        {
            // Moving a vector keeps its block, so the pointers into it stay valid.
            storage[a].swap(buffers[a]);
            arrays[a] = attributes[a];
        }
    }

    // The range is not checked here: first + n must not exceed the header's count.
    void Convert(size_t first, size_t n, GaussianRecord* out) const override
    {
        for (size_t i = 0; i < n; ++i)
        {
            Decode(first + i, out[i]);
        }
    }
    int ShDegree() const override { return header.shDegree; }
    // Not part of the GaussianDecoder overrides; Open needs it, which is why the readers return
    // Records rather than the base type.
    size_t Count() const { return header.count; }
    bool Antialiased() const override { return (header.flags & antialiasedFlag) != 0; }

  private:
    // Finds Gaussian i in each array by its fixed stride, without touching the others. The record
    // is reset first, so SH bands above the file's degree keep their defaults.
    void Decode(size_t i, GaussianRecord& record) const
    {
        record = GaussianRecord{};
        const int perChannel = ShPerChannel(header.shDegree);
        const uint8_t* position = arrays[Positions] + 9 * i;
        const uint8_t* color = arrays[Colors] + 3 * i;
        const uint8_t* scale = arrays[Scales] + 3 * i;
        for (int k = 0; k < 3; ++k)
        {
            const uint8_t* p = position + 3 * k;
            int32_t code = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
            // Bit 23 is the sign; subtracting 2^24 extends it to 32 bits. Bytes 00 f0 ff give
            // 0xfff000 = 16773120, less 16777216 is -4096, and with 12 fractional bits the
            // position is -1.
            if (code & 0x800000)
            {
                code -= 0x1000000;
            }
            record.position[k] = float(std::ldexp(double(code), -header.fractionalBits));
            record.f_dc[k] = float((double(color[k]) / 255.0 - 0.5) / 0.15);
            record.scale[k] = float(double(scale[k]) / 16.0 - 10.0);
        }
        record.opacity = splatquant::LogitOfByte(arrays[Alphas][i]);
        DecodeRotation(arrays[Rotations] + AttributeSize(header, Rotations) * i, header.version, record.rot);
        const uint8_t* sh = arrays[Harmonics] + size_t(3 * perChannel) * i;
        for (int j = 0; j < perChannel; ++j)
        {
            for (int c = 0; c < 3; ++c)
            {
                // The file interleaves the channels, the record keeps 15 slots per channel
                // whatever the degree. Green (c = 1) of coefficient j = 2 is byte 7 in the file
                // and f_rest[17] in the record.
                record.f_rest[15 * c + j] = (float(sh[3 * j + c]) - 128.0f) / 128.0f;
            }
        }
    }

    Header header;
    std::vector<uint8_t> storage[AttributeCount];
    const uint8_t* arrays[AttributeCount] = {};
};

// Inflates twice: first the header alone, then the whole once the header tells how long it must
// be. Too little data is an error, surplus data only a warning.
std::shared_ptr<const Records> ReadGzip(const uint8_t* data, size_t size, const std::string& name)
{
    std::vector<uint8_t> bytes;
    // Stopping after 16 bytes makes a gzip file of another kind cheap to turn down.
    decompress::Result peek = decompress::Decompress(decompress::Codec::Gzip, data, size,
                                                     decompress::Bounds::AtMost(gzipHeaderSize), name, bytes);
    if (!peek.ok)
    {
        return nullptr;
    }
    if (bytes.size() < gzipHeaderSize)
    {
        Log::Error("\".spz\" file \"%s\" is truncated: its header is incomplete\n", name.c_str());
        return nullptr;
    }
    Header header;
    if (Load<uint32_t>(bytes.data()) != magic)
    {
        Log::Error("\"%s\" is a gzip file but no \".spz\" file: the magic number is wrong\n", name.c_str());
        return nullptr;
    }
    header.version = Load<uint32_t>(bytes.data() + 4);
    header.count = Load<uint32_t>(bytes.data() + 8);
    header.shDegree = bytes[12];
    header.fractionalBits = bytes[13];
    header.flags = bytes[14];
    if (!CheckHeader(header, name))
    {
        return nullptr;
    }
    // Counts the header too, since the second pass inflates from the start again: 1000 Gaussians
    // of version 3 and degree 0 need 16 + 1000 * 20 = 20016 bytes.
    uint64_t expected = gzipHeaderSize;
    for (int a = 0; a < AttributeCount; ++a)
    {
        expected += uint64_t(header.count) * AttributeSize(header, a);
    }
    // A count the stream cannot hold is refused before anything is inflated.
    const decompress::Result whole = decompress::Decompress(
        decompress::Codec::Gzip, data, size, decompress::Bounds::Exactly(expected), name, bytes);
    if (!whole.ok)
    {
        return nullptr;
    }
    if (bytes.size() < expected)
    {
        Log::Error("\".spz\" file \"%s\" is truncated: %u Gaussians need %llu bytes, the stream holds %llu\n",
                   name.c_str(), header.count, (unsigned long long)expected,
                   (unsigned long long)bytes.size());
        return nullptr;
    }
    if (!whole.complete || bytes.size() > expected)
    {
        Log::Warning("\".spz\" file \"%s\": ignoring data after the %u Gaussians\n", name.c_str(),
                     header.count);
    }
    // The arrays follow one another without padding, so each begins where the sizes before it end.
    // At degree 0 the harmonics pointer is the end of the data, and nothing is read through it.
    const uint8_t* arrays[AttributeCount];
    uint64_t offset = gzipHeaderSize;
    for (int a = 0; a < AttributeCount; ++a)
    {
        arrays[a] = bytes.data() + offset;
        offset += uint64_t(header.count) * AttributeSize(header, a);
    }
    std::vector<uint8_t> buffers[AttributeCount];
    // Swapping hands over the block without moving it, which keeps the pointers just taken valid.
    // The other buffers stay empty.
    buffers[0].swap(bytes);
    return std::make_shared<Records>(header, buffers, arrays);
}

// Relies on Open having matched the magic number. Each attribute is its own Zstd stream, and the
// table lists a packed and an unpacked size of 8 bytes each per stream.
std::shared_ptr<const Records> ReadPlain(const uint8_t* data, size_t size, const std::string& name)
{
    if (size < plainHeaderSize)
    {
        Log::Error("\".spz\" file \"%s\" is truncated: its header is incomplete\n", name.c_str());
        return nullptr;
    }
    Header header;
    header.version = Load<uint32_t>(data + 4);
    header.count = Load<uint32_t>(data + 8);
    header.shDegree = data[12];
    header.fractionalBits = data[13];
    header.flags = data[14];
    const int streamCount = data[15];
    const uint64_t tocOffset = Load<uint32_t>(data + 16);
    if (header.version != 4)
    {
        // Called for its message alone, as the file is refused either way. Versions 2 and 3 pass
        // its version test, so they get the message below.
        CheckHeader(header, name);
        if (header.version == 2 || header.version == 3)
        {
            Log::Error("\".spz\" file \"%s\": version %u must be gzip-compressed\n", name.c_str(),
                       header.version);
        }
        return nullptr;
    }
    if (!CheckHeader(header, name))
    {
        return nullptr;
    }
    const int needed = header.shDegree > 0 ? AttributeCount : AttributeCount - 1;
    if (streamCount < needed)
    {
        Log::Error("\".spz\" file \"%s\" has %d streams, SH degree %d needs %d\n", name.c_str(), streamCount,
                   header.shDegree, needed);
        return nullptr;
    }
    // Extension records, if any, lie between the header and the table; the table's offset skips them.
    const uint64_t tableEnd = tocOffset + 16 * uint64_t(streamCount);
    if (tocOffset < plainHeaderSize || tableEnd > size)
    {
        Log::Error("\".spz\" file \"%s\" is truncated: its stream table lies outside the file\n",
                   name.c_str());
        return nullptr;
    }
    std::vector<uint8_t> streams[AttributeCount];
    const uint8_t* arrays[AttributeCount] = {};
    // The streams lie back to back after the table, in table order. With the table at 32 and 5
    // streams the first begins at 32 + 5 * 16 = 112.
    uint64_t offset = tableEnd;
    for (int a = 0; a < streamCount; ++a)
    {
        const uint64_t packed = Load<uint64_t>(data + tocOffset + 16 * a);
        const uint64_t unpacked = Load<uint64_t>(data + tocOffset + 16 * a + 8);
        // Compared by subtraction because packed is any 64-bit number from the file and offset +
        // packed could wrap around. The subtraction cannot, as offset starts within the file and
        // grows only by sizes that passed this test.
        if (packed > size - offset)
        {
            Log::Error("\".spz\" file \"%s\" is truncated: stream %d needs %llu bytes, %llu are left\n",
                       name.c_str(), a, (unsigned long long)packed, (unsigned long long)(size - offset));
            return nullptr;
        }
        // Further streams are stepped over, still bounded by the file. This also keeps a within
        // streams and arrays, which have AttributeCount entries while the table may list up to
        // 255.
        if (a >= needed)
        {
            offset += packed;
            continue;
        }
        const uint64_t expected = uint64_t(header.count) * AttributeSize(header, a);
        // Checked before decompressing, so the output is bounded by what the header's count calls
        // for, not by the table's own claim.
        if (unpacked != expected)
        {
            Log::Error("\".spz\" file \"%s\": stream %d declares %llu bytes, %u Gaussians need %llu\n",
                       name.c_str(), a, (unsigned long long)unpacked, header.count,
                       (unsigned long long)expected);
            return nullptr;
        }
        const decompress::Result result =
            decompress::Decompress(decompress::Codec::Zstd, data + offset, size_t(packed),
                                   decompress::Bounds::Exactly(expected), name, streams[a]);
        if (!result.ok)
        {
            return nullptr;
        }
        // Stricter than the gzip container: a stream that goes on past its expected size is
        // refused too.
        if (streams[a].size() != expected || !result.complete)
        {
            Log::Error("\".spz\" file \"%s\": stream %d holds %llu bytes%s, %u Gaussians need %llu\n",
                       name.c_str(), a, (unsigned long long)streams[a].size(),
                       result.complete ? "" : " or more", header.count, (unsigned long long)expected);
            return nullptr;
        }
        arrays[a] = streams[a].data();
        offset += packed;
    }
    if (needed < AttributeCount)
    {
        // There is no harmonics stream at degree 0. Decode still forms a pointer from this entry
        // but reads no coefficient through it, so any existing array will do.
        arrays[Harmonics] = arrays[Positions];
    }
    return std::make_shared<Records>(header, streams, arrays);
}

// The lowest degree that loses no non-zero coefficient. A cloud whose higher bands are all zero is
// thus written without harmonics.
int HighestShDegree(const std::vector<GaussianRecord>& gaussians)
{
    int degree = 0;
    for (const GaussianRecord& record : gaussians)
    {
        for (int c = 0; c < 3; ++c)
        {
            // Starts above the bands already known to be in use, so the scan shortens as the
            // degree rises. Coefficients 0 to 2 are band 1, 3 to 7 band 2, 8 to 14 band 3.
            for (int j = ShPerChannel(degree); j < 15; ++j)
            {
                if (record.f_rest[15 * c + j] != 0.0f)
                {
                    degree = j < 3 ? std::max(degree, 1) : j < 8 ? std::max(degree, 2) : 3;
                }
            }
        }
        if (degree == 3)
        {
            break;
        }
    }
    return degree;
}

// The inverse of the word branch in DecodeRotation. The identity has w as its largest component,
// index 3, and zeros elsewhere: 0xc0000000.
uint32_t EncodeSmallestThree(const float rotWxyz[4])
{
    float q[4];
    splatquant::Normalize(rotWxyz, q);
    double xyzw[4] = {q[1], q[2], q[3], q[0]};
    int largest = 0;
    for (int k = 1; k < 4; ++k)
    {
        if (std::fabs(xyzw[k]) > std::fabs(xyzw[largest]))
        {
            largest = k;
        }
    }
    // q and -q are the same rotation, so the whole quaternion is negated where needed to make the
    // largest component positive. The decoder takes the positive root and has no other sign to go
    // by.
    const double sign = xyzw[largest] < 0.0 ? -1.0 : 1.0;
    uint32_t word = uint32_t(largest) << 30;
    int shift = 20;
    for (int k = 0; k < 4; ++k)
    {
        if (k == largest)
        {
            continue;
        }
        const double value = sign * xyzw[k];
        // No component but the largest can exceed sqrt(1/2) in a unit quaternion, so dividing by
        // it uses the full 9 bits.
        const uint32_t magnitude =
            uint32_t(splatquant::Quantize(std::fabs(value) / smallestThreeScale * 511.0, 0, 511));
        word |= ((value < 0.0 ? 0x200u : 0u) | magnitude) << shift;
        shift -= 10;
    }
    return word;
}

// Fractional bits for the positions: 12 unless the scene reaches beyond what 24 bits hold then.
int FractionalBits(const std::vector<GaussianRecord>& gaussians)
{
    double extent = 0.0;
    for (const GaussianRecord& record : gaussians)
    {
        for (float v : record.position)
        {
            // One infinite position would otherwise drive the fractional bits down to 0 and cost
            // the whole scene its precision.
            if (std::isfinite(v))
            {
                extent = std::max(extent, double(std::fabs(v)));
            }
        }
    }
    int bits = 12;
    // With 12 bits the reach is just under 2048. An extent of 3000 gives 3000 * 4096 = 12288000,
    // above 8388607; 11 bits give 6144000, which fits. At 0 bits the loop ends, and EncodeArrays
    // clamps what is still too far out.
    while (bits > 0 && extent * std::ldexp(1.0, bits) > double(0x7fffff))
    {
        --bits;
    }
    return bits;
}

// The attribute arrays of the whole cloud, in file order.
void EncodeArrays(const std::vector<GaussianRecord>& gaussians, const Header& header,
                  std::vector<uint8_t> arrays[AttributeCount])
{
    const size_t n = gaussians.size();
    for (int a = 0; a < AttributeCount; ++a)
    {
        arrays[a].resize(n * size_t(AttributeSize(header, a)));
    }
    const int perChannel = ShPerChannel(header.shDegree);
    const double unit = std::ldexp(1.0, header.fractionalBits);
    for (size_t i = 0; i < n; ++i)
    {
        const GaussianRecord& record = gaussians[i];
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t code =
                uint32_t(splatquant::Quantize(record.position[k] * unit, -0x800000, 0x7fffff));
            for (int b = 0; b < 3; ++b)
            {
                // Taking the low three bytes of the two's complement code drops only copies of the
                // sign bit, as the code was clamped to 24 bits.
                arrays[Positions][9 * i + 3 * k + b] = uint8_t(code >> (8 * b));
            }
            arrays[Colors][3 * i + k] =
                uint8_t(splatquant::Quantize((record.f_dc[k] * 0.15 + 0.5) * 255.0, 0, 255));
            arrays[Scales][3 * i + k] =
                uint8_t(splatquant::Quantize((record.scale[k] + 10.0) * 16.0, 0, 255));
        }
        arrays[Alphas][i] =
            uint8_t(splatquant::Quantize(splatquant::Sigmoid(record.opacity) * 255.0, 0, 255));
        if (header.version == 2)
        {
            float q[4];
            splatquant::Normalize(record.rot, q);
            // Version 2 stores no w and the decoder takes it as positive, so a quaternion with
            // negative w is negated as a whole.
            const float sign = q[0] < 0.0f ? -1.0f : 1.0f;
            for (int k = 0; k < 3; ++k)
            {
                arrays[Rotations][3 * i + k] =
                    uint8_t(splatquant::Quantize((sign * q[k + 1] + 1.0) * 127.5, 0, 255));
            }
        }
        else
        {
            const uint32_t word = EncodeSmallestThree(record.rot);
            std::memcpy(arrays[Rotations].data() + 4 * i, &word, 4);
        }
        // Band 1 keeps 5 bits, the higher bands 4: the finer codes cost size and show no difference.
        for (int j = 0; j < perChannel; ++j)
        {
            const double step = j < 3 ? 8.0 : 16.0;
            for (int c = 0; c < 3; ++c)
            {
                // Rounds to a multiple of step around 128, so that zero stays exactly zero. A
                // value of 0.3 is 38.4: in band 1 it becomes 40, code 168, read back as 0.3125; in
                // higher bands 32, code 160, read back as 0.25. A value of 1 would be code 256 and
                // is clamped to 255.
                const double code = 128.0 + step * std::round(record.f_rest[15 * c + j] * 128.0 / step);
                arrays[Harmonics][size_t(3 * perChannel) * i + size_t(3 * j + c)] =
                    uint8_t(splatquant::Quantize(code, 0, 255));
            }
        }
    }
}

} // namespace

// Returns null after an Error, and sets count only on success. The sizes are tested before the
// bytes are looked at, so an empty or very short file ends in the last branch.
std::shared_ptr<const GaussianDecoder> Open(std::vector<uint8_t>&& file, const std::string& name,
                                            size_t& count)
{
    // The file itself is not kept: the decoder owns the decompressed arrays.
    const std::vector<uint8_t> bytes(std::move(file));
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    std::shared_ptr<const Records> records;
    if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b)
    {
        records = ReadGzip(data, size, name);
    }
    else if (size >= 4 && Load<uint32_t>(data) == magic)
    {
        records = ReadPlain(data, size, name);
    }
    else
    {
        Log::Error("\"%s\" is no \".spz\" file: neither gzip nor the NGSP magic number\n", name.c_str());
    }
    if (records)
    {
        count = records->Count();
        if (records->Antialiased())
        {
            Log::Info("\".spz\" file \"%s\" was trained with antialiasing: drawn antialiased\n",
                      name.c_str());
        }
    }
    return records;
}

// The contents of out count only when this returns true: a failed compression leaves unfinished
// bytes in it.
bool Write(const std::vector<GaussianRecord>& gaussians, int version, std::vector<uint8_t>& out,
           bool antialiased)
{
    // The header holds the count in 32 bits, so a larger cloud would be cut short without notice.
    if (version < 2 || version > 4 || gaussians.size() > 0xffffffffu)
    {
        Log::Error("cannot write \".spz\" version %d with %llu Gaussians\n", version,
                   (unsigned long long)gaussians.size());
        return false;
    }
    Header header;
    header.version = uint32_t(version);
    header.count = uint32_t(gaussians.size());
    // Both derived fields must be set before EncodeArrays, which takes the array sizes from the
    // degree and the position scale from the fractional bits.
    header.shDegree = HighestShDegree(gaussians);
    header.fractionalBits = FractionalBits(gaussians);
    std::vector<uint8_t> arrays[AttributeCount];
    EncodeArrays(gaussians, header, arrays);
    const int streamCount = header.shDegree > 0 ? AttributeCount : AttributeCount - 1;

    out.clear();
    Store<uint32_t>(out, magic);
    Store<uint32_t>(out, header.version);
    Store<uint32_t>(out, header.count);
    Store<uint8_t>(out, uint8_t(header.shDegree));
    Store<uint8_t>(out, uint8_t(header.fractionalBits));
    Store<uint8_t>(out, antialiased ? antialiasedFlag : 0);
    if (version < 4)
    {
        // Byte 15, the stream count in version 4. At degree 0 the harmonics array is empty, so the
        // loop below can append all the arrays.
        Store<uint8_t>(out, 0);
        for (const std::vector<uint8_t>& array : arrays)
        {
            out.insert(out.end(), array.begin(), array.end());
        }
        std::vector<uint8_t> packed;
        if (!decompress::Gzip(out.data(), out.size(), packed))
        {
            return false;
        }
        out.swap(packed);
        return true;
    }
    Store<uint8_t>(out, uint8_t(streamCount));
    Store<uint32_t>(out, uint32_t(plainHeaderSize));
    // The fields so far take 20 bytes; zeros fill the header up to 32, where the offset just
    // stored says the table begins.
    out.resize(plainHeaderSize, 0);
    std::vector<uint8_t> packed[AttributeCount];
    // The table precedes the data and holds the packed sizes, so all streams are compressed first
    // and appended in a second pass, in the same order.
    for (int a = 0; a < streamCount; ++a)
    {
        if (!decompress::Zstd(arrays[a].data(), arrays[a].size(), 12, packed[a]))
        {
            return false;
        }
        Store<uint64_t>(out, packed[a].size());
        Store<uint64_t>(out, arrays[a].size());
    }
    for (int a = 0; a < streamCount; ++a)
    {
        out.insert(out.end(), packed[a].begin(), packed[a].end());
    }
    return true;
}

} // namespace spz
