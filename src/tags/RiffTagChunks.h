// The tag chunks of a WAVE form: "LIST" "INFO" texts, "DISP" title and bitmap, markers as
// "cue " with "LIST" "adtl" (labl, note, ltxt). Pure functions over chunk bytes; the RIFF
// handler walks the file and places the bytes.
#pragma once
#include <cstdint>
#include <vector>

#include <orvi/Types.h>

#include "platform/RiffChunkIo.h"
#include "tags/TagSet.h"

namespace orvi::tags {

// One top-level chunk of the form: its id and its data (a LIST's data starts with its type).
struct RiffChunkData {
    platform::FOURCC id = 0;
    std::vector<BYTE> data;
};

// The chunks that carry tags: LIST INFO, LIST adtl, "cue ", DISP, and the ID3 chunks other
// tools add ("id3 ", "ID3 "), which a tag rewrite replaces with the others.
bool IsRiffTagChunk(platform::FOURCC id, platform::FOURCC listType);
// The chunks the reader takes: the tag chunks and "CSET", which names the text's code page.
bool IsRiffTagReaderChunk(platform::FOURCC id, platform::FOURCC listType);

// Fills tags from the form's chunks (in file order; chunks the reader does not take are
// ignored) without clearing it first. Texts are in the code page a CSET chunk names, else in
// the ANSI code page. Marker positions in sample frames become milliseconds.
void ReadRiffTagChunks(const std::vector<RiffChunkData>& chunks, DWORD samplesPerSecond, TagSet& tags);

// The chunks that follow the data chunk, each padded to an even size, in this order: DISP
// title, DISP bitmap, LIST INFO (always, even empty), then "cue " and LIST adtl when there
// are markers. Texts go out in the ANSI code page.
std::vector<BYTE> RiffTagChunkBytes(const TagSet& tags, DWORD samplesPerSecond);

// The four-character chunk id of a named tag ("Keywords" -> "IKEY"; a four-character name
// is its own id), or 0 when the name cannot be stored.
platform::FOURCC RiffNamedTagChunkId(std::u16string_view name);

}  // namespace orvi::tags
