#include "tags/Id3FileTags.h"

#include <algorithm>
#include <cstring>

#include "platform/FileReplacement.h"
#include "tags/Id3Tag.h"
#include "tags/Id3v2Header.h"

namespace orvi::tags {
namespace {

constexpr std::uint64_t kId3v1Bytes = 128;
constexpr std::uint64_t kId3v2HeaderBytes = 10;
constexpr std::uint8_t kId3v2FooterFlag = 0x10;
constexpr std::uint64_t kRewritePadding = 1024;
constexpr std::uint64_t kLargestId3v2Size = 0x0FFFFFFF;  // what a synchsafe size holds

struct FileTags {
    std::uint64_t fileSize = 0;
    bool hasVersion1 = false;
    bool hasVersion2 = false;
    std::uint64_t version2End = 0;  // the bytes before the audio: the tag, and anything before it
};

bool locateVersion1(platform::File& file, std::int64_t fileSize, TagLocation& location);

bool locateTags(platform::File& file, FileTags& found)
{
    const std::int64_t size = file.size();
    if (size < 0) return false;
    found.fileSize = static_cast<std::uint64_t>(size);
    TagLocation v1;
    locateVersion1(file, size, v1);
    found.hasVersion1 = v1.found && found.fileSize >= kId3v1Bytes;
    // Only a tag at the very start leads the audio, and only one whose header states a size.
    Id3v2Header header;
    if (file.seek(0) == 0 && ReadId3v2Header(file, header)) {
        const std::uint64_t footer = header.version == 3 && (header.flags & kId3v2FooterFlag) ? 10 : 0;
        found.version2End = kId3v2HeaderBytes + header.size + footer;
        found.hasVersion2 = found.version2End <= found.fileSize - (found.hasVersion1 ? kId3v1Bytes : 0);
    }
    return true;
}

// The tag grown with zero padding to total bytes; the header's size covers the padding.
void padTag(std::vector<std::uint8_t>& tag, std::uint64_t total)
{
    tag.resize(static_cast<std::size_t>(total), 0);
    const std::uint64_t size = total - kId3v2HeaderBytes;
    // Bytes 6 to 9 hold the size without the ten-byte header, seven bits in each. A total of 3024
    // gives 3014, stored as 0, 0, 23, 70.
    for (int i = 0; i < 4; ++i) tag[6 + i] = static_cast<std::uint8_t>((size >> (7 * (3 - i))) & 0x7F);
}

bool writeAll(platform::File& file, const std::vector<std::uint8_t>& bytes)
{
    return file.write(bytes.data(), static_cast<std::int64_t>(bytes.size())) == static_cast<std::int64_t>(bytes.size());
}

bool writeAt(platform::File& file, std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    return file.seek(static_cast<std::int64_t>(offset)) == static_cast<std::int64_t>(offset) && writeAll(file, bytes);
}

bool cutEnd(platform::File& file, std::uint64_t fileSize, std::uint64_t bytes)
{
    return file.truncate(static_cast<std::int64_t>(fileSize - bytes));
}

// A new file in place of source at path: the new version 2 tag, the audio as it was, then the
// version 1 block (the new one, or none). Source is closed once the copy is whole.
bool writeAnew(platform::File& source, const std::string& path, const std::vector<std::uint8_t>& tag,
               std::uint64_t audioStart, std::uint64_t audioEnd, const std::vector<std::uint8_t>& version1)
{
    platform::FileReplacement replacement(path);
    if (!replacement.begin()) return false;
    platform::File& out = replacement.file();
    if (!writeAll(out, tag) ||
        !platform::copyBytes(source, static_cast<std::int64_t>(audioStart),
                             static_cast<std::int64_t>(audioEnd - audioStart), out) ||
        !writeAll(out, version1))
        return false;
    source.close();  // Windows renames nothing over a file that is still open
    return replacement.commit();
}

}  // namespace

namespace {

// The version 1 tag of a file of fileSize bytes, read in one piece from its end.
bool locateVersion1(platform::File& file, std::int64_t fileSize, TagLocation& location)
{
    location = TagLocation{};
    if (fileSize < static_cast<std::int64_t>(kId3v1Bytes)) return false;
    std::uint8_t tail[kId3v1Bytes];
    if (!file.readAt(fileSize - static_cast<std::int64_t>(kId3v1Bytes), tail, sizeof tail)) return false;
    const auto letters = [&](std::size_t at) { return std::memcmp(tail + at, "TAG", 3) == 0; };
    if (!letters(0)) return false;
    // The letters again further on (where four bytes remain) mean the first were no tag.
    for (std::size_t at = 1; at + 4 <= sizeof tail; ++at)
        if (letters(at)) return false;
    location.found = true;
    location.size = kId3v1Bytes;
    return true;
}

}  // namespace

bool LocateId3v1Tag(platform::File& file, TagLocation& location)
{
    const std::int64_t size = file.size();
    const bool found = locateVersion1(file, size, location);
    if (size >= static_cast<std::int64_t>(kId3v1Bytes)) file.seek(size);
    return found;
}

// Only a tag at the very start leads the audio: the letters elsewhere (a tag appended after
// the audio, or bytes inside it) are no such tag.
bool LocateId3v2Tag(platform::File& file, TagLocation& location)
{
    location = TagLocation{};
    std::uint8_t letters[3];
    if (file.seek(0) < 0 || file.read(letters, sizeof letters) != sizeof letters || std::memcmp(letters, "ID3", 3) != 0)
        return false;
    location.found = true;
    Id3v2Header header;
    if (file.seek(0) >= 0 && ReadId3v2Header(file, header)) location.size = header.size;
    return true;
}

namespace {

void fillEmptyText(BSTR& field, BSTR from)
{
    if (TagSet::isEmpty(field) && !TagSet::isEmpty(from)) TagSet::CopyText(field, from);
}

// The fields that the version 2 tag left empty, from the version 1 tag.
void fillFromVersion1(TagSet& tags, const TagSet& v1, const Id3v1Record& record)
{
    fillEmptyText(tags.Title, v1.Title);
    fillEmptyText(tags.Artist, v1.Artist);
    fillEmptyText(tags.Album, v1.Album);
    fillEmptyText(tags.Comment, v1.Comment);
    // Id3Tag turns such numbers into the text "Other", which would pass for a real genre here.
    if (record.Genre < 144) fillEmptyText(tags.Genre, v1.Genre);  // 255 and the like: no genre
    if (tags.Year == 0) tags.Year = v1.Year;
    if (tags.TrackNumber == 0) tags.TrackNumber = v1.TrackNumber;
}

}  // namespace

bool ReadMpegTags(platform::File& file, TagSet& tags)
{
    Id3Tag tag;
    if (!tag.ReadFile(file, tags, 2)) return tag.ReadFile(file, tags, 1);
    Id3Tag version1;
    TagSet v1;
    if (version1.ReadFile(file, v1, 1)) fillFromVersion1(tags, v1, version1.Version1());
    return true;
}

bool ReadMpegTags(const std::string& path, TagSet& tags)
{
    platform::File file;
    return file.open(path, platform::OpenMode::Read, platform::ShareRead | platform::ShareWrite) &&
           ReadMpegTags(file, tags);
}

bool ReadId3v2Tags(platform::File& file, TagSet& tags)
{
    Id3Tag tag;
    return tag.ReadFile(file, tags, 2);
}

bool ReadId3v2Tags(const std::string& path, TagSet& tags)
{
    Id3Tag tag;
    return tag.ReadFile(path, tags, 2);
}

bool ReadId3v1Tags(platform::File& file, TagSet& tags)
{
    Id3Tag tag;
    return tag.ReadFile(file, tags, 1);
}

bool ReadId3v1Tags(const std::string& path, TagSet& tags)
{
    Id3Tag tag;
    return tag.ReadFile(path, tags, 1);
}

std::uint64_t WriteId3v2Tag(platform::File& file, TagSet& tags)
{
    Id3Tag tag;
    const std::uint64_t size = tag.FromTagSet(&tags, 2);
    if (size == 0 || !tag.Write(file, 2)) return 0;
    return size;
}

bool RewriteId3Tags(const std::string& path, TagSet* tags, UntaggedFile untagged)
{
    platform::File file;
    return file.open(path, platform::OpenMode::ReadWrite, platform::ShareRead | platform::ShareWrite) &&
           RewriteId3Tags(file, path, tags, untagged);
}

bool RewriteId3Tags(platform::File& file, const std::string& path, TagSet* tags, UntaggedFile untagged)
{
    FileTags found;
    if (!file.isOpen() || !locateTags(file, found)) return false;
    if ((!tags || untagged == UntaggedFile::Leave) && !found.hasVersion1 && !found.hasVersion2) return true;
    if (!found.hasVersion1 && !found.hasVersion2 && untagged == UntaggedFile::AppendVersion1) {
        Id3Tag tag;
        return tag.FromTagSet(tags, 1) == 0 || writeAt(file, found.fileSize, tag.Bytes(1));
    }

    Id3Tag tag;
    std::vector<std::uint8_t> version1;
    if (found.hasVersion1 && tag.FromTagSet(tags, 1) != 0) version1 = tag.Bytes(1);
    const std::uint64_t audioEnd = found.fileSize - (found.hasVersion1 ? kId3v1Bytes : 0);
    const std::uint64_t size = found.hasVersion1 && !found.hasVersion2 ? 0 : tag.FromTagSet(tags, 2);
    const bool version2Written = size > 0 && size <= kLargestId3v2Size;

    const bool fits = size <= found.version2End && found.version2End - kId3v2HeaderBytes <= kLargestId3v2Size;
    if (version2Written && !fits) {
        const std::uint64_t padded = std::min(size + kRewritePadding, kLargestId3v2Size);
        std::vector<std::uint8_t> bytes = tag.Bytes(2, static_cast<std::size_t>(padded));
        padTag(bytes, padded);
        if (!found.hasVersion1) version1.clear();
        return writeAnew(file, path, bytes, found.version2End, audioEnd, version1);
    }
    if (found.hasVersion1) {
        if (version1.empty() ? !cutEnd(file, found.fileSize, kId3v1Bytes) : !writeAt(file, audioEnd, version1)) return false;
    }
    if (!version2Written) return true;
    std::vector<std::uint8_t> bytes = tag.Bytes(2, static_cast<std::size_t>(found.version2End));
    padTag(bytes, found.version2End);
    return writeAt(file, 0, bytes);
}

bool AppendId3v1Tag(platform::File& file, TagSet& tags)
{
    Id3Tag tag;
    if (tag.FromTagSet(&tags, 1) == 0) return false;
    // The file may stand at some other position, and a version 1 tag belongs in the last 128
    // bytes.
    if (file.seek(0, platform::Origin::End) < 0) return false;
    return tag.Write(file, 1);
}

bool AppendId3v1TagIfAny(platform::File& file, TagSet& tags)
{
    Id3Tag tag;
    // FromTagSet serves only as the test here; AppendId3v1Tag builds the tag again.
    return tag.FromTagSet(&tags, 1) == 0 || AppendId3v1Tag(file, tags);
}

}  // namespace orvi::tags
