#include "tags/Id3FileTags.h"

#include "tags/Id3Tag.h"

namespace orvi::tags {

bool ReadMpegTags(const std::string& path, TagSet& tags)
{
    Id3Tag tag;
    return tag.ReadFile(path, tags, 2) || tag.ReadFile(path, tags, 1);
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
