/*
 * Open finds the end record by searching backwards, takes the directory's place from it and has
 * ReadEntry turn each record into an Entry whose byte range is already checked against the
 * archive. Find then looks an entry up by name, and Extract copies or inflates its bytes and
 * compares their checksum. The archive's bytes are never copied by Open: it keeps a pointer, so
 * later extraction reads the caller's memory. Extract repeats no range check and relies on the
 * Entry coming from the latest successful Open.
 */
#include "splat/formats/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "app/log.h"
#include "splat/formats/byte_load.h"
#include "splat/formats/decompress.h"

// The zip layout (PKWARE's APPNOTE): an end-of-central-directory record at the end (its signature
// 0x06054b50, at most a 64 KiB comment after it) locates the central directory, one record
// (0x02014b50) per entry with its method, checksum, sizes and the offset of its local header
// (0x04034b50), after which the entry's bytes follow. Writers that stream (flag 0x8) leave the
// local header's sizes zero: the central directory's are the ones read.

namespace
{

using filebytes::Load;
using ull = unsigned long long;

// Zip numbers are little-endian, so 0x06054b50 stands in the file as the bytes 50 4b 05 06.
constexpr uint32_t endSignature = 0x06054b50;
constexpr uint32_t directorySignature = 0x02014b50;
constexpr uint32_t localSignature = 0x04034b50;
// The fixed parts only: names, extra fields and comments of variable length follow them and are
// added where a record's full size is needed.
constexpr size_t endSize = 22;
constexpr size_t directoryRecordSize = 46;
constexpr size_t localHeaderSize = 30;

} // namespace

bool ZipArchive::Open(const uint8_t* data, size_t size, const std::string& name)
{
    bytes = data;
    length = size;
    archiveName = name;
    // This ends the life of every Entry pointer that Find returned for an earlier archive.
    entries.clear();
    const char* file = name.c_str();
    if (size < endSize)
    {
        Log::Error("zip archive \"%s\" is truncated: %llu bytes hold no end record\n", file, ull(size));
        return false;
    }
    // The end record, searched from the end over the longest comment it may have.
    size_t end = size - endSize + 1;
    // The last 22 + 65535 bytes are enough to search. For 100000 bytes the search runs from 99978
    // down to 34443; for an archive shorter than that span it stops at 0.
    const size_t lowest = size > endSize + 0xffff ? size - endSize - 0xffff : 0;
    do
    {
        // The decrement comes first, which is why end starts one past the last possible position.
        // With exactly 22 bytes end goes from 1 to 0 and that single position is tested below.
        --end;
    } while (end > lowest && Load<uint32_t>(data + end) != endSignature);
    // The loop also stops at lowest without a match, so the signature is tested once more.
    if (Load<uint32_t>(data + end) != endSignature)
    {
        Log::Error("zip archive \"%s\" is truncated or no zip: its end record is missing\n", file);
        return false;
    }
    const uint16_t disk = Load<uint16_t>(data + end + 4);
    const uint16_t directoryDisk = Load<uint16_t>(data + end + 6);
    const uint16_t entriesHere = Load<uint16_t>(data + end + 8);
    const uint16_t entryCount = Load<uint16_t>(data + end + 10);
    const uint32_t directorySize = Load<uint32_t>(data + end + 12);
    const uint32_t directoryOffset = Load<uint32_t>(data + end + 16);
    if (disk != 0 || directoryDisk != 0 || entriesHere != entryCount)
    {
        Log::Error("zip archive \"%s\" spans several disks, which is not supported\n", file);
        return false;
    }
    // A field of all ones is zip64's mark that the real value is in another record. It must be
    // refused before the values are used as real sizes and offsets.
    if (entryCount == 0xffff || directorySize == 0xffffffffu || directoryOffset == 0xffffffffu)
    {
        Log::Error("zip archive \"%s\" is a zip64 archive, which is not supported\n", file);
        return false;
    }
    // The sum is taken in 64 bits because two 32-bit fields can wrap: 0xfffffff0 + 0x20 would
    // become 0x10 and pass. The directory has to end at or before the end record, not merely
    // inside the archive.
    if (uint64_t(directoryOffset) + directorySize > end)
    {
        Log::Error("zip archive \"%s\" is truncated: its directory of %u bytes at %u lies outside it\n", file,
                   directorySize, directoryOffset);
        return false;
    }
    uint64_t at = directoryOffset;
    const uint64_t directoryEnd = uint64_t(directoryOffset) + directorySize;
    for (uint32_t i = 0; i < entryCount; ++i)
    {
        Entry entry;
        uint64_t recordSize = 0;
        // ReadEntry accepts a record only if it fits in the bytes left, so at never passes
        // directoryEnd and the subtraction cannot wrap.
        if (!ReadEntry(data + at, directoryEnd - at, recordSize, entry))
        {
            return false;
        }
        at += recordSize;
        entries.push_back(std::move(entry));
    }
    return true;
}

// Fills entry from one directory record and gives the record's full length in recordSize, which
// the caller needs to reach the next one. left counts the directory bytes from record on; the
// fixed 46 bytes are checked before any field is loaded, and the variable part before the name is
// copied.
bool ZipArchive::ReadEntry(const uint8_t* record, uint64_t left, uint64_t& recordSize, Entry& entry) const
{
    const char* file = archiveName.c_str();
    if (left < directoryRecordSize || Load<uint32_t>(record) != directorySignature)
    {
        Log::Error("zip archive \"%s\" has a broken directory: it ends inside an entry\n", file);
        return false;
    }
    const uint16_t flags = Load<uint16_t>(record + 8);
    entry.method = Load<uint16_t>(record + 10);
    entry.crc = Load<uint32_t>(record + 16);
    entry.compressedSize = Load<uint32_t>(record + 20);
    entry.size = Load<uint32_t>(record + 24);
    const uint16_t nameLength = Load<uint16_t>(record + 28);
    const uint16_t extraLength = Load<uint16_t>(record + 30);
    const uint16_t commentLength = Load<uint16_t>(record + 32);
    const uint32_t localOffset = Load<uint32_t>(record + 42);
    // A name of 8 bytes with an extra field of 4 and no comment gives 46 + 8 + 4 = 58.
    recordSize = directoryRecordSize + uint64_t(nameLength) + extraLength + commentLength;
    if (recordSize > left)
    {
        Log::Error("zip archive \"%s\" has a broken directory: it ends inside an entry\n", file);
        return false;
    }
    entry.name.assign(reinterpret_cast<const char*>(record + directoryRecordSize), nameLength);
    const char* entryName = entry.name.c_str();
    if (flags & 0x1)
    {
        Log::Error("zip archive \"%s\": entry \"%s\" is encrypted\n", file, entryName);
        return false;
    }
    if (entry.compressedSize == 0xffffffffu || entry.size == 0xffffffffu || localOffset == 0xffffffffu)
    {
        Log::Error("zip archive \"%s\" is a zip64 archive, which is not supported\n", file);
        return false;
    }
    if (uint64_t(localOffset) + localHeaderSize > length ||
        Load<uint32_t>(bytes + localOffset) != localSignature)
    {
        Log::Error("zip archive \"%s\": entry \"%s\" has no local header where the directory says\n", file,
                   entryName);
        return false;
    }
    // The name and extra lengths are read again from the local header, since its extra field may
    // differ in length from the directory's. A header at 100 with a name of 8 and an extra field
    // of 4 puts the data at 100 + 30 + 8 + 4 = 142.
    entry.dataOffset = uint64_t(localOffset) + localHeaderSize + Load<uint16_t>(bytes + localOffset + 26) +
                       Load<uint16_t>(bytes + localOffset + 28);
    // The first test keeps the subtraction in the second from wrapping.
    if (entry.dataOffset > length || entry.compressedSize > length - entry.dataOffset)
    {
        Log::Error("zip archive \"%s\" is truncated: entry \"%s\" of %llu bytes lies outside it\n", file,
                   entryName, ull(entry.compressedSize));
        return false;
    }
    return true;
}

// Compares names exactly, in directory order, so the first of two equal names wins. The pointer is
// into entries and lasts until the next Open.
const ZipArchive::Entry* ZipArchive::Find(const std::string& entryName) const
{
    for (const Entry& entry : entries)
    {
        if (entry.name == entryName)
        {
            return &entry;
        }
    }
    return nullptr;
}

bool ZipArchive::Extract(const Entry& entry, uint64_t maxBytes, std::vector<uint8_t>& out) const
{
    const char* file = archiveName.c_str();
    const char* entryName = entry.name.c_str();
    // Tested on the stated size, before any output is allocated.
    if (entry.size > maxBytes)
    {
        Log::Error("zip archive \"%s\": entry \"%s\" holds %llu bytes, more than the %llu it may\n", file,
                   entryName, ull(entry.size), ull(maxBytes));
        return false;
    }
    const uint8_t* data = bytes + entry.dataOffset;
    if (entry.method == 0)
    {
        // Only compressedSize was checked against the archive's end; equality makes it valid to
        // copy size bytes below.
        if (entry.compressedSize != entry.size)
        {
            Log::Error("zip archive \"%s\": stored entry \"%s\" states two sizes, %llu and %llu\n", file,
                       entryName, ull(entry.compressedSize), ull(entry.size));
            return false;
        }
        try
        {
            out.assign(data, data + entry.size);
        }
        catch (const std::bad_alloc&)
        {
            Log::Error("zip archive \"%s\": entry \"%s\" of %llu bytes does not fit in memory\n", file,
                       entryName, ull(entry.size));
            return false;
        }
    }
    else if (entry.method == 8)
    {
        const std::string what = archiveName + ": " + entry.name;
        const decompress::Result result =
            decompress::Decompress(decompress::Codec::Deflate, data, size_t(entry.compressedSize),
                                   decompress::Bounds::Exactly(entry.size), what, out);
        if (!result.ok)
        {
            return false;
        }
        // Both are required: the stated number of bytes, and a stream that reached its end.
        if (out.size() != entry.size || !result.complete)
        {
            Log::Error(
                "zip archive \"%s\": entry \"%s\" does not inflate to the %llu bytes its directory states\n",
                file, entryName, ull(entry.size));
            return false;
        }
    }
    else
    {
        Log::Error("zip archive \"%s\": entry \"%s\" uses compression method %u; stored (0) and deflated (8) "
                   "entries are supported\n",
                   file, entryName, entry.method);
        return false;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes the length as a uInt, so the bytes go in pieces of at most 1 GiB; 2.5 GiB takes
    // three. An empty entry skips the loop and keeps the initial checksum, 0.
    for (uint64_t done = 0; done < out.size();)
    {
        const uInt step = uInt(std::min<uint64_t>(out.size() - done, 1u << 30));
        crc = crc32(crc, out.data() + done, step);
        done += step;
    }
    if (uint32_t(crc) != entry.crc)
    {
        Log::Error("zip archive \"%s\": entry \"%s\" is corrupt (wrong checksum)\n", file, entryName);
        return false;
    }
    return true;
}
