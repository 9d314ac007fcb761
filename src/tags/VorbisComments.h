// Vorbis comments ("NAME=value" strings) of FLAC and Ogg Vorbis files, mapped to and from a
// TagSet. Vorbis comments are UTF-8 by definition, whatever the ANSI code page.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tags/TagSet.h"

namespace orvi::tags {

// One comment to write: name and value, UTF-8.
using VorbisComment = std::pair<std::string, std::string>;

// FLAC reading: the comment's name (without "=") is compared whole with the known keys,
// ignoring case; the first match sets its field from the value. False when no key matches
// (the comment is then ignored).
bool ApplyFlacComment(TagSet& tags, std::string_view name, std::string_view value);

// Ogg reading: a whole "name=value" comment string. A known key sets its field; any other
// comment is appended as a named tag (name before the first "=", value after it).
void ApplyOggComment(TagSet& tags, std::string_view comment);

// The comments a TagSet gives, in the order each container writes them. Empty texts, a Year
// of 0 and a negative TrackNumber are left out; named tags follow the fixed fields.
std::vector<VorbisComment> FlacCommentsFrom(const TagSet& tags);
std::vector<VorbisComment> OggCommentsFrom(const TagSet& tags);

}  // namespace orvi::tags
