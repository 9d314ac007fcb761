// Tags that other tools keep in chunks of WAVE and AIFF files, read at open: an ID3 version 2
// tag in an "id3 " or "ID3 " chunk (both containers), AIFF's NAME, AUTH, "(c) " and ANNO text
// chunks, and the description and origination date of a WAVE "bext" chunk.
#pragma once
#include <string>

#include "platform/File.h"
#include "tags/TagSet.h"

namespace orvi::tags {

// WAVE (RIFF, RF64, BW64): the ID3 tag's fields over what the RIFF tag chunks gave (a tag
// rewrite replaces the ID3 chunk with them), then the bext description and origination
// date as Comment and Year where nothing else gave them. The open file's position is kept.
void ReadWaveChunkTags(platform::File& file, TagSet& tags);
void ReadWaveChunkTags(const std::string& path, TagSet& tags);

// AIFF and AIFC: NAME (title), AUTH (artist), "(c) " (copyright) and ANNO (comment, several
// joined), then the ID3 tag's fields over them (its text is not limited to 8 bits).
void ReadAiffChunkTags(platform::File& file, TagSet& tags);
void ReadAiffChunkTags(const std::string& path, TagSet& tags);

}  // namespace orvi::tags
