// Ogg Vorbis files: a describer for the file object (format tag 0x674F, length, comments) and
// the comment rewrite that copies a stream with a new comment header.
//
// The describer does not deliver audio: the file object reads the Ogg pages unchanged through
// its raw reader and the converter decodes them.
#pragma once
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <orvi/Media.h>

#include "platform/File.h"
#include "tags/TagSet.h"
#include "tags/VorbisComments.h"

namespace orvi::formats {

constexpr std::size_t kOggVorbisFormatBytes = 30;  // WAVEFORMATEX and a 12-byte extension

// What a seek needs of the first logical stream's headers. The first byte of an audio packet
// holds its type bit and mode number (at most 6 bits), so it alone gives the block size.
struct OggVorbisPacking {
    int Serial = 0;
    std::array<WORD, 256> BlockSizes{};  // by the packet's first byte; 0: not an audio packet
    bool usable() const { return BlockSizes[0] != 0; }  // mode 0 always exists in a valid setup
};

class COggVorbisInfo {
public:
    COggVorbisInfo() = default;
    virtual ~COggVorbisInfo();
    COggVorbisInfo(const COggVorbisInfo&) = delete;
    COggVorbisInfo& operator=(const COggVorbisInfo&) = delete;

    // 0; 3 when the file cannot be opened; 4 when it is not a readable Ogg Vorbis stream.
    // With tags, the file's comments are mapped into them.
    int Open(const std::string& path, tags::TagSet* tags);
    // The same on an open file or a block of memory, read from its start.
    int Open(platform::File& file, tags::TagSet* tags);
    // Writes the file again with the TagSet's comments (null tags: false, nothing written). True
    // when the file now carries the new comments; false leaves the original file untouched.
    static bool WriteComments(const std::string& path, tags::TagSet* tags);

    std::array<BYTE, kOggVorbisFormatBytes> Format{};  // WAVEFORMATEX (tag 0x674F) + 12-byte extension
    ULONGLONG TotalSamples = 0;  // per channel, every logical stream of the file
    DWORD SampleRate = 0;
    DWORD Channels = 0;
    DWORD ChannelMask = 0;
    double NominalBitrate = 0;  // kbit/s
    // Bytes from the start of the file to the first audio page: the pages that a decoder must
    // have seen before it can start anywhere else in the stream.
    ULONGLONG HeaderBytes = 0;
    OggVorbisPacking Packing;  // of the first logical stream

private:
    void BuildWaveFormat();
};

// Channel mask given to a Vorbis stream of this many channels (0 beyond 8).
DWORD OggVorbisChannelMask(DWORD channels);

// Copies the Ogg Vorbis stream of `in` (positioned at its start) to `out` with a comment header
// of these comments; the vendor string, identification and setup headers and audio packets
// are kept. 1 on success; -1 when the headers cannot be read (nothing written), when a write
// to `out` fails, or when the input holds further logical streams that would be lost.
int RewriteOggComments(std::FILE* in, std::FILE* out, const std::vector<tags::VorbisComment>& comments);

}  // namespace orvi::formats
