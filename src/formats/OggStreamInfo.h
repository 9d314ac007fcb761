// Ogg files whose first logical stream is Opus, FLAC or Speex: the headers give the layout and
// the Vorbis comments, the granule position of the stream's last page its length. Like Ogg
// Vorbis, the file's pages go unchanged to the converter, which decodes them.
#pragma once
#include <array>
#include <optional>
#include <string>

#include <orvi/Media.h>

#include "formats/OggSeek.h"
#include "platform/File.h"
#include "tags/TagSet.h"

namespace orvi::formats {

enum class OggStreamCodec { Opus, Flac, Speex };

// The codec of an identification header of those codecs; none for any other packet.
std::optional<OggStreamCodec> OggStreamCodecOf(const BYTE* packet, std::size_t size);

class COggStreamInfo {
public:
    // 0; 3 when the file cannot be opened; 4 when its first logical stream is not one of these
    // codecs or its headers are damaged. With tags, the comments are mapped into them.
    int Open(const std::string& path, tags::TagSet* tags);
    // The same on an open file or a block of memory.
    int Open(platform::File& file, tags::TagSet* tags);

    OggStreamCodec Codec = OggStreamCodec::Opus;
    std::array<BYTE, sizeof(WAVEFORMATEX)> Format{};  // the Ogg tag of the codec, cbSize 0
    ULONGLONG TotalSamples = 0;  // per channel, at the decoded rate
    DWORD SampleRate = 0;        // decoded: 48000 for Opus
    WORD Channels = 0;
    WORD BitsPerSample = 16;
    // The granule position of the first sample: Opus counts its pre-skip; a Speex stream
    // whose first page holds more samples than its granule position says starts below 0
    // (the encoder's delay, which the decoder delivers).
    LONGLONG FirstGranule = 0;
    // Samples the converter's decoder drops wherever it starts: libavcodec's Opus decoder
    // drops the pre-skip after every reset too, not only at the start of the stream.
    LONGLONG DroppedAtStart = 0;
    int Serial = 0;
    // Bytes from the start of the file to the first audio page.
    ULONGLONG HeaderBytes = 0;
};

// Content probe: whether the file is an Ogg file whose first page begins an Opus, FLAC or
// Speex stream.
// The source's position is kept.
bool ProbeOggStream(platform::File& source);

// Where to resume decoding such a stream for the target sample: the start of a page whose
// first packet begins on it, found by bisection over granule positions with bounded reads.
// Sample is the first sample the reset converter delivers from there (<= target).
OggSeekPlace FindOggStreamSeekPlace(platform::File& file, ULONGLONG fileSize, const COggStreamInfo& info,
                                    ULONGLONG targetSample);

}  // namespace orvi::formats
