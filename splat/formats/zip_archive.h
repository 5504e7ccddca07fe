// ZipArchive: the entries of a zip archive held in memory, as a bundled SOG scene (".sog") is: a
// small reader of stored and deflated entries that checks every size and offset against the
// archive before it reads, and each entry's checksum after. Multi-disk, encrypted and zip64
// archives are refused. Needs splat/formats/decompress.h (zlib) and app/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ZipArchive
{
  public:
    struct Entry
    {
        std::string name;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t size = 0;
        // Where the entry's bytes start in the archive, after its local header.
        uint64_t dataOffset = 0;
    };

    // Reads the central directory of the archive that data holds (kept by the caller while the
    // archive is used); name only names it in messages. False after an Error.
    bool Open(const uint8_t* data, size_t size, const std::string& name);

    // The entry of that name, or null.
    const Entry* Find(const std::string& entryName) const;
    const std::vector<Entry>& Entries() const { return entries; }

    // The entry's bytes in out, refused with an Error when they are more than maxBytes, when they
    // do not decompress to the size the directory states, or when their checksum is wrong.
    bool Extract(const Entry& entry, uint64_t maxBytes, std::vector<uint8_t>& out) const;

  private:
    bool ReadEntry(const uint8_t* record, uint64_t left, uint64_t& recordSize, Entry& entry) const;

    const uint8_t* bytes = nullptr;
    size_t length = 0;
    std::string archiveName;
    std::vector<Entry> entries;
};
