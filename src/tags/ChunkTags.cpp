/*
 * Fills a TagSet from the chunks of WAVE and AIFF files. The path overloads open the file and pass
 * it to the File overloads, which check the 12-byte form header, list the chunks once with
 * chunksOf and then go over that list in two passes. Precedence therefore follows from the order
 * of the passes, not from the order of chunks in the file: in WAVE the ID3 pass runs first and
 * bext fills only what is still empty, in AIFF the text chunks run first and ID3 overwrites them.
 * A file that does not open or has another form leaves the tags as they were.
 */
#include "tags/ChunkTags.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "tags/Id3Tag.h"

namespace orvi::tags {
namespace {

constexpr std::int64_t kFormHeaderBytes = 12;
constexpr std::int64_t kChunkHeaderBytes = 8;
// Bounds the list: a chunk of size 0 advances the walk by only 8 bytes, so a long run of zeros
// would otherwise add an entry for every 8 bytes of the file.
constexpr int kMaxChunks = 4096;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;  // an RF64 size kept in ds64
constexpr std::uint32_t kMaxTextBytes = 64 * 1024;
// bext: Description[256], Originator[32], OriginatorReference[32], OriginationDate[10].
constexpr std::size_t kBextDescriptionBytes = 256;
// The three text fields before the date take 256 + 32 + 32 = 320 bytes.
constexpr std::size_t kBextDateAt = 320;
constexpr std::size_t kBextReadBytes = kBextDateAt + 10;

bool isId(const BYTE* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

struct Chunk {
    BYTE id[4];
    // Absolute file offset of the first byte after the chunk header.
    std::int64_t body;
    // As the header states it, without the pad byte; it may reach past the end of the file, so
    // bodyOf limits it before reading.
    std::uint32_t size;
};

// The chunks of a form, walked by their sizes (odd sizes padded), as far as the file goes.
std::vector<Chunk> chunksOf(platform::File& file, bool bigEndian)
{
    std::vector<Chunk> chunks;
    const std::int64_t fileSize = file.size();
    for (std::int64_t at = kFormHeaderBytes; at + kChunkHeaderBytes <= fileSize && chunks.size() < kMaxChunks;) {
        BYTE header[kChunkHeaderBytes];
        if (!file.readAt(at, header, sizeof header)) break;
        Chunk chunk{};
        std::memcpy(chunk.id, header, 4);
        chunk.size = bigEndian ? platform::ReadBe32(header + 4) : platform::ReadLe32(header + 4);
        chunk.body = at + kChunkHeaderBytes;
        chunks.push_back(chunk);
        // The next chunk's offset cannot be computed from this size, so the walk ends here with
        // this chunk as the last one listed.
        if (chunk.size == kUnknownSize) break;
        // A body at 20 with size 5 ends at 25, and its pad byte puts the next header at 26. The
        // sum is 64-bit, so a size near 4 GiB does not wrap.
        at = chunk.body + chunk.size + (chunk.size & 1);
    }
    return chunks;
}

// Up to `limit` bytes of a chunk's body, no more than the file holds.
std::vector<BYTE> bodyOf(platform::File& file, const Chunk& chunk, std::size_t limit)
{
    const std::int64_t available = std::max<std::int64_t>(file.size() - chunk.body, 0);
    // The smallest of the three wins, so a false size in a damaged file cannot cause a huge
    // allocation. The result may be shorter than asked, and callers must check its length.
    std::vector<BYTE> bytes(static_cast<std::size_t>(std::min<std::int64_t>({chunk.size, available, std::int64_t(limit)})));
    if (!bytes.empty() && !file.readAt(chunk.body, bytes.data(), static_cast<std::int64_t>(bytes.size()))) bytes.clear();
    return bytes;
}

// 8-bit text up to its first zero byte, trailing spaces dropped.
std::u16string textOf(const std::vector<BYTE>& bytes, std::size_t limit = SIZE_MAX)
{
    std::size_t length = std::min(bytes.size(), limit);
    if (const void* zero = std::memchr(bytes.data(), 0, length)) length = static_cast<const BYTE*>(zero) - bytes.data();
    while (length > 0 && bytes[length - 1] == ' ') --length;
    return platform::fromAnsi(reinterpret_cast<const char*>(bytes.data()), length);
}

// The fields the ID3 tag of a chunk gives replace those already read: its text is not
// limited to 8 bits, and tools that write both put the same fields in each.
void readId3Chunk(platform::File& file, const Chunk& chunk, TagSet& tags)
{
    // Read into a set of its own first, so that fields the ID3 tag lacks do not wipe out values
    // already in tags.
    TagSet id3;
    Id3Tag tag;
    if (!tag.ReadEmbedded(file, chunk.body, chunk.size, id3)) return;
    for (BSTR TagSet::*field : TagSetTextFields)
        if (!TagSet::isEmpty(id3.*field)) TagSet::CopyText(tags.*field, id3.*field);
    if (id3.Year != 0) tags.Year = id3.Year;
    if (id3.TrackNumber != 0) tags.TrackNumber = id3.TrackNumber;
    for (const NamedTag& named : id3.NamedTags) tags.AppendNamedTag(named);
    if (id3.Picture) tags.SetPicture(id3.Picture);
}

bool isId3Chunk(const Chunk& chunk) { return isId(chunk.id, "id3 ") || isId(chunk.id, "ID3 "); }

void readBext(platform::File& file, const Chunk& chunk, TagSet& tags)
{
    const std::vector<BYTE> bext = bodyOf(file, chunk, kBextReadBytes);
    const std::u16string description = textOf(bext, kBextDescriptionBytes);
    if (TagSet::isEmpty(tags.Comment) && !description.empty()) TagSet::SetText(tags.Comment, description);
    // Needs 324 bytes, since a short chunk gives a short buffer; only the year's four digits are
    // used, not the month and day.
    if (tags.Year != 0 || bext.size() < kBextDateAt + 4) return;
    LONG year = 0;
    // "2019" builds up as 2, 20, 201, 2019. Any other character returns before tags.Year is
    // touched, so a blank date leaves it at 0.
    for (std::size_t i = kBextDateAt; i < kBextDateAt + 4; ++i) {
        if (bext[i] < '0' || bext[i] > '9') return;
        year = year * 10 + (bext[i] - '0');
    }
    tags.Year = year;
}

}  // namespace

void ReadWaveChunkTags(const std::string& path, TagSet& tags)
{
    platform::File file;
    if (file.open(path, platform::OpenMode::Read, platform::ShareRead | platform::ShareWrite)) ReadWaveChunkTags(file, tags);
}

void ReadWaveChunkTags(platform::File& file, TagSet& tags)
{
    const platform::KeptPosition kept(file);
    BYTE form[kFormHeaderBytes];
    // The form's own size in bytes 4 to 7 is not consulted; the walk is bounded by the real file
    // size instead.
    if (!file.readAt(0, form, sizeof form) || !isId(form + 8, "WAVE")) return;
    if (!isId(form, "RIFF") && !isId(form, "RF64") && !isId(form, "BW64")) return;
    const std::vector<Chunk> chunks = chunksOf(file, false);
    for (const Chunk& chunk : chunks)
        if (isId3Chunk(chunk)) readId3Chunk(file, chunk, tags);
    for (const Chunk& chunk : chunks)
        if (isId(chunk.id, "bext")) readBext(file, chunk, tags);
}

void ReadAiffChunkTags(const std::string& path, TagSet& tags)
{
    platform::File file;
    if (file.open(path, platform::OpenMode::Read, platform::ShareRead | platform::ShareWrite)) ReadAiffChunkTags(file, tags);
}

void ReadAiffChunkTags(platform::File& file, TagSet& tags)
{
    const platform::KeptPosition kept(file);
    BYTE form[kFormHeaderBytes];
    if (!file.readAt(0, form, sizeof form) || !isId(form, "FORM")) return;
    if (!isId(form + 8, "AIFF") && !isId(form + 8, "AIFC")) return;
    // AIFF stores its chunk sizes big-endian, RIFF little-endian.
    const std::vector<Chunk> chunks = chunksOf(file, true);
    for (const Chunk& chunk : chunks) {
        BSTR TagSet::*field = isId(chunk.id, "NAME")   ? &TagSet::Title
                              : isId(chunk.id, "AUTH") ? &TagSet::Artist
                              : isId(chunk.id, "(c) ") ? &TagSet::Copyright
                              : isId(chunk.id, "ANNO") ? &TagSet::Comment
                                                       : nullptr;
        if (!field) continue;
        const std::u16string text = textOf(bodyOf(file, chunk, kMaxTextBytes));
        // Repeated ANNO chunks add up, while for the other fields the last chunk with text wins
        // and an empty one does not erase an earlier value.
        if (field == &TagSet::Comment)
            TagSet::AppendValue(tags.*field, text);
        else if (!text.empty())
            TagSet::SetText(tags.*field, text);
    }
    for (const Chunk& chunk : chunks)
        if (isId3Chunk(chunk)) readId3Chunk(file, chunk, tags);
}

}  // namespace orvi::tags
