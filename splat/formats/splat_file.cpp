#include "splat/formats/splat_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "app/file_access.h"
#include "app/log.h"
#include "splat/formats/compressed_ply.h"
#include "splat/formats/splat_records.h"
#include "splat/formats/spz.h"

namespace
{

// Enough for any PLY header the writers produce; a longer one is taken for an ordinary PLY.
constexpr size_t headBytes = 1 << 16;

bool EndsWith(const std::string& text, const std::string& suffix)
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

// The file's size, leaving it at its start; -1 when the stream cannot tell.
std::streamoff FileSize(std::ifstream& file)
{
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    return file ? size : -1;
}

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
    if (file.gcount() != std::streamsize(size))
    {
        Log::Error("failed to read %s\n", path.c_str());
        return false;
    }
    return true;
}

void LogReadError(SplatFormat format, const std::string& name)
{
    Log::Error("Error reading %s file \"%s\"\n", SplatFormatName(format), name.c_str());
}

std::shared_ptr<const GaussianDecoder> Open(SplatFormat format, std::vector<uint8_t>&& bytes,
                                            const std::string& name, size_t& count)
{
    switch (format)
    {
    case SplatFormat::CompressedPly:
        return compressedply::Open(std::move(bytes), name, count);
    case SplatFormat::Spz:
        return spz::Open(std::move(bytes), name, count);
    case SplatFormat::Splat:
        return splatrecords::Open(std::move(bytes), name, count);
    case SplatFormat::Ply:
    case SplatFormat::Unknown:
        break;
    }
    return nullptr;
}

bool OpenInto(SplatFormat format, std::vector<uint8_t>&& bytes, const std::string& name, GaussianCloud& cloud)
{
    size_t count = 0;
    std::shared_ptr<const GaussianDecoder> records = Open(format, std::move(bytes), name, count);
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

void LogUnknown(const std::string& name)
{
    Log::Error("\"%s\" is no scene file: no PLY header, no \".spz\" stream, and not named \".splat\"\n",
               name.c_str());
}

} // namespace

const char* SplatFormatName(SplatFormat format)
{
    switch (format)
    {
    case SplatFormat::Ply:
        return "PLY";
    case SplatFormat::CompressedPly:
        return "compressed PLY";
    case SplatFormat::Spz:
        return ".spz";
    case SplatFormat::Splat:
        return ".splat";
    case SplatFormat::Unknown:
        break;
    }
    return "unknown";
}

SplatFormat DetectSplatFormat(const uint8_t* data, size_t size, const std::string& path)
{
    if (size >= 3 && std::memcmp(data, "ply", 3) == 0)
    {
        return compressedply::HasChunkElement(data, size) ? SplatFormat::CompressedPly : SplatFormat::Ply;
    }
    // A gzip stream is taken for a version 2 or 3 ".spz"; its reader checks the magic inside.
    if ((size >= 2 && data[0] == 0x1f && data[1] == 0x8b) || (size >= 4 && std::memcmp(data, "NGSP", 4) == 0))
    {
        return SplatFormat::Spz;
    }
    // Records without a header: only the name can tell.
    if (EndsWith(path, ".splat"))
    {
        return SplatFormat::Splat;
    }
    return SplatFormat::Unknown;
}

bool ImportSplatScene(const std::string& path, GaussianCloud& cloud)
{
    const std::string problem = FileReadProblem(path);
    if (!problem.empty())
    {
        Log::Error("failed to open \"%s\": %s\n", path.c_str(), problem.c_str());
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
    {
        Log::Error("failed to open \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> head(headBytes);
    file.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(file.gcount()));
    const SplatFormat format = DetectSplatFormat(head.data(), head.size(), path);
    if (format == SplatFormat::Ply)
    {
        file.close();
        return cloud.ImportPly(path);
    }
    if (format == SplatFormat::Unknown)
    {
        LogUnknown(path);
        return false;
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

bool ImportSplatScene(const uint8_t* data, size_t size, const std::string& name, GaussianCloud& cloud)
{
    const SplatFormat format = DetectSplatFormat(data, size, name);
    if (format == SplatFormat::Ply)
    {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        return cloud.ImportPly(in, name);
    }
    if (format == SplatFormat::Unknown)
    {
        LogUnknown(name);
        return false;
    }
    return OpenInto(format, std::vector<uint8_t>(data, data + size), name, cloud);
}
