// SOG scenes for the format tests, written here independently of the reader: the records as
// lossless WebP images (libwebp's encoder, exact colours under transparent pixels) with a meta.json
// of version 2 (evenly spaced codebooks, one SH palette entry per splat) or of the unversioned
// layout (per-channel ranges), and the zip archive that bundles them, stored or deflated.
#pragma once

#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "splat/gaussian_cloud.h"
#include "tools/scenegen/scene_writer.h"

namespace sogfixture
{

using Files = std::map<std::string, std::string>;

// The pixels are four bytes each, row by row, width * height * 4 bytes in all. A failed import or
// encoding gives an empty string, and the libwebp objects are released either way.
inline std::string EncodeWebp(const std::vector<uint8_t>& rgba, int width, int height)
{
    WebPConfig config;
    // Fills in the library's defaults, so it has to run before the fields below are set.
    WebPConfigInit(&config);
    config.lossless = 1;
    // Opacity is stored in the alpha channel of sh0, where it may be 0. Without this setting the
    // encoder may change the colour of such pixels, and with it the codes stored there.
    config.exact = 1;
    // The fastest effort level. In lossless mode it affects the size of the file and not its
    // pixels.
    config.method = 0;
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Must be set before the import, which then fills the ARGB plane that lossless encoding works
    // on instead of converting to YUV.
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    std::string out;
    if (WebPPictureImportRGBA(&picture, rgba.data(), width * 4) && WebPEncode(&config, &picture))
    {
        out.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
    }
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return out;
}

// A near-square layout with sides that are multiples of 4, as the web editors use.
inline void Layout(size_t count, int& width, int& height)
{
    // For 100 records the root is 10, and 10 / 4 rounds up to 3, so the width is 12. Then 100 / 12
    // / 4 rounds up to 3 as well, giving 12 by 12 with 44 pixels left over.
    width = int(std::ceil(std::sqrt(double(count)) / 4.0)) * 4;
    height = int(std::ceil(double(count) / width / 4.0)) * 4;
}

// Quantizes value linearly to 0..top, with values outside lo..hi clamped to the ends. For example,
// 0.5 in -1..1 is t = 0.75, and 191.25 rounds to 191.
inline uint8_t Code(double value, double lo, double hi, int top = 255)
{
    // When all values are equal the range is empty. Code 0 then avoids the division and still
    // decodes exactly to lo.
    const double t = hi > lo ? (value - lo) / (hi - lo) : 0.0;
    return uint8_t(std::lround(std::clamp(t, 0.0, 1.0) * top));
}

// 256 evenly spaced values over lo..hi, and the nearest one's index.
inline std::vector<float> Codebook(float lo, float hi)
{
    std::vector<float> book(256);
    for (int i = 0; i < 256; ++i)
    {
        // Entry 0 is lo and entry 255 is hi, the same spacing that Code uses with its default top.
        // A code made with the same lo and hi is therefore the index of the nearest entry.
        book[size_t(i)] = lo + (hi - lo) * float(i) / 255.0f;
    }
    return book;
}

// Compresses large coordinates while keeping their sign: 0 stays 0, and -9 becomes -ln 10, about
// -2.303. The inverse is the sign times exp(|x|) - 1.
inline float LogTransform(float v)
{
    return float((v < 0 ? -1.0 : 1.0) * std::log(std::fabs(double(v)) + 1.0));
}

struct Options
{
    // 2 selects the codebook layout, and any other value the unversioned one with ranges.
    int version = 2;
    // At 0 the scene gets neither the two shN images nor an shN entry in its metadata.
    int shDegree = 0;
    std::string model;
};

// The files of a SOG scene of the records (names as the web editors write them).
inline Files Scene(const std::vector<GaussianRecord>& records, const Options& options)
{
    const size_t n = records.size();
    int width = 0, height = 0;
    Layout(n, width, height);
    const size_t pixels = size_t(width) * size_t(height);
    // Everything starts at 255, so the pixels beyond the last record stay opaque white and images
    // that use only three channels keep a full alpha.
    std::vector<uint8_t> lo(pixels * 4, 255), hi(pixels * 4, 255), quats(pixels * 4, 255),
        scales(pixels * 4, 255), sh0(pixels * 4, 255), labels(pixels * 4, 255);
    // The ranges start inverted, so the first record sets both ends. Positions get one range per
    // axis, taken after LogTransform, while scales and colours share one range over three channels
    // because a single codebook serves them all.
    float meanMin[3] = {1e30f, 1e30f, 1e30f}, meanMax[3] = {-1e30f, -1e30f, -1e30f};
    float scaleMin = 1e30f, scaleMax = -1e30f, colorMin = 1e30f, colorMax = -1e30f;
    float opacityMin = 1e30f, opacityMax = -1e30f;
    for (const GaussianRecord& r : records)
    {
        for (int k = 0; k < 3; ++k)
        {
            meanMin[k] = std::min(meanMin[k], LogTransform(r.position[k]));
            meanMax[k] = std::max(meanMax[k], LogTransform(r.position[k]));
            scaleMin = std::min(scaleMin, r.scale[k]);
            scaleMax = std::max(scaleMax, r.scale[k]);
            colorMin = std::min(colorMin, r.f_dc[k]);
            colorMax = std::max(colorMax, r.f_dc[k]);
        }
        opacityMin = std::min(opacityMin, r.opacity);
        opacityMax = std::max(opacityMax, r.opacity);
    }
    const std::vector<float> scaleBook = Codebook(scaleMin, scaleMax),
                             colorBook = Codebook(colorMin, colorMax);
    // The SH range is fixed rather than measured, so coefficients outside -1..1 are clamped to it.
    const std::vector<float> shBook = Codebook(-1.0f, 1.0f);
    // Coefficients per colour channel without the constant term: 3, 8 and 15 for degrees 1, 2 and
    // 3.
    const int coefficients = options.shDegree == 0 ? 0 : (options.shDegree + 1) * (options.shDegree + 1) - 1;
    // The palette has 64 entries to a row, rounded up, so 100 records need 2 rows.
    const int paletteRows = int((n + 63) / 64);
    std::vector<uint8_t> centroids(size_t(64 * coefficients) * size_t(std::max(paletteRows, 1)) * 4, 255);
    for (size_t i = 0; i < n; ++i)
    {
        const GaussianRecord& r = records[i];
        uint8_t* l = &lo[4 * i];
        uint8_t* h = &hi[4 * i];
        for (int k = 0; k < 3; ++k)
        {
            // The small floor keeps an axis on which all records agree from dividing by zero. The
            // numerator is 0 there too, so the code is 0 and decodes to the minimum.
            const double t =
                (LogTransform(r.position[k]) - meanMin[k]) / std::max(meanMax[k] - meanMin[k], 1e-12f);
            // Positions use 16 bits split over two images, low byte in means_l and high byte in
            // means_u. The middle of the range gives 32767.5, rounded to 32768, so l gets 0 and h
            // gets 128.
            const uint32_t code = uint32_t(std::lround(std::clamp(t, 0.0, 1.0) * 65535.0));
            l[k] = uint8_t(code & 255);
            h[k] = uint8_t(code >> 8);
            scales[4 * i + k] = Code(r.scale[k], scaleMin, scaleMax);
            sh0[4 * i + k] = Code(r.f_dc[k], colorMin, colorMax);
        }
        // The record holds opacity before the sigmoid. Version 2 stores the result over the fixed
        // range 0..1, so a raw 0 becomes 0.5 and code 128. The other layout stores the raw value
        // within its measured range.
        const double opacity = 1.0 / (1.0 + std::exp(-double(r.opacity)));
        sh0[4 * i + 3] =
            options.version == 2 ? Code(opacity, 0.0, 1.0) : Code(r.opacity, opacityMin, opacityMax);
        // Smallest three, the largest component (w x y z) made positive.
        double q[4];
        double length = 0.0;
        for (int k = 0; k < 4; ++k)
        {
            length += double(r.rot[k]) * r.rot[k];
        }
        // The stored rotation need not have unit length. It is normalized below, because leaving
        // out one component works only if the squares add up to 1.
        length = std::sqrt(length);
        int largest = 0;
        for (int k = 0; k < 4; ++k)
        {
            q[k] = r.rot[k] / length;
            largest = std::fabs(q[k]) > std::fabs(q[largest]) ? k : largest;
        }
        // A quaternion and its negative are the same rotation, so the signs can be flipped to make
        // the omitted component positive. A reader can then recover it as the positive root of 1
        // minus the other squares.
        const double sign = q[largest] < 0 ? -1.0 : 1.0;
        int slot = 0;
        for (int k = 0; k < 4; ++k)
        {
            if (k != largest)
            {
                // None of the three remaining components can exceed 1 / sqrt(2) in size, so the
                // factor stretches them to the full -1..1. They fill the slots in w x y z order,
                // skipping the largest; the identity rotation gives 128, 128, 128.
                quats[4 * i + size_t(slot++)] = Code(sign * q[k] * std::sqrt(2.0), -1.0, 1.0);
            }
        }
        // Alpha 252 to 255 tells which of w, x, y, z was left out.
        quats[4 * i + 3] = uint8_t(252 + largest);
        // The label is the record's own index, low byte first: record 300 stores 44 and 1.
        labels[4 * i] = uint8_t(i & 255);
        labels[4 * i + 1] = uint8_t(i >> 8);
        for (int j = 0; j < coefficients; ++j)
        {
            // Each palette entry is a run of coefficients pixels. With 15 coefficients a row is
            // 960 pixels wide, so record 70 starts in row 1 at 6 * 15 = 90, which is pixel 1050.
            const size_t pixel =
                (i / 64) * size_t(64 * coefficients) + (i % 64) * size_t(coefficients) + size_t(j);
            for (int c = 0; c < 3; ++c)
            {
                // f_rest holds one colour channel after the other with a fixed stride of 15,
                // whatever the degree. Coefficient j is therefore at j, 15 + j and 30 + j.
                centroids[4 * pixel + size_t(c)] = Code(r.f_rest[15 * c + j], -1.0, 1.0);
            }
        }
    }
    Files files;
    files["means_l.webp"] = EncodeWebp(lo, width, height);
    files["means_u.webp"] = EncodeWebp(hi, width, height);
    files["quats.webp"] = EncodeWebp(quats, width, height);
    files["scales.webp"] = EncodeWebp(scales, width, height);
    files["sh0.webp"] = EncodeWebp(sh0, width, height);
    nlohmann::json meta;
    // These bounds are in the log-transformed space, the same one in which the codes were made.
    meta["means"] = {{"mins", {meanMin[0], meanMin[1], meanMin[2]}},
                     {"maxs", {meanMax[0], meanMax[1], meanMax[2]}},
                     {"files", {"means_l.webp", "means_u.webp"}}};
    meta["quats"] = {{"files", {"quats.webp"}}};
    if (options.version == 2)
    {
        meta["version"] = 2;
        meta["count"] = n;
        meta["scales"] = {{"codebook", scaleBook}, {"files", {"scales.webp"}}};
        meta["sh0"] = {{"codebook", colorBook}, {"files", {"sh0.webp"}}};
    }
    else
    {
        // This layout carries the number of records in the shape, where version 2 has a count.
        meta["means"]["shape"] = {n, 3};
        // The shared range is repeated for each channel, since this layout lists its bounds per
        // channel. sh0 below adds the opacity range as a fourth pair.
        meta["scales"] = {{"mins", {scaleMin, scaleMin, scaleMin}},
                          {"maxs", {scaleMax, scaleMax, scaleMax}},
                          {"files", {"scales.webp"}}};
        meta["sh0"] = {{"mins", {colorMin, colorMin, colorMin, opacityMin}},
                       {"maxs", {colorMax, colorMax, colorMax, opacityMax}},
                       {"files", {"sh0.webp"}}};
    }
    if (coefficients > 0)
    {
        files["shN_centroids.webp"] = EncodeWebp(centroids, 64 * coefficients, std::max(paletteRows, 1));
        files["shN_labels.webp"] = EncodeWebp(labels, width, height);
        if (options.version == 2)
        {
            meta["shN"] = {{"count", n},
                           {"bands", options.shDegree},
                           {"codebook", shBook},
                           {"files", {"shN_centroids.webp", "shN_labels.webp"}}};
        }
        else
        {
            meta["shN"] = {
                {"mins", -1.0}, {"maxs", 1.0}, {"files", {"shN_centroids.webp", "shN_labels.webp"}}};
        }
    }
    if (!options.model.empty())
    {
        meta["model"] = options.model;
    }
    files["meta.json"] = meta.dump();
    return files;
}

// Copies the value in the machine's own byte order, which matches the zip format on little-endian
// hosts. Callers name T explicitly because it fixes the width of the field.
template <typename T> void Put(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

inline std::string RawDeflate(const std::string& bytes)
{
    z_stream stream = {};
    // Negative window bits give a bare deflate stream without the zlib header and checksum, which
    // is the form a zip entry holds.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // With room for the worst case, one deflate call with Z_FINISH can complete the stream, so no
    // loop is needed.
    std::string out(deflateBound(&stream, uLong(bytes.size())) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A zip archive of the files: stored with the sizes in a data descriptor after each entry (as the
// web editors stream them), or deflated with the sizes in the local headers.
inline std::string Zip(const Files& files, bool deflated = false)
{
    // What the directory at the end of the archive repeats about each entry, remembered while the
    // entries are being written.
    struct Central
    {
        std::string name;
        uint32_t crc, packedSize, size, offset;
        uint16_t method, flags;
    };
    std::string out;
    std::vector<Central> central;
    for (const auto& [name, bytes] : files)
    {
        // The checksum covers the original bytes, even when the entry is deflated.
        const uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
        const std::string packed = deflated ? RawDeflate(bytes) : bytes;
        // Flag 0x8 announces that checksum and sizes follow the data. Method 8 is deflate and 0 is
        // stored.
        const uint16_t flags = deflated ? 0 : 0x8;
        const uint16_t method = deflated ? 8 : 0;
        // Has to come before the local header is written, because out.size() is at this moment the
        // offset where the entry starts.
        central.push_back({name, crc, uint32_t(packed.size()), uint32_t(bytes.size()), uint32_t(out.size()),
                           method, flags});
        Put<uint32_t>(out, 0x04034b50);
        Put<uint16_t>(out, 20);
        Put<uint16_t>(out, flags);
        Put<uint16_t>(out, method);
        Put<uint32_t>(out, 0); // time and date
        Put<uint32_t>(out, deflated ? crc : 0);
        Put<uint32_t>(out, deflated ? uint32_t(packed.size()) : 0);
        Put<uint32_t>(out, deflated ? uint32_t(bytes.size()) : 0);
        Put<uint16_t>(out, uint16_t(name.size()));
        Put<uint16_t>(out, 0);
        out += name + packed;
        if (!deflated)
        {
            // The descriptor supplies the values that the local header left at 0. For a stored
            // entry both sizes are the same.
            Put<uint32_t>(out, 0x08074b50);
            Put<uint32_t>(out, crc);
            Put<uint32_t>(out, uint32_t(packed.size()));
            Put<uint32_t>(out, uint32_t(bytes.size()));
        }
    }
    // Taken before the first directory record, as the closing record must point to the start of
    // the directory.
    const uint32_t directoryOffset = uint32_t(out.size());
    for (const Central& c : central)
    {
        Put<uint32_t>(out, 0x02014b50);
        Put<uint16_t>(out, 20);
        Put<uint16_t>(out, 20);
        Put<uint16_t>(out, c.flags);
        Put<uint16_t>(out, c.method);
        Put<uint32_t>(out, 0);
        // The directory carries the real checksum and sizes in both modes, so an archive can be
        // read from it without the descriptors.
        Put<uint32_t>(out, c.crc);
        Put<uint32_t>(out, c.packedSize);
        Put<uint32_t>(out, c.size);
        Put<uint16_t>(out, uint16_t(c.name.size()));
        Put<uint16_t>(out, 0);
        Put<uint16_t>(out, 0);
        Put<uint16_t>(out, 0);
        Put<uint16_t>(out, 0);
        Put<uint32_t>(out, 0);
        Put<uint32_t>(out, c.offset);
        out += c.name;
    }
    // Measured before the closing record is appended, since that is not part of the directory.
    const uint32_t directorySize = uint32_t(out.size()) - directoryOffset;
    Put<uint32_t>(out, 0x06054b50);
    Put<uint16_t>(out, 0);
    Put<uint16_t>(out, 0);
    // The count is written twice, for this disk and for the whole archive, which are the same in
    // an archive of one part.
    Put<uint16_t>(out, uint16_t(central.size()));
    Put<uint16_t>(out, uint16_t(central.size()));
    Put<uint32_t>(out, directorySize);
    Put<uint32_t>(out, directoryOffset);
    Put<uint16_t>(out, 0);
    return out;
}

// Writes the files into folder; false when one cannot be written.
inline bool WriteFolder(const std::string& folder, const Files& files)
{
    for (const auto& [name, bytes] : files)
    {
        if (!scenegen::WriteFile(folder + "/" + name, bytes))
        {
            // Stops at the first failure, so files written before it stay in the folder.
            return false;
        }
    }
    return true;
}

} // namespace sogfixture
