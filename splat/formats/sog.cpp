#include "splat/formats/sog.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>

#include <nlohmann/json.hpp>

#include "app/file_access.h"
#include "app/log.h"
#include "splat/formats/json_value_text.h"
#include "splat/formats/splat_quantize.h"
#include "splat/formats/webp_image.h"
#include "splat/formats/zip_archive.h"

// The encodings, read from the reference converter's source and checked against its decode of
// files it wrote from PLY files of known values. Splat i is pixel i of each per-splat image
// (row-major from the top left).
// - means_l, means_u: r g b are the low and high bytes of x y z as 16-bit codes, v = min + (max -
//   min) * code / 65535 over meta's range (a range of 0 counts as 1), position = sign(v) * (e^|v| -
//   1);
// - quats: a in 252..255 names the largest component (w x y z), r g b the other three in that
//   order, each (code / 255 * 2 - 1) / sqrt 2; the largest is sqrt(1 - their squares), positive;
//   any other a is the identity;
// - version 2: scales r g b and sh0 r g b index 256-entry codebooks of log scales and band-0
//   coefficients, sh0 a is sigmoid(opacity) * 255; shN_labels r g are a 16-bit palette index,
//   whose entry is a run of pixels (one per coefficient, 64 entries to a row) of shN_centroids
//   whose r g b index the SH codebook, channel-major as in the PLY; an index beyond the palette
//   gives zeros;
// - the unversioned layout: per-channel ranges instead of codebooks, code / 255 of min..max, the
//   opacity a logit within sh0's fourth range, the SH palette within one range for all
//   coefficients, its bands told by the centroid image's width (192, 512, 960).
// meta.json's "model" says "antialiased" for a scene trained so, "2dgs" for flat surfels.

namespace sog
{
namespace
{

using nlohmann::json;
using ull = unsigned long long;

constexpr uint64_t maxMetaBytes = 16 << 20;
// An image file is read (and a deflated entry inflated) only up to what its largest accepted size can
// take: lossless WebP codes at most 15 bits a channel, and the rest is room for metadata chunks.
constexpr uint64_t maxImageBytesPerPixel = 8;
constexpr uint64_t maxImageOtherBytes = 16 << 20;
const char* const metaFileName = "meta.json";

class FolderFilesImpl : public Files
{
  public:
    explicit FolderFilesImpl(const std::string& folder) : folder(folder) {}

    bool Read(const std::string& name, uint64_t maxBytes, std::vector<uint8_t>& out) const override
    {
        const std::string path = Describe(name);
        // A folder or a FIFO named by meta.json would read as nothing or block for ever.
        const std::string problem = FileReadProblem(path);
        if (!problem.empty())
        {
            Log::Error("failed to open %s, a file of the SOG scene: %s\n", path.c_str(), problem.c_str());
            return false;
        }
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in.is_open())
        {
            Log::Error("failed to open %s, a file of the SOG scene\n", path.c_str());
            return false;
        }
        const std::streamoff size = in.tellg();
        if (size < 0 || uint64_t(size) > maxBytes)
        {
            Log::Error("\"%s\" holds %lld bytes, more than the %llu it may\n", path.c_str(), (long long)size,
                       ull(maxBytes));
            return false;
        }
        in.seekg(0);
        try
        {
            out.resize(size_t(size));
        }
        catch (const std::bad_alloc&)
        {
            Log::Error("\"%s\": %lld bytes do not fit in memory\n", path.c_str(), (long long)size);
            return false;
        }
        in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
        if (in.gcount() != std::streamsize(size))
        {
            Log::Error("failed to read %s\n", path.c_str());
            return false;
        }
        return true;
    }
    std::string Describe(const std::string& name) const override
    {
        return (std::filesystem::path(folder) / name).string();
    }
    bool Has(const std::string& name) const override
    {
        std::error_code error;
        return std::filesystem::is_regular_file(std::filesystem::path(folder) / name, error);
    }

  private:
    std::string folder;
};

class ArchiveFilesImpl : public Files
{
  public:
    ArchiveFilesImpl(std::vector<uint8_t>&& archive, const std::string& name)
        : bytes(std::move(archive)), name(name)
    {
    }
    bool OpenArchive() { return zip.Open(bytes.data(), bytes.size(), name); }

    bool Read(const std::string& entryName, uint64_t maxBytes, std::vector<uint8_t>& out) const override
    {
        const ZipArchive::Entry* entry = zip.Find(entryName);
        if (!entry)
        {
            Log::Error("\".sog\" archive \"%s\" has no entry \"%s\"\n", name.c_str(), entryName.c_str());
            return false;
        }
        return zip.Extract(*entry, maxBytes, out);
    }
    std::string Describe(const std::string& entryName) const override { return name + ": " + entryName; }
    bool Has(const std::string& entryName) const override { return zip.Find(entryName) != nullptr; }

  private:
    std::vector<uint8_t> bytes;
    std::string name;
    ZipArchive zip;
};

// What meta.json says, checked.
struct Meta
{
    int version = 0; // 1 for the unversioned layout
    uint64_t count = 0;
    bool antialiased = false;
    bool flat = false;
    float meanMin[3] = {}, meanMax[3] = {};
    // Version 2.
    std::vector<float> scaleCodebook, colorCodebook, shCodebook;
    // The unversioned layout.
    float scaleMin[3] = {}, scaleMax[3] = {}, colorMin[4] = {}, colorMax[4] = {};
    float shMin = 0.0f, shMax = 0.0f;
    int shBands = 0;
    uint64_t paletteCount = 0;
    std::string means[2], quats, scales, sh0, centroids, labels;
};

bool Numbers(const json& j, size_t n, float* out, bool nullIsTiny = false)
{
    if (!j.is_array() || j.size() != n)
    {
        return false;
    }
    for (size_t i = 0; i < n; ++i)
    {
        if (j[i].is_number())
        {
            out[i] = j[i].get<float>();
        }
        else if (j[i].is_null() && nullIsTiny)
        {
            // JSON has no infinities: a writer's -Infinity (a zero scale) comes out as null.
            out[i] = -30.0f;
        }
        else
        {
            return false;
        }
    }
    return true;
}

bool Codebook(const json& section, std::vector<float>& out, bool nullIsTiny = false)
{
    out.assign(256, 0.0f);
    return section.is_object() && section.contains("codebook") &&
           Numbers(section["codebook"], 256, out.data(), nullIsTiny);
}

bool FileNames(const json& section, size_t n, std::string* out)
{
    if (!section.is_object() || !section.contains("files") || !section["files"].is_array() ||
        section["files"].size() < n)
    {
        return false;
    }
    for (size_t i = 0; i < n; ++i)
    {
        if (!section["files"][i].is_string())
        {
            return false;
        }
        out[i] = section["files"][i].get<std::string>();
    }
    return true;
}

bool Range(const json& section, size_t n, float* lo, float* hi)
{
    return section.is_object() && section.contains("mins") && section.contains("maxs") &&
           Numbers(section["mins"], n, lo) && Numbers(section["maxs"], n, hi);
}

bool Count(const json& value, uint64_t& out)
{
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0))
    {
        return false;
    }
    out = value.get<uint64_t>();
    return true;
}

// Names the first part of meta.json that is missing or malformed; "" when all is there.
std::string ParseMeta(const json& root, Meta& meta)
{
    if (!root.is_object())
    {
        return "it is no JSON object";
    }
    if (root.contains("version"))
    {
        if (!root["version"].is_number_integer() || root["version"].get<int64_t>() != 2)
        {
            return "its version is " + JsonValueText(root["version"]) +
                   "; version 2 and the unversioned layout are supported";
        }
        meta.version = 2;
    }
    else
    {
        meta.version = 1;
    }
    if (!root.contains("means") || !Range(root["means"], 3, meta.meanMin, meta.meanMax) ||
        !FileNames(root["means"], 2, meta.means))
    {
        return "\"means\" needs mins, maxs (3 numbers each) and two files";
    }
    if (!root.contains("quats") || !FileNames(root["quats"], 1, &meta.quats))
    {
        return "\"quats\" needs a file";
    }
    if (!root.contains("scales") || !FileNames(root["scales"], 1, &meta.scales))
    {
        return "\"scales\" needs a file";
    }
    if (!root.contains("sh0") || !FileNames(root["sh0"], 1, &meta.sh0))
    {
        return "\"sh0\" needs a file";
    }
    if (root.contains("model") && root["model"].is_string())
    {
        meta.antialiased = root["model"] == "antialiased";
        meta.flat = root["model"] == "2dgs";
    }
    const json none;
    const json& shN = root.contains("shN") ? root["shN"] : none;
    if (meta.version == 2)
    {
        if (!root.contains("count") || !Count(root["count"], meta.count))
        {
            return "\"count\" needs a whole number";
        }
        if (!Codebook(root["scales"], meta.scaleCodebook, true) || !Codebook(root["sh0"], meta.colorCodebook))
        {
            return "\"scales\" and \"sh0\" need a codebook of 256 numbers";
        }
        if (!shN.is_null())
        {
            if (!shN.is_object() || !shN.contains("bands") || !shN["bands"].is_number_integer() ||
                !shN.contains("count") || !Count(shN["count"], meta.paletteCount) ||
                !Codebook(shN, meta.shCodebook) || !FileNames(shN, 2, &meta.centroids))
            {
                return "\"shN\" needs bands, count, a codebook of 256 numbers and two files";
            }
            meta.labels = shN["files"][1].get<std::string>();
            const int64_t bands = shN["bands"].get<int64_t>();
            if (bands < 0 || bands > 3)
            {
                return "\"shN\" has " + std::to_string(bands) + " bands; 0 to 3 are supported";
            }
            meta.shBands = int(bands);
        }
        return "";
    }
    const json& shape = root["means"].contains("shape") ? root["means"]["shape"] : none;
    if (!shape.is_array() || shape.empty() || !Count(shape[0], meta.count))
    {
        return "\"means\" needs a shape whose first number is the count";
    }
    if (!Range(root["scales"], 3, meta.scaleMin, meta.scaleMax) ||
        !Range(root["sh0"], 4, meta.colorMin, meta.colorMax))
    {
        return "\"scales\" needs 3 and \"sh0\" 4 mins and maxs";
    }
    if (!shN.is_null())
    {
        if (!shN.is_object() || !shN.contains("mins") || !shN["mins"].is_number() || !shN.contains("maxs") ||
            !shN["maxs"].is_number() || !FileNames(shN, 2, &meta.centroids))
        {
            return "\"shN\" needs mins, maxs and two files";
        }
        meta.shMin = shN["mins"].get<float>();
        meta.shMax = shN["maxs"].get<float>();
        meta.labels = shN["files"][1].get<std::string>();
        // The bands come from the centroid image once it is decoded.
        meta.shBands = -1;
    }
    return "";
}

int ShCoefficients(int bands)
{
    return bands == 1 ? 3 : bands == 2 ? 8 : bands == 3 ? 15 : 0;
}

float InverseLogTransform(double v)
{
    const double magnitude = std::exp(std::fabs(v)) - 1.0;
    return float(v < 0.0 ? -magnitude : magnitude);
}

class Records : public GaussianDecoder
{
  public:
    Meta meta;
    WebpImage meansLo, meansHi, quats, scales, sh0, centroids, labels;

    void Convert(size_t first, size_t n, GaussianRecord* out) const override
    {
        for (size_t i = 0; i < n; ++i)
        {
            Decode(first + i, out[i]);
        }
    }
    int ShDegree() const override { return std::max(meta.shBands, 0); }
    bool Antialiased() const override { return meta.antialiased; }

  private:
    void Decode(uint64_t i, GaussianRecord& record) const
    {
        record = GaussianRecord{};
        const uint8_t* lo = meansLo.Pixel(i);
        const uint8_t* hi = meansHi.Pixel(i);
        for (int k = 0; k < 3; ++k)
        {
            const double code = double(lo[k] | (hi[k] << 8));
            const double range = double(meta.meanMax[k]) - double(meta.meanMin[k]);
            record.position[k] =
                InverseLogTransform(double(meta.meanMin[k]) + (range != 0.0 ? range : 1.0) * code / 65535.0);
        }
        DecodeRotation(quats.Pixel(i), record.rot);
        const uint8_t* s = scales.Pixel(i);
        const uint8_t* c = sh0.Pixel(i);
        for (int k = 0; k < 3; ++k)
        {
            if (meta.version == 2)
            {
                record.scale[k] = meta.scaleCodebook[s[k]];
                record.f_dc[k] = meta.colorCodebook[c[k]];
            }
            else
            {
                record.scale[k] =
                    meta.scaleMin[k] + (meta.scaleMax[k] - meta.scaleMin[k]) * (float(s[k]) / 255.0f);
                record.f_dc[k] =
                    meta.colorMin[k] + (meta.colorMax[k] - meta.colorMin[k]) * (float(c[k]) / 255.0f);
            }
        }
        if (meta.flat)
        {
            record.scale[2] = std::min(record.scale[0], record.scale[1]) + splatquant::flatAxisLogRatio;
        }
        if (meta.version == 2)
        {
            const double a = std::clamp(double(c[3]) / 255.0, 1e-6, 1.0 - 1e-6);
            record.opacity = float(std::log(a / (1.0 - a)));
        }
        else
        {
            record.opacity =
                meta.colorMin[3] + (meta.colorMax[3] - meta.colorMin[3]) * (float(c[3]) / 255.0f);
        }
        DecodeHarmonics(i, record);
    }

    static void DecodeRotation(const uint8_t* q, float rot[4])
    {
        const int tag = q[3];
        if (tag < 252)
        {
            rot[0] = 1.0f;
            rot[1] = rot[2] = rot[3] = 0.0f;
            return;
        }
        const int largest = tag - 252;
        static const int others[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
        double wxyz[4] = {};
        double sum = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            const double value = (double(q[k]) / 255.0 * 2.0 - 1.0) / std::sqrt(2.0);
            wxyz[others[largest][k]] = value;
            sum += value * value;
        }
        wxyz[largest] = std::sqrt(std::max(0.0, 1.0 - sum));
        for (int k = 0; k < 4; ++k)
        {
            rot[k] = float(wxyz[k]);
        }
    }

    void DecodeHarmonics(uint64_t i, GaussianRecord& record) const
    {
        const int coefficients = ShCoefficients(meta.shBands);
        if (coefficients == 0)
        {
            return;
        }
        const uint8_t* l = labels.Pixel(i);
        const uint64_t label = uint64_t(l[0]) | uint64_t(l[1]) << 8;
        if (label >= meta.paletteCount)
        {
            return;
        }
        const uint64_t row = label / 64;
        const uint64_t columnBase = (label % 64) * uint64_t(coefficients);
        for (int j = 0; j < coefficients; ++j)
        {
            const uint64_t column = columnBase + uint64_t(j);
            const bool inside = row < centroids.height && column < centroids.width;
            const uint8_t zero[4] = {};
            const uint8_t* pixel = inside ? centroids.Pixel(row * centroids.width + column) : zero;
            for (int ch = 0; ch < 3; ++ch)
            {
                float value;
                if (meta.version == 2)
                {
                    value = inside ? meta.shCodebook[pixel[ch]] : 0.0f;
                }
                else
                {
                    value = meta.shMin + (meta.shMax - meta.shMin) * (float(pixel[ch]) / 255.0f);
                }
                record.f_rest[15 * ch + j] = value;
            }
        }
    }
};

bool ReadImage(const Files& files, const std::string& name, uint64_t minPixels, uint64_t maxPixels,
               WebpImage& image)
{
    std::vector<uint8_t> bytes;
    return files.Read(name, maxPixels * maxImageBytesPerPixel + maxImageOtherBytes, bytes) &&
           DecodeWebp(bytes.data(), bytes.size(), minPixels, maxPixels, files.Describe(name), image);
}

// The images of the scene, each checked against what the count and the palette need.
bool ReadImages(const Files& files, Records& records)
{
    Meta& meta = records.meta;
    const uint64_t n = meta.count;
    // Writers lay the splats out in a near-square whose sides are multiples of 4; anything up to
    // twice the count (and a minimum) is accepted, no more.
    const uint64_t most = 2 * n + 65536;
    if (!ReadImage(files, meta.means[0], n, most, records.meansLo) ||
        !ReadImage(files, meta.means[1], n, most, records.meansHi) ||
        !ReadImage(files, meta.quats, n, most, records.quats) ||
        !ReadImage(files, meta.scales, n, most, records.scales) ||
        !ReadImage(files, meta.sh0, n, most, records.sh0))
    {
        return false;
    }
    if (meta.shBands == 0)
    {
        return true;
    }
    // A 16-bit label addresses at most 65536 palette entries of up to 15 pixels.
    if (!ReadImage(files, meta.labels, n, most, records.labels) ||
        !ReadImage(files, meta.centroids, 1, 65536 * 15, records.centroids))
    {
        return false;
    }
    const uint32_t width = records.centroids.width;
    if (meta.version == 1)
    {
        meta.shBands = width == 192 ? 1 : width == 512 ? 2 : width == 960 ? 3 : 0;
        if (meta.shBands == 0)
        {
            Log::Error("\"%s\" is %u pixels wide; SH palettes are 192, 512 or 960\n",
                       files.Describe(meta.centroids).c_str(), width);
            return false;
        }
        meta.paletteCount =
            uint64_t(width / uint32_t(ShCoefficients(meta.shBands))) * records.centroids.height;
    }
    else if (width != 64u * uint32_t(ShCoefficients(meta.shBands)))
    {
        Log::Error("\"%s\" is %u pixels wide; a palette of %d SH bands is %d\n",
                   files.Describe(meta.centroids).c_str(), width, meta.shBands,
                   64 * ShCoefficients(meta.shBands));
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<Files> FolderFiles(const std::string& folder)
{
    return std::make_unique<FolderFilesImpl>(folder);
}

std::unique_ptr<Files> ArchiveFiles(std::vector<uint8_t>&& archive, const std::string& name)
{
    auto files = std::make_unique<ArchiveFilesImpl>(std::move(archive), name);
    if (!files->OpenArchive())
    {
        return nullptr;
    }
    return files;
}

bool ArchiveHasMeta(const uint8_t* data, size_t size)
{
    const int saved = Log::GetLevel();
    Log::SetLevel(Log::ErrorLevel + 1);
    ZipArchive zip;
    const bool has = zip.Open(data, size, "") && zip.Find(metaFileName);
    Log::SetLevel(saved);
    return has;
}

std::shared_ptr<const GaussianDecoder> Open(const Files& files, const std::string& metaName, size_t& count)
{
    const std::string where = files.Describe(metaName);
    std::vector<uint8_t> text;
    if (!files.Read(metaName, maxMetaBytes, text))
    {
        return nullptr;
    }
    const json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded())
    {
        Log::Error("SOG meta.json \"%s\" is no valid JSON\n", where.c_str());
        return nullptr;
    }
    auto records = std::make_shared<Records>();
    const std::string problem = ParseMeta(root, records->meta);
    if (!problem.empty())
    {
        Log::Error("SOG meta.json \"%s\" is malformed: %s\n", where.c_str(), problem.c_str());
        return nullptr;
    }
    if (records->meta.count == 0)
    {
        Log::Error("SOG meta.json \"%s\" holds no splats\n", where.c_str());
        return nullptr;
    }
    if (!ReadImages(files, *records))
    {
        return nullptr;
    }
    if (records->meta.antialiased)
    {
        Log::Info("SOG scene \"%s\" was trained with antialiasing: drawn antialiased\n", where.c_str());
    }
    count = size_t(records->meta.count);
    return records;
}

std::shared_ptr<const GaussianDecoder> OpenArchive(std::vector<uint8_t>&& archive, const std::string& name,
                                                   size_t& count)
{
    std::unique_ptr<Files> files = ArchiveFiles(std::move(archive), name);
    if (!files)
    {
        return nullptr;
    }
    if (!files->Has(metaFileName))
    {
        Log::Error("zip archive \"%s\" is no \".sog\" archive: it has no meta.json\n", name.c_str());
        return nullptr;
    }
    return Open(*files, metaFileName, count);
}

std::shared_ptr<const GaussianDecoder> OpenFolder(const std::string& metaPath, size_t& count)
{
    const std::filesystem::path path(metaPath);
    std::unique_ptr<Files> files = FolderFiles(path.parent_path().string());
    return Open(*files, path.filename().string(), count);
}

} // namespace sog
