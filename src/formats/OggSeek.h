// Where to resume decoding an Ogg Vorbis file after a seek, so that the position is exact.
//
// The converter is reset before it gets the bytes from Offset: it keeps the three header
// packets, drops a packet continued from the previous page and delivers nothing for the first
// complete packet. Sample is the index (counted from the first sample of the whole decoded
// file) of the first sample it delivers from there.
#pragma once
#include <orvi/Types.h>

#include "formats/OggVorbisInfo.h"
#include "platform/File.h"

namespace orvi::formats {

struct OggSeekPlace {
    ULONGLONG Offset = 0;  // file offset of the page to resume decoding at
    ULONGLONG Sample = 0;  // the first sample that the reset converter delivers from there
};

// Bisection over the pages of the first logical stream by granule position, with bounded reads
// through file.readAt (the file pointer does not move; at most kMaxOggSeekReads reads).
// Sample <= targetSample, and the gap is at most about one page of audio (two near the end of
// the stream, where the last page must follow a page with a granule position to be trimmed).
// headerBytes: where the audio pages begin (COggVorbisInfo::HeaderBytes). Returns
// {headerBytes, 0} for target 0 and whenever the file gives no usable granule position.
OggSeekPlace FindOggSeekPlace(platform::File& file, ULONGLONG fileSize, ULONGLONG headerBytes,
                              ULONGLONG targetSample, const COggVorbisInfo& info);
OggSeekPlace FindOggSeekPlace(platform::File& file, ULONGLONG fileSize, ULONGLONG headerBytes,
                              ULONGLONG targetSample, const OggVorbisPacking& packing);

constexpr int kMaxOggSeekReads = 64;

}  // namespace orvi::formats
