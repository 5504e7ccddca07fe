/*
 * Finds out which splat format a path or a buffer holds and loads the scene into a GaussianCloud.
 * Both ImportSplatScene overloads give DetectSplatFormat the bytes they have (the first 64 KiB of
 * a file, or the whole buffer) and branch on the answer. Plain and gzip PLY go through the cloud's
 * own PLY import, SOG scenes spread over several files are opened by path, and the other formats
 * are handed as one byte vector through OpenInto to their reader. Those readers give back a
 * GaussianDecoder, which SetRecords passes to the cloud, or null, which leaves the cloud as it
 * was. No state is kept between calls, but PlyFileBytes changes the global log level for a moment.
 */
#include "splat/formats/splat_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "app/file_access.h"
#include "app/log.h"
#include "splat/formats/compressed_ply.h"
#include "splat/formats/decompress.h"
#include "splat/formats/gzip_stream.h"
#include "splat/formats/ksplat.h"
#include "splat/formats/ply_header.h"
#include "splat/formats/sog.h"
#include "splat/formats/splat_records.h"
#include "splat/formats/spz.h"
#include "splat/formats/streamed_sog.h"

namespace
{

// Enough for any PLY header the writers produce; a longer one is taken for an ordinary PLY.
constexpr size_t headBytes = 1 << 16;

bool StartsWith(const uint8_t* data, size_t size, const char* prefix)
{
    // The prefix ends at its first zero byte, so a signature containing one cannot be tested here.
    // The size is compared first: data shorter than the prefix gives false without being read.
    const size_t n = std::strlen(prefix);
    return size >= n && std::memcmp(data, prefix, n) == 0;
}

bool IsGzip(const uint8_t* data, size_t size)
{
    return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

// The first bytes of a gzip stream once inflated, as far as the given compressed bytes reach.
std::vector<uint8_t> InflatedHead(const uint8_t* data, size_t size)
{
    // The input may stop in the middle of the stream, as it does when the caller holds just the
    // first 64 KiB of a file. The read then comes up short, and gcount trims the result to what
    // was inflated; an empty vector means that nothing was.
    GzipStreamBuffer buffer(data, size);
    std::istream in(&buffer);
    std::vector<uint8_t> head(headBytes);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    return head;
}

// The text of a JSON object's start, or "" when the bytes are no JSON object.
std::string JsonText(const uint8_t* data, size_t size)
{
    // Only the first byte after white space is looked at, and nothing is parsed: the text may be
    // cut off after 64 KiB, where a parser would refuse it. Callers therefore search it for quoted
    // key names, and a key beyond the cut is not found.
    size_t at = 0;
    while (at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n'))
    {
        ++at;
    }
    if (at == size || data[at] != '{')
    {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The file's size, leaving it at its start; -1 when the stream cannot tell.
std::streamoff FileSize(std::ifstream& file)
{
    // Reading the head of a file shorter than headBytes sets eofbit and failbit, and seekg does
    // nothing while failbit is set. Without the clear, every small file would seem to have no
    // size.
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    return file ? size : -1;
}

// Expects the file at its start and a size of 0 or more, as FileSize leaves and returns them; a
// negative size would turn into a huge one in the cast.
bool ReadWholeFile(std::ifstream& file, std::streamoff size, const std::string& path,
                   std::vector<uint8_t>& bytes)
{
    try
    {
        bytes.resize(size_t(size));
    }
    catch (const std::bad_alloc&)
    {
        Log::Error("\"%s\": %lld bytes do not fit in memory\n", path.c_str(), (long long)size);
        return false;
    }
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    // A short count means that the file shrank or failed after its size was taken; the partial
    // bytes are not passed on.
    if (file.gcount() != std::streamsize(size))
    {
        Log::Error("failed to read %s\n", path.c_str());
        return false;
    }
    return true;
}

// The bytes a PLY whose header starts head takes: its header and the records its elements
// declare; 0 when the header is refused or the sizes do not fit in 64 bits.
uint64_t PlyFileBytes(const std::vector<uint8_t>& head)
{
    // ReadPlyHeader logs an Error on a refusal, but here a refusal just means that the size is
    // unknown, so errors are silenced for the call and the level is put back before any return.
    // The reader stops at the first body byte, so tellg gives the header's length. A header of 300
    // bytes that declares 10 records of 62 bytes gives 300 + 10 * 62 = 920.
    std::istringstream in(std::string(head.begin(), head.end()));
    PlyHeader header;
    const int saved = Log::GetLevel();
    Log::SetLevel(Log::ErrorLevel + 1);
    const bool read = ReadPlyHeader(in, PlyElements::Any, header);
    Log::SetLevel(saved);
    const std::streamoff end = in.tellg();
    if (!read || end < 0)
    {
        return 0;
    }
    uint64_t total = uint64_t(end);
    for (const PlyElement& element : header.elements)
    {
        uint64_t bytes = 0;
        // Tested before the addition, because an unsigned sum would wrap to a small number and the
        // callers would take that for the PLY's real size.
        if (!element.BodyBytes(bytes) || bytes > UINT64_MAX - total)
        {
            return 0;
        }
        total += bytes;
    }
    return total;
}

// A compressed PLY inside a gzip stream: inflated whole, as far as its header's elements reach
// (and the stream can expand); the reader refuses what is missing.
std::shared_ptr<const GaussianDecoder> OpenGzipCompressedPly(std::vector<uint8_t>&& bytes,
                                                             const std::string& name, size_t& count)
{
    // Both limits are worked out from the compressed bytes, so this has to come before they are
    // released below. A header that states 50 MB in a stream that can expand to 20 MB gives a
    // limit of 20 MB; when the header gives no size, the stream's own limit stands alone.
    const uint64_t most = decompress::MostOutput(decompress::Codec::Gzip, bytes.data(), bytes.size());
    const uint64_t needed = PlyFileBytes(InflatedHead(bytes.data(), bytes.size()));
    std::vector<uint8_t> inflated;
    const decompress::Result result = decompress::Decompress(
        decompress::Codec::Gzip, bytes.data(), bytes.size(),
        decompress::Bounds::AtMost(needed > 0 ? std::min(needed, most) : most), name, inflated);
    if (!result.ok)
    {
        return nullptr;
    }
    // Swapping with an empty vector gives the memory back at once, which clear() need not do. The
    // compressed bytes are thus gone before the reader starts on the inflated ones.
    std::vector<uint8_t>().swap(bytes);
    return compressedply::Open(std::move(inflated), name, count);
}

// Takes the formats whose reader wants the whole file in memory, and gives each reader ownership
// of the bytes. The formats listed last are handled by ImportSplatScene before it gets this far;
// for them the result is null, which SetRecords turns into a read error.
std::shared_ptr<const GaussianDecoder> Open(SplatFormat format, std::vector<uint8_t>&& bytes,
                                            const std::string& name, size_t& count)
{
    switch (format)
    {
    case SplatFormat::CompressedPly:
        return compressedply::Open(std::move(bytes), name, count);
    case SplatFormat::GzipCompressedPly:
        return OpenGzipCompressedPly(std::move(bytes), name, count);
    case SplatFormat::Spz:
        return spz::Open(std::move(bytes), name, count);
    case SplatFormat::Splat:
        return splatrecords::Open(std::move(bytes), name, count);
    case SplatFormat::Ksplat:
        return ksplat::Open(std::move(bytes), name, count);
    case SplatFormat::SogArchive:
        return sog::OpenArchive(std::move(bytes), name, count);
    case SplatFormat::Ply:
    case SplatFormat::GzipPly:
    case SplatFormat::SogMeta:
    case SplatFormat::StreamedSog:
    case SplatFormat::Unknown:
        break;
    }
    return nullptr;
}

// Names the format and the file, as a closing line after whatever the reader itself logged about
// the cause.
void LogReadError(SplatFormat format, const std::string& name)
{
    Log::Error("Error reading %s file \"%s\"\n", SplatFormatName(format), name.c_str());
}

// The common end of every import that yields a decoder. The cloud is touched only once there are
// records, so a failed load leaves the scene it held before.
bool SetRecords(SplatFormat format, std::shared_ptr<const GaussianDecoder> records, size_t count,
                const std::string& name, GaussianCloud& cloud)
{
    if (!records)
    {
        LogReadError(format, name);
        return false;
    }
    Log::Debug("Loaded %llu Gaussians from %s file \"%s\"\n", (unsigned long long)count,
               SplatFormatName(format), name.c_str());
    cloud.SetDecoder(count, std::move(records));
    return true;
}

bool OpenInto(SplatFormat format, std::vector<uint8_t>&& bytes, const std::string& name, GaussianCloud& cloud)
{
    size_t count = 0;
    std::shared_ptr<const GaussianDecoder> records = Open(format, std::move(bytes), name, count);
    return SetRecords(format, std::move(records), count, name, cloud);
}

// A PLY inside a gzip stream, inflated as the PLY reader reads it; the stream must be sound to
// its end (its checksums checked), or nothing is kept, except where it is only cut short: then, as
// for a PLY cut short, the complete vertices before the cut are kept (inflating a cut stream gives
// the start of what it held). head is the start of the compressed file. Past
// what the PLY's header declares the stream is inflated for its checksum only as far as that again
// (at least a mebibyte): a small file of trailing zeros would otherwise inflate for minutes.
bool ImportGzipPly(GzipStreamBuffer& buffer, const uint8_t* head, size_t headSize, const std::string& name,
                   GaussianCloud& cloud)
{
    // The import goes into a local cloud, because a checksum error may turn up only after all
    // vertices were read. The caller's cloud is assigned on the two successful paths alone.
    std::istream in(&buffer);
    GaussianCloud read;
    const bool parsed = read.ImportPly(in, name);
    // The main buffer has already moved past the header, so the header is inflated a second time
    // from the start of the compressed file. If it gives no size, what the import has inflated so
    // far stands in for it.
    const uint64_t stated = PlyFileBytes(InflatedHead(head, headSize));
    const uint64_t declared = stated > 0 ? stated : buffer.Produced();
    // A PLY of 100 MiB may inflate to 200 MiB in all; one of 10 KiB to 10 KiB plus 1 MiB.
    const uint64_t mostInflated = declared + std::max<uint64_t>(declared, uint64_t(1) << 20);
    // The rest of the stream (elements after the vertices, say) only for its checksum.
    char drain[1 << 16];
    // Ends when the stream does, when the buffer reports a problem or when the limit is passed.
    // The last block is usually a partial one: it sets failbit and so stops the loop, and the
    // tests below tell the cases apart by the buffer's state, not the stream's.
    while (parsed && buffer.Problem().empty() && buffer.Produced() <= mostInflated &&
           in.read(drain, sizeof(drain)))
    {
    }
    // Has to come before the general test of Problem(), which is also set for a cut stream and
    // would refuse it. A cut that made the import itself fail leaves parsed false and is refused
    // below.
    if (parsed && buffer.EndedEarly())
    {
        Log::Warning("gzip-compressed PLY file \"%s\": %s, its checksum unchecked\n", name.c_str(),
                     buffer.Problem().c_str());
        cloud = read;
        return true;
    }
    if (!buffer.Problem().empty())
    {
        Log::Error("gzip-compressed PLY file \"%s\": %s\n", name.c_str(), buffer.Problem().c_str());
    }
    else if (parsed && !buffer.Finished())
    {
        Log::Error(
            "gzip-compressed PLY file \"%s\": its stream goes on past %llu bytes, its PLY takes %llu\n",
            name.c_str(), (unsigned long long)mostInflated, (unsigned long long)declared);
    }
    // Success needs all three: a parsed PLY, no problem in the stream, and the stream's end
    // reached within the limit.
    if (!parsed || !buffer.Problem().empty() || !buffer.Finished())
    {
        LogReadError(SplatFormat::GzipPly, name);
        return false;
    }
    cloud = read;
    return true;
}

bool ImportStreamedSog(const std::string& path, GaussianCloud& cloud)
{
    // Level 0 is the finest and higher numbers are coarser. The level is chosen before any of its
    // splats are loaded, so that a scene too large for the machine is drawn coarser.
    std::unique_ptr<streamedsog::StreamedScene> scene = streamedsog::StreamedScene::Open(path);
    if (!scene)
    {
        LogReadError(SplatFormat::StreamedSog, path);
        return false;
    }
    // With 8 GiB free, FinestLevelWithin is given 4 GiB to fit a level into, at
    // bytesPerLoadedSplat for each splat.
    const uint64_t available = streamedsog::AvailableMemoryBytes();
    // Half of what is free, for the level's images and its GPU copy; all of it when unknown.
    const int level =
        available == 0 ? 0 : scene->FinestLevelWithin(available / 2, streamedsog::bytesPerLoadedSplat);
    if (level > 0)
    {
        Log::Warning(
            "streamed SOG \"%s\": level 0 (%llu splats) needs more memory than is free; drawing level %d "
            "of %d (%llu splats)\n",
            path.c_str(), (unsigned long long)scene->LevelSplats(0), level, scene->LevelCount(),
            (unsigned long long)scene->LevelSplats(level));
    }
    else
    {
        Log::Info("streamed SOG \"%s\": drawing its finest level of %d (%llu splats)\n", path.c_str(),
                  scene->LevelCount(), (unsigned long long)scene->LevelSplats(0));
    }
    size_t count = 0;
    std::shared_ptr<const GaussianDecoder> records = scene->OpenLevel(level, count);
    return SetRecords(SplatFormat::StreamedSog, std::move(records), count, path, cloud);
}

// At most the first 8 bytes, for messages: the bytes 0x50 0x4b give "50 4b". Each byte adds a
// space after it, so the last one is taken off; no data gives "".
std::string Hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < std::min<size_t>(size, 8); ++i)
    {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
        text += ' ';
    }
    if (!text.empty())
    {
        text.pop_back();
    }
    return text;
}

void LogUnknown(const uint8_t* data, size_t size, const std::string& name)
{
    Log::Error("\"%s\" is no scene file the viewer reads: it looks like %s\n", name.c_str(),
               DescribeUnknownFile(data, size, name).c_str());
}

} // namespace

// Only the text is lowered, and only its ASCII letters, so the suffix must be given in lower case:
// "A.SPLAT" ends with ".splat", but no text ends with ".SPLAT". An empty suffix matches
// everything.
bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix)
{
    if (text.size() < suffix.size())
    {
        return false;
    }
    for (size_t i = 0; i < suffix.size(); ++i)
    {
        const char c = text[text.size() - suffix.size() + i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != suffix[i])
        {
            return false;
        }
    }
    return true;
}

// The names go into log messages. They are string literals, so the pointer stays valid and must
// not be freed.
const char* SplatFormatName(SplatFormat format)
{
    switch (format)
    {
    case SplatFormat::Ply:
        return "PLY";
    case SplatFormat::CompressedPly:
        return "compressed PLY";
    case SplatFormat::GzipPly:
        return "gzip-compressed PLY";
    case SplatFormat::GzipCompressedPly:
        return "gzip-compressed compressed PLY";
    case SplatFormat::Spz:
        return ".spz";
    case SplatFormat::Splat:
        return ".splat";
    case SplatFormat::Ksplat:
        return "three.js .ksplat";
    case SplatFormat::SogArchive:
        return ".sog archive";
    case SplatFormat::SogMeta:
        return "SOG meta.json";
    case SplatFormat::StreamedSog:
        return "streamed SOG lod-meta.json";
    case SplatFormat::Unknown:
        break;
    }
    return "unknown";
}

// Content decides before the name does: a PLY called "a.splat" is still read as a PLY. Data may be
// just the start of the file, so each test has to manage with that. A result says which reader to
// try, not that the file is sound.
SplatFormat DetectSplatFormat(const uint8_t* data, size_t size, const std::string& path)
{
    if (StartsWith(data, size, "ply"))
    {
        return compressedply::HasChunkElement(data, size) ? SplatFormat::CompressedPly : SplatFormat::Ply;
    }
    if (IsGzip(data, size))
    {
        // The gzip signature says nothing about the content, so the start is inflated and tested
        // again. A .spz may come gzipped, found here by its inner "NGSP", or with that signature
        // in plain sight, found further down. Anything else inside gzip is Unknown, whatever the
        // file is called.
        const std::vector<uint8_t> inner = InflatedHead(data, size);
        if (StartsWith(inner.data(), inner.size(), "NGSP"))
        {
            return SplatFormat::Spz;
        }
        if (StartsWith(inner.data(), inner.size(), "ply"))
        {
            return compressedply::HasChunkElement(inner.data(), inner.size()) ? SplatFormat::GzipCompressedPly
                                                                              : SplatFormat::GzipPly;
        }
        return SplatFormat::Unknown;
    }
    if (StartsWith(data, size, "NGSP"))
    {
        return SplatFormat::Spz;
    }
    // A zip archive: whether it holds a meta.json its directory at the end tells; the reader looks.
    if (StartsWith(data, size, "PK\x03\x04") || StartsWith(data, size, "PK\x05\x06"))
    {
        // The second signature is the end record that an archive without entries starts with. It
        // is sent to the archive reader too, so that the refusal speaks of an archive.
        return SplatFormat::SogArchive;
    }
    const std::string json = JsonText(data, size);
    if (!json.empty())
    {
        // The streamed key is tested first, so a text that holds both keys counts as a streamed
        // scene.
        if (json.find("\"lodLevels\"") != std::string::npos)
        {
            return SplatFormat::StreamedSog;
        }
        if (json.find("\"means\"") != std::string::npos)
        {
            return SplatFormat::SogMeta;
        }
        return SplatFormat::Unknown;
    }
    // Records without a header: only the name can tell.
    if (EndsWithIgnoringCase(path, ".splat"))
    {
        return SplatFormat::Splat;
    }
    // The .splat name was tested before this, so a file of that name is not checked for looking
    // like a .ksplat.
    if (EndsWithIgnoringCase(path, ".ksplat") || ksplat::LooksLikeKsplat(data, size))
    {
        return SplatFormat::Ksplat;
    }
    return SplatFormat::Unknown;
}

// Words for the error message alone; it decides nothing about loading. The order goes from the
// particular to the general: glTF and .lcc files may be JSON text themselves, and the general JSON
// answer would hide the more useful hint if it came first.
std::string DescribeUnknownFile(const uint8_t* data, size_t size, const std::string& path)
{
    const std::string json = JsonText(data, size);
    // Binary glTF starts with its name; the text form is known by its "asset" key together with
    // buffers or meshes, since "asset" alone could stand in any JSON.
    if (StartsWith(data, size, "glTF") ||
        (!json.empty() && json.find("\"asset\"") != std::string::npos &&
         (json.find("\"buffers\"") != std::string::npos || json.find("\"meshes\"") != std::string::npos)))
    {
        return "glTF (splats in glTF's KHR_gaussian_splatting extension are not read: convert the scene's "
               "source "
               "to a PLY, .spz or .sog instead)";
    }
    if (EndsWithIgnoringCase(path, ".lcc"))
    {
        return "an XGRIDS .lcc scene, which is not read; splat-transform converts it: npx "
               "@playcanvas/splat-transform \"" +
               path + "\" scene.ply";
    }
    if (!json.empty())
    {
        return "a JSON file that is neither a SOG's meta.json (no \"means\") nor a streamed SOG's "
               "lod-meta.json "
               "(no \"lodLevels\")";
    }
    if (IsGzip(data, size))
    {
        const std::vector<uint8_t> inner = InflatedHead(data, size);
        if (inner.empty())
        {
            return "a gzip stream that holds neither a PLY nor a .spz (nothing inflates from it: it is "
                   "empty, cut "
                   "or corrupt)";
        }
        return "a gzip stream that holds neither a PLY nor a .spz (it starts with " +
               Hex(inner.data(), inner.size()) + ")";
    }
    // A RIFF file has a 4-byte length after its tag and then the kind of content, so "WEBP" stands
    // at byte 8 and 12 bytes are needed before comparing.
    if (StartsWith(data, size, "RIFF") && size >= 12 && std::memcmp(data + 8, "WEBP", 4) == 0)
    {
        return "a WebP image, such as one of a SOG scene's: open the scene's meta.json or its folder";
    }
    if (StartsWith(data, size, "\x89PNG") || StartsWith(data, size, "\xff\xd8\xff"))
    {
        return "an image (PNG or JPEG), not a scene";
    }
    if (StartsWith(data, size, "\x28\xb5\x2f\xfd"))
    {
        return "a zstd stream, which no scene format is on its own";
    }
    // None of the signature tests match empty data, so it comes through to here; the last answer
    // would have no bytes to show for it.
    if (size == 0)
    {
        return "an empty file";
    }
    return "none of the scene formats (PLY, compressed PLY, .ply.gz, .spz, .sog, SOG meta.json, "
           "lod-meta.json, "
           ".ksplat, and .splat by its name); it starts with " +
           Hex(data, size);
}

// meta.json wins when a folder has both files. The error_code overload keeps an unreadable or
// absent folder from throwing; it counts as having no scene, and the result is "".
std::string SceneFileInFolder(const std::string& folder)
{
    for (const char* name : {"meta.json", "lod-meta.json"})
    {
        std::error_code error;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (std::filesystem::is_regular_file(candidate, error))
        {
            return candidate.string();
        }
    }
    return "";
}

// Gives the path back unchanged for a file, for a path that does not exist and for a folder
// without a scene, so the result is not proof that there is something to load.
std::string SceneFileOf(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
    {
        const std::string scene = SceneFileInFolder(path);
        return scene.empty() ? path : scene;
    }
    return path;
}

bool ImportSplatScene(const std::string& given, GaussianCloud& cloud)
{
    std::string path = given;
    std::error_code error;
    if (std::filesystem::is_directory(given, error))
    {
        path = SceneFileInFolder(given);
        if (path.empty())
        {
            Log::Error(
                "failed to open \"%s\": it is a folder without a meta.json or lod-meta.json (no SOG scene)\n",
                given.c_str());
            return false;
        }
    }
    std::ifstream file;
    if (!OpenToRead(path, file))
    {
        return false;
    }
    // The vector is cut to what was read, so a file shorter than 64 KiB, even an empty one, is
    // judged by its real bytes.
    std::vector<uint8_t> head(headBytes);
    file.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(file.gcount()));
    const SplatFormat format = DetectSplatFormat(head.data(), head.size(), path);
    switch (format)
    {
    case SplatFormat::Ply:
        // The cloud opens the file again by its path, so this handle is not needed any more.
        file.close();
        return cloud.ImportPly(path);
    case SplatFormat::GzipPly:
    {
        // The head read has moved the stream and, for a short file, set its fail state; the gzip
        // buffer must start at the first compressed byte. It reads from the file as it goes, so
        // the file has to stay open until the import returns.
        file.clear();
        file.seekg(0);
        GzipStreamBuffer buffer(file);
        return ImportGzipPly(buffer, head.data(), head.size(), path, cloud);
    }
    case SplatFormat::SogMeta:
    {
        size_t count = 0;
        std::shared_ptr<const GaussianDecoder> records = sog::OpenFolder(path, count);
        return SetRecords(format, std::move(records), count, path, cloud);
    }
    case SplatFormat::StreamedSog:
        return ImportStreamedSog(path, cloud);
    case SplatFormat::Unknown:
        LogUnknown(head.data(), head.size(), path);
        return false;
    // What remains are the formats read from one buffer: compressed PLY, plain or gzipped, .spz,
    // .splat, .ksplat and .sog archives.
    default:
        break;
    }
    const std::streamoff size = FileSize(file);
    if (size < 0)
    {
        Log::Error("failed to read %s\n", path.c_str());
        return false;
    }
    // Headerless records are checked by their size alone, before anything is read.
    if (format == SplatFormat::Splat && !splatrecords::SizeFits(uint64_t(size), path))
    {
        LogReadError(format, path);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, size, path, bytes))
    {
        return false;
    }
    return OpenInto(format, std::move(bytes), path, cloud);
}

// For a scene already in memory. The name serves messages and the tests by file ending, and for
// the two formats below it must also be a real path. The data stays the caller's and is not
// changed.
bool ImportSplatScene(const uint8_t* data, size_t size, const std::string& name, GaussianCloud& cloud)
{
    const SplatFormat format = DetectSplatFormat(data, size, name);
    switch (format)
    {
    case SplatFormat::Ply:
    {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        return cloud.ImportPly(in, name);
    }
    case SplatFormat::GzipPly:
    {
        GzipStreamBuffer buffer(data, size);
        return ImportGzipPly(buffer, data, size, name, cloud);
    }
    case SplatFormat::SogMeta:
    case SplatFormat::StreamedSog:
        // Their other files are beside them: read from name's folder.
        return ImportSplatScene(name, cloud);
    case SplatFormat::Unknown:
        LogUnknown(data, size, name);
        return false;
    default:
        break;
    }
    // The readers take ownership of a vector, so the caller's bytes are copied, and the scene
    // needs that much memory a second time while it loads.
    return OpenInto(format, std::vector<uint8_t>(data, data + size), name, cloud);
}
