#include "tags/Id3FileTags.h"

#include "tags/Id3Tag.h"

namespace orvi::tags {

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
    if (record.Genre < 144) fillEmptyText(tags.Genre, v1.Genre);  // 255 and the like: no genre
    if (tags.Year == 0) tags.Year = v1.Year;
    if (tags.TrackNumber == 0) tags.TrackNumber = v1.TrackNumber;
}

}  // namespace

bool ReadMpegTags(const std::string& path, TagSet& tags)
{
    Id3Tag tag;
    if (!tag.ReadFile(path, tags, 2)) return tag.ReadFile(path, tags, 1);
    Id3Tag version1;
    TagSet v1;
    if (version1.ReadFile(path, v1, 1)) fillFromVersion1(tags, v1, version1.Version1());
    return true;
}

bool ReadId3v2Tags(const std::string& path, TagSet& tags)
{
    Id3Tag tag;
    return tag.ReadFile(path, tags, 2);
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

bool AppendId3v1Tag(platform::File& file, TagSet& tags)
{
    Id3Tag tag;
    if (tag.FromTagSet(&tags, 1) == 0) return false;
    if (file.seek(0, platform::Origin::End) < 0) return false;
    return tag.Write(file, 1);
}

}  // namespace orvi::tags
