// ID3 tags of MPEG audio, AAC and Musepack streams as the open, create and close paths use them.
#pragma once
#include <cstdint>
#include <string>

#include "platform/File.h"
#include "tags/TagSet.h"

namespace orvi::tags {

// At open of MPEG audio: the ID3 version 2 tag, or the version 1 tag when there is none.
// Fills only the fields the tag carries. True when a tag was read.
bool ReadMpegTags(const std::string& path, TagSet& tags);

// The ID3 version 2 tag at the start of a file of another format (FLAC written by some
// rippers). True when one was read.
bool ReadId3v2Tags(const std::string& path, TagSet& tags);

// At open of Musepack: the ID3 version 1 tag only. True when one was read.
bool ReadId3v1Tags(const std::string& path, TagSet& tags);

// At creation of MPEG audio: writes an ID3 version 2.3 tag at the file's current position
// (the start of the new file) and returns the bytes written, 0 when none could be written.
// A TrackNumber of 0 becomes 1 in tags.
std::uint64_t WriteId3v2Tag(platform::File& file, TagSet& tags);

// At close of AAC and Musepack streams: appends an ID3 version 1 tag at the end of the
// file when tags have something to write. True when a tag was written.
bool AppendId3v1Tag(platform::File& file, TagSet& tags);

}  // namespace orvi::tags
