// APE tags (version 2, and version 1 read alike): Musepack's own tags, also found on MP3
// files. The tag sits at the end of the file, before any ID3 version 1 tag, behind a 32-byte
// footer ("APETAGEX"); its items are a key and a value, UTF-8 text (several values separated
// by zero bytes) or binary (the cover art: a file name, a zero byte, the image).
#pragma once
#include <string>

#include "platform/File.h"
#include "tags/TagSet.h"

namespace orvi::tags {

enum class ApeFields {
    Replace,  // the tag's fields replace those already read (Musepack: over its ID3v1 tag)
    FillIn,   // only empty fields are filled (MP3: the ID3 tags come first)
};

// Reads the file's APE tag into tags: the known keys set their fields (several values joined
// with "; "), other text items become named tags, the front cover the picture. Fields the tag
// does not have are left as they are. False when the file has no APE tag. The open file's
// position is kept.
bool ReadApeTag(platform::File& file, TagSet& tags, ApeFields how = ApeFields::Replace);
bool ReadApeTag(const std::string& path, TagSet& tags, ApeFields how = ApeFields::Replace);

bool HasApeTag(platform::File& file);  // the position is kept
bool HasApeTag(const std::string& path);

// Saves the tag set into the APE tag the file has: its text items become the tag set's (several
// values of a field of names are separate values) and the front cover its picture (kept as
// stored when it shows the same image, else JPEG; none without a picture, unless the old one
// could not be decoded); other binary items stay.
// A tag of the same size is written over the old one; otherwise the file is written anew and
// renamed over the original, so that it is whole at every moment and the audio bytes never
// change. Null tags: nothing changes. False when the file has no APE tag or the save failed
// (the file then is as it was).
// file: the file at path open for reading and writing, or closed (a save before replaced the
// file), when it is opened anew; it is closed when the save wrote the file anew.
bool RewriteApeTag(platform::File& file, const std::string& path, const TagSet* tags);
bool RewriteApeTag(const std::string& path, const TagSet* tags);

}  // namespace orvi::tags
