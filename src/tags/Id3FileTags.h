// ID3 tags of MPEG audio, AAC and Musepack streams as the open, create and close paths use them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/File.h"
#include "tags/TagSet.h"

namespace orvi::tags {

// Where a search found an ID3 tag (or a pattern): offset counted from where the search began.
struct TagLocation {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool found = false;
};

// The ID3 version 1 tag: "TAG" exactly 128 bytes before the end, with none after it. The
// version 2 tag: "ID3" at the very start (size: its header's size field, 0 when the header
// is unusable). They move the file's position.
bool LocateId3v1Tag(platform::File& file, TagLocation& location);
bool LocateId3v2Tag(platform::File& file, TagLocation& location);

// At open of MPEG audio: the ID3 version 2 tag, with the fields it lacks taken from a version 1
// tag when the file has both; the version 1 tag alone when there is no version 2 tag. Fills
// only the fields the tags carry. True when a tag was read. The open file's position is kept.
bool ReadMpegTags(platform::File& file, TagSet& tags);
bool ReadMpegTags(const std::string& path, TagSet& tags);

// The ID3 version 2 tag at the start of a file of another format (FLAC written by some
// rippers). True when one was read.
bool ReadId3v2Tags(platform::File& file, TagSet& tags);
bool ReadId3v2Tags(const std::string& path, TagSet& tags);

// At open of Musepack: the ID3 version 1 tag only. True when one was read.
bool ReadId3v1Tags(platform::File& file, TagSet& tags);
bool ReadId3v1Tags(const std::string& path, TagSet& tags);

// At creation of MPEG audio: writes an ID3 version 2.3 tag at the file's current position
// (the start of the new file) and returns the bytes written, 0 when none could be written.
// A TrackNumber of 0 becomes 1 in tags.
std::uint64_t WriteId3v2Tag(platform::File& file, TagSet& tags);

// At close of AAC and Musepack streams: appends an ID3 version 1 tag at the end of the
// file when tags have something to write. True when a tag was written.
bool AppendId3v1Tag(platform::File& file, TagSet& tags);
// The same, true also when the tags have nothing for a tag: false only for a failed write.
bool AppendId3v1TagIfAny(platform::File& file, TagSet& tags);

// The tag editor's save of MPEG audio, AAC and Musepack files: a version 1 tag the file has is
// overwritten (or, with nothing to write, removed); the version 2 tag is written over the old
// one's space when it fits, padded so that no old byte stays, and otherwise the file is
// written anew with 1 KiB of padding and renamed over the original. A file with only a
// version 1 tag gets no version 2 tag; without tags an existing version 2 tag stays. A file
// with neither tag gets what `untagged` says: a version 2 tag in front (MPEG audio), a
// version 1 tag at the end (AAC and Musepack streams, as their writer leaves them) or none
// (a file whose tags are in an APE tag). The
// audio bytes never change and the file is whole at every moment. False when the file could
// not be read or the save failed (the file then is as it was).
enum class UntaggedFile { PrependVersion2, AppendVersion1, Leave };
// file: the file at path, open for reading and writing; it is closed when the save wrote the
// file anew. The path form opens it.
bool RewriteId3Tags(platform::File& file, const std::string& path, TagSet* tags,
                    UntaggedFile untagged = UntaggedFile::PrependVersion2);
bool RewriteId3Tags(const std::string& path, TagSet* tags, UntaggedFile untagged = UntaggedFile::PrependVersion2);

}  // namespace orvi::tags
