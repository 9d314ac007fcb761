/*
 * Parses the headers of an Ogg file's first logical stream and finds seek positions in it. Open
 * feeds pages from a PageReader into a StreamState until the codec's header packets are complete,
 * then derives the first sample's granule position, the length and the wave format from them.
 * FindOggStreamSeekPlace depends on the fields a successful Open leaves, above all Serial,
 * HeaderBytes and the two granule offsets. Each scan builds its own PageReader over a limited byte
 * range, so scans share no state.
 */
#include "formats/OggStreamInfo.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "formats/XiphLibrary.h"
#include "tags/VorbisComments.h"

namespace orvi::formats {

namespace {

constexpr long kReadBytes = 1 << 16;
// The largest page Ogg allows: a 27-byte header, 255 lacing values and 255 segments of 255 bytes,
// 27 + 255 + 65025 = 65307.
constexpr ULONGLONG kMaxPageBytes = 65307;
// Headers read before giving up: room for comments with cover art, and memory stays bounded.
constexpr ULONGLONG kMaxHeaderBytes = 32u << 20;
// Limits both the count a header claims and the packets Open gathers. A capped claim gives 65 or
// 66 wanted packets, which is over Open's limit, so an absurd count ends as a format error.
constexpr std::size_t kMaxHeaderPackets = 64;
constexpr ULONGLONG kOpusRate = 48000;
constexpr std::size_t kFlacStreamInfoAt = 17;  // mapping header 9, "fLaC" 4, block header 4
constexpr std::uint32_t kMaxComments = 1u << 16;

bool startsWith(const BYTE* packet, std::size_t size, std::string_view magic)
{
    return size >= magic.size() && std::memcmp(packet, magic.data(), magic.size()) == 0;
}

// The pages of a byte range of the file, each with its offset; bytes that are not a page are
// skipped.
class PageReader {
public:
    // Both counters start at the same offset; fed_ then runs ahead of position_ by the bytes still
    // buffered in the sync layer.
    PageReader(platform::File& file, ULONGLONG from, ULONGLONG to) : file_(file), position_(from), fed_(from), to_(to)
    {
        xiph().ogg_sync_init(&sync_);
    }
    ~PageReader() { xiph().ogg_sync_clear(&sync_); }
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    // The page points into the sync layer's buffer, so it must be used before the next call. False
    // means the range is used up or a read failed; callers get no distinction. A page cut off by
    // the end of the range is not returned.
    bool next(ogg_page& page, ULONGLONG& offset)
    {
        for (;;) {
            // A positive result is the length of a whole page, a negative one the number of bytes
            // skipped, and zero asks for more input. Adding both lengths and skips keeps position_
            // equal to the true file offset.
            const long got = xiph().ogg_sync_pageseek(&sync_, &page);
            if (got > 0) {
                offset = position_;
                position_ += static_cast<ULONGLONG>(got);
                return true;
            }
            if (got < 0) {
                position_ += static_cast<ULONGLONG>(-got);
                continue;
            }
            if (fed_ >= to_) return false;
            const auto n = static_cast<long>(std::min<ULONGLONG>(kReadBytes, to_ - fed_));
            char* room = xiph().ogg_sync_buffer(&sync_, n);
            if (!room || !file_.readAt(static_cast<std::int64_t>(fed_), room, n) || xiph().ogg_sync_wrote(&sync_, n) != 0)
                return false;
            fed_ += static_cast<ULONGLONG>(n);
        }
    }

private:
    platform::File& file_;
    ogg_sync_state sync_{};
    ULONGLONG position_;  // file offset of the next byte the sync layer gives
    ULONGLONG fed_;
    ULONGLONG to_;
};

// Owns the library's stream buffers. Copying is disabled because two copies would free the same
// memory.
class StreamState {
public:
    explicit StreamState(int serial) { xiph().ogg_stream_init(&state_, serial); }
    ~StreamState() { xiph().ogg_stream_clear(&state_); }
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;
    ogg_stream_state* get() { return &state_; }

private:
    ogg_stream_state state_{};
};

// Header packets including the identification header (FLAC: 0 when not counted).
std::size_t headerPackets(OggStreamCodec codec, const std::vector<BYTE>& first)
{
    // Reads fixed offsets, so the packet must have passed the size checks of OggStreamCodecOf.
    // FLAC stores the number of packets after the first: 2 gives 3 here, while a stored 0 means
    // unknown and makes Open look for the first audio frame instead.
    switch (codec) {
    case OggStreamCodec::Opus: return 2;
    case OggStreamCodec::Speex: return 2 + std::min<std::size_t>(ReadLe32(&first[68]), kMaxHeaderPackets);
    case OggStreamCodec::Flac: {
        const std::size_t blocks = ReadBe16(&first[7]);
        return blocks == 0 ? 0 : 1 + std::min(blocks, kMaxHeaderPackets);
    }
    }
    return 0;
}

// A FLAC frame starts with a 14-bit sync code and a zero bit. The mask ignores the last bit, the
// blocking strategy, so both FF F8 and FF F9 match.
bool isFlacFrame(const ogg_packet& p) { return p.bytes >= 2 && p.packet[0] == 0xFF && (p.packet[1] & 0xFE) == 0xF8; }

// A Vorbis comment block (vendor, count, comments) into tags; damaged lengths end it.
void readComments(const BYTE* at, std::size_t size, tags::TagSet& tags)
{
    const BYTE* end = at + size;
    const auto take32 = [&](std::uint32_t& value) {
        if (end - at < 4) return false;
        value = ReadLe32(at);
        at += 4;
        return true;
    };
    std::uint32_t vendor = 0, count = 0;
    // Lengths are compared with the bytes left rather than added to the pointer first, so a huge
    // length cannot carry it past the end. Comments applied before a damaged one stay in the tags.
    if (!take32(vendor) || vendor > static_cast<std::size_t>(end - at)) return;
    at += vendor;
    if (!take32(count)) return;
    tags::VorbisCommentReader reader(tags);
    for (std::uint32_t i = 0; i < count && i < kMaxComments; ++i) {
        std::uint32_t length = 0;
        if (!take32(length) || length > static_cast<std::size_t>(end - at)) return;
        reader.ApplyOgg(std::string_view(reinterpret_cast<const char*>(at), length));
        at += length;
    }
}

void readCommentsOf(OggStreamCodec codec, const std::vector<std::vector<BYTE>>& headers, tags::TagSet& tags)
{
    // Starts at 1 because packet 0 is the identification header. The first matching packet ends
    // the search.
    for (std::size_t i = 1; i < headers.size(); ++i) {
        const std::vector<BYTE>& h = headers[i];
        if (codec == OggStreamCodec::Opus && startsWith(h.data(), h.size(), "OpusTags"))
            return readComments(h.data() + 8, h.size() - 8, tags);
        // The second Speex packet is the bare comment block, with no magic in front to test or
        // skip.
        if (codec == OggStreamCodec::Speex) return readComments(h.data(), h.size(), tags);
        constexpr BYTE kFlacCommentBlock = 4;
        // The top bit of a FLAC block header marks the last metadata block and is masked off; the
        // four header bytes are then skipped.
        if (codec == OggStreamCodec::Flac && h.size() >= 4 && (h[0] & 0x7F) == kFlacCommentBlock)
            return readComments(h.data() + 4, h.size() - 4, tags);
    }
}

WORD formatTagOf(OggStreamCodec codec)
{
    switch (codec) {
    case OggStreamCodec::Opus: return WAVE_FORMAT_OGG_OPUS;
    case OggStreamCodec::Flac: return WAVE_FORMAT_OGG_FLAC;
    case OggStreamCodec::Speex: return WAVE_FORMAT_OGG_SPEEX;
    }
    return 0;
}

// Channels, rate and sample size from the identification header. False when it says none.
bool readIdentification(COggStreamInfo& info, const std::vector<BYTE>& first)
{
    switch (info.Codec) {
    case OggStreamCodec::Opus:
        info.Channels = first[9];
        info.FirstGranule = ReadLe16(&first[10]);
        info.DroppedAtStart = info.FirstGranule;
        info.SampleRate = kOpusRate;
        break;
    case OggStreamCodec::Flac: {
        const BYTE* streamInfo = &first[kFlacStreamInfoAt];
        // The rate takes 20 bits, channels less one 3 bits and sample size less one 5 bits. Bytes
        // 0A C4 42 F0 give 0xAC44 = 44100 Hz, 1 + 1 = 2 channels and 15 + 1 = 16 bits.
        info.SampleRate = static_cast<DWORD>(streamInfo[10]) << 12 | streamInfo[11] << 4 | streamInfo[12] >> 4;
        info.Channels = static_cast<WORD>(((streamInfo[12] >> 1) & 7) + 1);
        info.BitsPerSample = static_cast<WORD>(((streamInfo[12] & 1) << 4 | streamInfo[13] >> 4) + 1);
        break;
    }
    case OggStreamCodec::Speex:
        info.SampleRate = ReadLe32(&first[36]);
        // Capped before the cast, since 65538 would otherwise wrap to 2 channels.
        info.Channels = static_cast<WORD>(std::min<DWORD>(ReadLe32(&first[48]), 0xFFFF));
        break;
    }
    return info.Channels > 0 && info.SampleRate > 0 && info.SampleRate <= 768000;
}

// The granule position of the stream's last page that has one; -1 when none.
ogg_int64_t lastGranule(platform::File& file, ULONGLONG fileSize, ULONGLONG from, int serial)
{
    // Searches backwards window by window, so usually the tail of the file is enough. Within a
    // window pages come in file order, and the last match wins.
    ULONGLONG windowEnd = fileSize;
    for (ULONGLONG start = fileSize; start > from;) {
        start = start - from > static_cast<ULONGLONG>(kReadBytes) ? start - kReadBytes : from;
        PageReader reader(file, start, windowEnd);
        ogg_page page;
        ULONGLONG offset = 0;
        ogg_int64_t found = -1;
        while (reader.next(page, offset))
            if (xiph().ogg_page_serialno(&page) == serial && xiph().ogg_page_granulepos(&page) >= 0)
                found = xiph().ogg_page_granulepos(&page);
        if (found >= 0) return found;
        // The next window overlaps this one by a full page length, so that a page straddling the
        // border is seen whole. With fileSize 200000 and from 1000, the windows are 134464 to
        // 200000, then 68928 to 199771.
        windowEnd = std::min(fileSize, start + kMaxPageBytes);
    }
    return -1;
}

// The first audio page's granule position less the samples of the packets it completes.
LONGLONG speexFirstGranule(platform::File& file, ULONGLONG fileSize, const COggStreamInfo& info,
                           const std::vector<BYTE>& identification)
{
    // Frame size times frames per packet. Both are limited, and a frame count of 0 is taken as 1.
    const LONGLONG perPacket = static_cast<LONGLONG>(std::min<DWORD>(ReadLe32(&identification[56]), 1u << 16)) *
                               std::clamp<DWORD>(ReadLe32(&identification[64]), 1, 64);
    PageReader reader(file, info.HeaderBytes, std::min(fileSize, info.HeaderBytes + 2 * kMaxPageBytes));
    ogg_page page;
    ULONGLONG offset = 0;
    while (reader.next(page, offset)) {
        if (xiph().ogg_page_serialno(&page) != info.Serial || xiph().ogg_page_granulepos(&page) < 0) continue;
        LONGLONG packets = 0;
        // A lacing value below 255 ends a packet: 255, 40, 60 are two packets. At 160 samples
        // each, a page position of 200 gives 200 - 320 = -120 for the first sample.
        for (int i = 0; i < page.header[26]; ++i) packets += page.header[27 + i] < 255;
        return xiph().ogg_page_granulepos(&page) - packets * perPacket;
    }
    return 0;
}

}  // namespace

// The minimum sizes cover the fixed offsets that headerPackets, readIdentification and
// speexFirstGranule read without further checks.
std::optional<OggStreamCodec> OggStreamCodecOf(const BYTE* packet, std::size_t size)
{
    if (startsWith(packet, size, "OpusHead") && size >= 19) return OggStreamCodec::Opus;
    // The literal is split because the F of FLAC would otherwise be read as part of the hex
    // escape.
    if (startsWith(packet, size, "\x7F" "FLAC") && size >= kFlacStreamInfoAt + 34) return OggStreamCodec::Flac;
    if (startsWith(packet, size, "Speex   ") && size >= 80) return OggStreamCodec::Speex;
    return std::nullopt;
}

int COggStreamInfo::Open(const std::string& path, tags::TagSet* tags)
{
    platform::File file;
    file.open(path, platform::OpenMode::Read, platform::ShareRead | platform::ShareWrite);
    return Open(file, tags);
}

// Fields are filled along the way, so after a failure they may hold partial values and must not be
// used.
int COggStreamInfo::Open(platform::File& file, tags::TagSet* tags)
{
    if (!file.isOpen()) return kFileAccessError;
    if (!xiphLibrary()) return kNotInstalledError;
    const auto fileSize = static_cast<ULONGLONG>(std::max<std::int64_t>(file.size(), 0));
    PageReader reader(file, 0, std::min(fileSize, kMaxHeaderBytes));
    ogg_page page;
    ULONGLONG offset = 0;
    if (!reader.next(page, offset) || offset != 0 || !xiph().ogg_page_bos(&page)) return kFileFormatError;
    Serial = xiph().ogg_page_serialno(&page);
    StreamState stream(Serial);

    std::vector<std::vector<BYTE>> headers;
    std::size_t wanted = 1;
    bool done = false;
    // The first page is already read, hence the test at the end. A continue for another stream's
    // page jumps to that test, which fetches the next page.
    do {
        if (xiph().ogg_page_serialno(&page) != Serial) continue;
        if (xiph().ogg_stream_pagein(stream.get(), &page) != 0) return kFileFormatError;
        ogg_packet packet;
        for (int got; !done && (got = xiph().ogg_stream_packetout(stream.get(), &packet)) != 0;) {
            if (got < 0) return kFileFormatError;
            if (headers.empty()) {
                const auto codec = OggStreamCodecOf(packet.packet, static_cast<std::size_t>(packet.bytes));
                if (!codec) return kFileFormatError;
                Codec = *codec;
                headers.emplace_back(packet.packet, packet.packet + packet.bytes);
                wanted = headerPackets(Codec, headers.front());
            } else if (Codec == OggStreamCodec::Flac && wanted == 0 && isFlacFrame(packet)) {
                HeaderBytes = offset;  // the audio begins on this page
                done = true;
                break;
            } else {
                headers.emplace_back(packet.packet, packet.packet + packet.bytes);
            }
            if (wanted != 0 && headers.size() >= wanted) {
                // Audio starts on a fresh page after the headers, so it begins where the page
                // completing the last header ends.
                HeaderBytes = offset + static_cast<ULONGLONG>(page.header_len + page.body_len);
                done = true;
            }
            // Matters most when the packet count is unknown: without it, a stream with no FLAC
            // frame would gather packets up to the input limit.
            if (headers.size() > kMaxHeaderPackets) return kFileFormatError;
        }
    } while (!done && reader.next(page, offset));
    if (!done || !readIdentification(*this, headers.front())) return kFileFormatError;

    // Needs Serial and HeaderBytes from the loop above. A positive result, as when a stream's
    // positions start late, is treated as 0.
    if (Codec == OggStreamCodec::Speex) FirstGranule = std::min<LONGLONG>(speexFirstGranule(file, fileSize, *this, headers.front()), 0);
    const ogg_int64_t granule = lastGranule(file, fileSize, HeaderBytes, Serial);
    // For Opus with a pre-skip of 312, a last position of 480312 gives 480000 samples, or ten
    // seconds.
    TotalSamples = granule > FirstGranule ? static_cast<ULONGLONG>(granule - FirstGranule) : 0;
    if (tags) readCommentsOf(Codec, headers, *tags);

    WAVEFORMATEX wf{};
    wf.wFormatTag = formatTagOf(Codec);
    wf.nChannels = Channels;
    wf.nSamplesPerSec = SampleRate;
    // With no known length the average rate stays 0, which also avoids dividing by zero.
    if (TotalSamples > 0)
        wf.nAvgBytesPerSec = static_cast<DWORD>(std::min<ULONGLONG>(
            (fileSize - HeaderBytes) * SampleRate / TotalSamples, 0xFFFFFFFFULL));
    wf.nBlockAlign = 1;
    wf.wBitsPerSample = BitsPerSample;
    PutWaveHeader(Format.data(), wf);
    return kHandlerOk;
}

bool ProbeOggStream(platform::File& file)
{
    if (!file.isOpen()) return false;
    const platform::KeptPosition kept(file);
    // The capture pattern first: other files never load the library.
    BYTE capture[4];
    if (!file.readAt(0, capture, sizeof capture) || std::memcmp(capture, "OggS", 4) != 0) return false;
    // Without the library the pattern decides, and opening the file reports the missing module.
    if (!xiphLibrary()) return true;
    const auto fileSize = static_cast<ULONGLONG>(std::max<std::int64_t>(file.size(), 0));
    // The first page must start at offset 0, so one maximum page length is enough to hold it
    // whole.
    PageReader reader(file, 0, std::min<ULONGLONG>(fileSize, kMaxPageBytes));
    ogg_page page;
    ULONGLONG offset = 0;
    if (!reader.next(page, offset) || offset != 0 || !xiph().ogg_page_bos(&page)) return false;
    // The identification header fills the first page by itself in each of these mappings.
    return OggStreamCodecOf(page.body, static_cast<std::size_t>(page.body_len)).has_value();
}

OggSeekPlace FindOggStreamSeekPlace(platform::File& file, ULONGLONG fileSize, const COggStreamInfo& info,
                                    ULONGLONG targetSample)
{
    OggSeekPlace best{info.HeaderBytes, 0};
    if (!xiphLibrary()) return best;
    // An Opus decoder needs 80 ms before the target to converge on what a whole decode gives.
    constexpr ULONGLONG kOpusPreRoll = 3840;
    if (info.Codec == OggStreamCodec::Opus) targetSample = targetSample > kOpusPreRoll ? targetSample - kOpusPreRoll : 0;
    if (targetSample == 0 || info.HeaderBytes >= fileSize) return best;
    // Decoding from a page delivers first the sample after the previous page's granule
    // position, less what the decoder drops at its start.
    const auto targetGranule = static_cast<ogg_int64_t>(targetSample) + info.FirstGranule - info.DroppedAtStart;

    // The first page with a granule position at or after an offset.
    const auto granuleAfter = [&](ULONGLONG at) -> ogg_int64_t {
        // The offset may fall inside a page. The range covers the rest of that page and one more
        // of full size.
        PageReader reader(file, at, std::min(fileSize, at + 2 * kMaxPageBytes));
        ogg_page page;
        ULONGLONG offset = 0;
        while (reader.next(page, offset))
            if (xiph().ogg_page_serialno(&page) == info.Serial && xiph().ogg_page_granulepos(&page) >= 0)
                return xiph().ogg_page_granulepos(&page);
        return -1;
    };
    ULONGLONG low = info.HeaderBytes;
    ULONGLONG high = fileSize;
    // low moves up when the next position found is not beyond the target; a result of -1 moves
    // high down instead, which costs a longer scan but cannot overshoot. A range of 1 GiB takes 14
    // rounds to shrink below two page lengths.
    for (int reads = 0; high - low > 2 * kMaxPageBytes && reads < kMaxOggSeekReads; ++reads) {
        const ULONGLONG middle = low + (high - low) / 2;
        const ogg_int64_t granule = granuleAfter(middle);
        if (granule >= 0 && granule <= targetGranule)
            low = middle;
        else
            high = middle;
    }

    // From there, the last page that begins a packet after a page whose granule position is
    // not beyond the target: decoding from it delivers that position's sample first.
    PageReader reader(file, low, fileSize);
    ogg_page page;
    ULONGLONG offset = 0;
    ogg_int64_t previous = -1;
    while (reader.next(page, offset)) {
        if (xiph().ogg_page_serialno(&page) != info.Serial) continue;
        // Another stream begins here, and its granule positions count afresh.
        if (xiph().ogg_page_bos(&page)) break;
        if (previous >= 0) {
            if (previous > targetGranule) break;
            // A continued page starts with the tail of a packet the reset decoder would drop. The
            // second test keeps the unsigned result from wrapping below 0. For Speex with
            // FirstGranule -120, a previous position of 200 gives sample 320.
            if (!xiph().ogg_page_continued(&page) && previous + info.DroppedAtStart >= info.FirstGranule)
                best = {offset, static_cast<ULONGLONG>(previous + info.DroppedAtStart - info.FirstGranule)};
        }
        // Updated after the check, so that previous describes the pages before the one being
        // judged.
        if (xiph().ogg_page_granulepos(&page) >= 0) previous = xiph().ogg_page_granulepos(&page);
        if (xiph().ogg_page_eos(&page)) break;
    }
    return best;
}

}  // namespace orvi::formats
