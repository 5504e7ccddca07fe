// SOG, the web editors' current format: 8-bit WebP images of splat attributes plus a meta.json
// with their ranges and codebooks, either as files in a folder or zipped into one ".sog" archive.
// Versions 2 (codebooks, named by "version": 2) and the earlier unversioned layout (per-channel
// ranges) are read into the records a trainer's PLY gives, in the PLY's axes. Needs
// splat/formats/webp_image.h (libwebp), zip_archive.h, nlohmann-json, app/file_access.h and app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "splat/gaussian_cloud.h"

namespace sog
{

// Where a SOG scene's files are: the folder of its meta.json, or the entries of an archive.
class Files
{
  public:
    virtual ~Files() = default;
    // The named file's bytes, refused (false, after an Error) beyond maxBytes.
    virtual bool Read(const std::string& name, uint64_t maxBytes, std::vector<uint8_t>& out) const = 0;
    // The named file as messages call it: its path, or the archive and the entry.
    virtual std::string Describe(const std::string& name) const = 0;
    // True when the named file is there.
    virtual bool Has(const std::string& name) const = 0;
};

// The files beside meta.json in folder.
std::unique_ptr<Files> FolderFiles(const std::string& folder);

// The entries of an archive, which keeps its bytes; null after an Error (no zip archive).
std::unique_ptr<Files> ArchiveFiles(std::vector<uint8_t>&& archive, const std::string& name);

// True when a zip archive's bytes hold a meta.json at their root.
bool ArchiveHasMeta(const uint8_t* data, size_t size);

// Reads the scene of the meta.json called metaName among files, keeping its decoded images;
// records are decoded when read. Unknown versions, missing or malformed entries, images too small
// for the count or of the wrong size, and images that do not decode are refused with an Error
// (null).
std::shared_ptr<const GaussianDecoder> Open(const Files& files, const std::string& metaName, size_t& count);

// The scene of a ".sog" archive's bytes, or of the meta.json at metaPath and the files beside it.
std::shared_ptr<const GaussianDecoder> OpenArchive(std::vector<uint8_t>&& archive, const std::string& name,
                                                   size_t& count);
std::shared_ptr<const GaussianDecoder> OpenFolder(const std::string& metaPath, size_t& count);

} // namespace sog
