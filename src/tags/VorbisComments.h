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

// Reads the comments of one block. A key met again within the block adds its value to the
// field, joined with "; " (two ARTIST comments give "One; Two"); the first comment of a key
// replaces what the field held before. In Ogg comments, the first METADATA_BLOCK_PICTURE
// that holds a front cover whose image decodes becomes the picture; other pictures stay named
// tags, so that a rewrite keeps them.
class VorbisCommentReader {
public:
    explicit VorbisCommentReader(TagSet& tags) : tags_(tags) {}
    bool ApplyFlac(std::string_view name, std::string_view value);  // as ApplyFlacComment
    void ApplyOgg(std::string_view comment);                         // as ApplyOggComment

private:
    bool applyKnown(std::string_view name, std::string_view value);
    bool takeFrontCover(std::string_view base64);

    TagSet& tags_;
    std::vector<BSTR TagSet::*> seen_;
    bool coverTaken_ = false;
};

// The comments a TagSet gives, in the order each container writes them. Empty texts, a Year
// of 0 and a negative TrackNumber are left out; named tags follow the fixed fields. A field
// of names (title, artist, album, genre, composer, original artist) that holds several
// values gives one comment per value. The Ogg comments end with the picture, as a JPEG front
// cover in a METADATA_BLOCK_PICTURE comment.
std::vector<VorbisComment> FlacCommentsFrom(const TagSet& tags);
std::vector<VorbisComment> OggCommentsFrom(const TagSet& tags);
// The same for a file that holds these comments: when the TagSet's picture shows the image of
// the front cover that reading takes from them, that comment is kept as stored instead of
// being encoded anew.
std::vector<VorbisComment> OggCommentsFrom(const TagSet& tags, const std::vector<std::string_view>& stored);

}  // namespace orvi::tags
