#include "formats/MpegFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "formats/ByteOrder.h"
#include "tags/Id3FileTags.h"

namespace orvi::formats {
namespace {

constexpr std::int64_t kPatternPiece = 1024;
constexpr std::int64_t kPatternOverlap = 3;
constexpr std::int64_t kPatternBlock = 65536;  // bytes read at a time by a pattern search
constexpr std::int64_t kXingSearchLimit = 1048576;  // how far the first frame is looked for
constexpr std::uint64_t kApeFooterBytes = 32;
constexpr std::uint64_t kId3v2FooterBytes = 10;
// How far before the audio's end an ID3v2 tag appended without a footer is looked for.
constexpr std::uint64_t kAppendedTagSearch = 1048576;
constexpr int kMostTrailingTags = 4;
constexpr std::int64_t kScanWindow = 100000;
constexpr std::int64_t kScanWindowOverlap = 4;
constexpr std::int64_t kScanReachWithoutFrames = 4194304;
constexpr std::size_t kMaxCandidates = 500;  // the scan stops once there are more
constexpr std::size_t kFewCandidates = 3;
// Frames decoded before the one a seek wants: a layer III frame may take its main data from up
// to 511 bytes of earlier frames (at least 72 bytes each) and overlaps the frame before it.
constexpr std::uint64_t kLayer3PrerollFrames = 9;
constexpr std::uint64_t kPrerollFrames = 2;  // layers I and II: the synthesis filter's history
constexpr std::size_t kSeekFirstBlock = 8192;  // enough to check a frame or two
constexpr std::size_t kSeekBlock = 262144;       // what a longer walk reads at once
// Bytes kept before the one asked for when a block is read, so that looking a few bytes back
// (the places around a computed one), or going on from a frame after looking at the header
// that follows it, reads no block again.
constexpr std::uint64_t kSeekKeptBehind = 2048;
constexpr std::uint64_t kCheckpointFrames = 64;
constexpr std::int64_t kLandingSlack = 4;  // bytes that padding may put a frame off its computed place


constexpr std::uint32_t kXingFrames = 0x1;
constexpr std::uint32_t kXingBytes = 0x2;
constexpr std::uint32_t kXingToc = 0x4;
constexpr std::uint32_t kXingQuality = 0x8;

// The LAME tag behind the Xing or Info fields: encoder version (9 bytes) at 0, encoder delay
// and padding (12 bits each) at 21.
constexpr std::size_t kLameTagBytes = 36;
constexpr std::size_t kLameDelaysAt = 21;
// Samples by which a layer III decoder's output lags its input.
constexpr std::uint64_t kDecoderDelay = 529;

constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kRateCount = 9;

// kbit/s by [MPEG-1 or not][layer - 1][bitrate index].
constexpr int kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

// Hz by [version - 1][sampling index].
constexpr int kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// A failed read counts as a read of nothing.
std::int64_t readSome(platform::File& file, void* buffer, std::int64_t count)
{
    const std::int64_t n = file.read(buffer, count);
    return n < 0 ? 0 : n;
}

int rateIndex(int rate)
{
    for (int i = 0; i < kRateCount; ++i)
        if (kRates[i] == rate) return i;
    return -1;
}

// Bytes that one frame (three for layer I) of this bitrate takes, before the MPEG-2 halving.
std::int64_t frameBytes(double kbits, int sampleRate)
{
    return sampleRate > 0 ? static_cast<std::int64_t>(kbits * 144 * 1000 / sampleRate) : 0;
}

// The same for the average size of frames of this bitrate, with padding spread over them.
double exactFrameBytes(double kbits, int sampleRate)
{
    return sampleRate > 0 ? kbits * 144 * 1000 / sampleRate : 0;
}

// Encoders whose tag layout (and delay field) is LAME's.
bool isLameEncoder(const std::uint8_t* version)
{
    return std::memcmp(version, "LAME", 4) == 0 || std::memcmp(version, "Lavf", 4) == 0 ||
           std::memcmp(version, "Lavc", 4) == 0;
}

// Bytes of side information after a layer III frame header.
std::size_t sideInfoBytes(const CMpegFile::CFrameHeader& header)
{
    const bool mono = header.GetChannelCode() == 1;
    return header.GetVersion() == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
}

template <typename T>
void put(BYTE* at, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<BYTE>(static_cast<std::uint64_t>(value) >> (8 * i));
}

}  // namespace

// The frames of one stream, whose version, layer and sample rate are fixed: a header word
// belongs to it by a mask, and its length comes from a table by bitrate index and padding.
class CMpegFile::StreamFrameTable {
public:
    StreamFrameTable(int version, int layer, int sampleRate)
    {
        const std::uint32_t versionCode = version == 1 ? 3 : version == 2 ? 2 : 0;
        const std::uint32_t layerCode = static_cast<std::uint32_t>(4 - layer) & 3;
        std::uint32_t rateIndex = 3;
        for (std::uint32_t i = 0; i < 3; ++i)
            if (version >= 1 && version <= 3 && kSampleRates[version - 1][i] == sampleRate) rateIndex = i;
        usable_ = rateIndex < 3 && layer >= 1 && layer <= 3;
        bits_ = 0xFFE00000u | versionCode << 19 | layerCode << 17 | rateIndex << 10;
        for (std::uint32_t index = 0; index < 16; ++index)
            for (std::uint32_t padding = 0; padding < 2; ++padding) {
                const CFrameHeader header(bits_ | index << 12 | padding << 9);
                lengths_[index * 2 + padding] = header.IsValid() ? static_cast<std::uint32_t>(header.GetFrameLength()) : 0;
            }
    }

    // The length of the frame whose header is `word`, or 0 when the header is not one of the
    // stream's (what CMpegFile::MatchesStream and GetFrameLength say, in a few instructions).
    std::uint32_t Length(std::uint32_t word) const
    {
        if (!usable_ || (word & kFixedBits) != bits_ || (word & 3) == 2) return 0;
        return lengths_[(word >> 12 & 15) * 2 + (word >> 9 & 1)];
    }

private:
    static constexpr std::uint32_t kFixedBits = 0xFFFE0C00u;  // sync, version, layer, sample rate
    bool usable_ = false;
    std::uint32_t bits_ = 0;
    std::array<std::uint32_t, 32> lengths_{};
};

// Bytes of the stream in blocks read ahead of the one asked for, never past the data end. The
// first block is small, for seeks that look at a frame or two; the blocks grow as a walk goes.
class CMpegFile::StreamWindow {
public:
    StreamWindow(platform::File& file, std::uint64_t end) : file_(file), end_(end) {}

    // The n bytes at offset, or null when they do not all lie before the end or cannot be read.
    const std::uint8_t* Bytes(std::uint64_t offset, std::size_t n)
    {
        if (offset > end_ || n > end_ - offset) return nullptr;
        if (offset < start_ || offset + n > start_ + count_) Fill(offset > kSeekKeptBehind ? offset - kSeekKeptBehind : 0);
        if (offset < start_ || offset + n > start_ + count_) return nullptr;
        return buffer_.data() + (offset - start_);
    }

private:
    void Fill(std::uint64_t offset)
    {
        const std::size_t block = buffer_.empty() ? kSeekFirstBlock : kSeekBlock;
        buffer_.resize(block);
        start_ = offset;
        count_ = 0;
        const auto want = static_cast<std::int64_t>(std::min<std::uint64_t>(block, end_ - offset));
        if (offset > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ||
            file_.seek(static_cast<std::int64_t>(offset)) < 0)
            return;
        count_ = static_cast<std::uint64_t>(readSome(file_, buffer_.data(), want));
    }

    platform::File& file_;
    std::uint64_t end_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::uint64_t count_ = 0;
};

// ---- frame header ----

CMpegFile::CFrameHeader CMpegFile::CFrameHeader::FromBytes(const std::uint8_t* bytes)
{
    return CFrameHeader(ReadBe32(bytes));
}

bool CMpegFile::CFrameHeader::IsValid() const
{
    const std::uint32_t w = word_;
    return (w & 0xFFE00000u) == 0xFFE00000u &&  // sync
           ((w >> 19) & 3) != 1 &&               // reserved version
           ((w >> 17) & 3) != 0 &&               // reserved layer
           ((w >> 12) & 15) != 0 &&              // free format
           ((w >> 12) & 15) != 15 &&             // bad bitrate
           ((w >> 10) & 3) != 3 &&               // reserved sampling rate
           (w & 3) != 2;                         // reserved emphasis
}

int CMpegFile::CFrameHeader::GetVersion() const
{
    switch ((word_ >> 19) & 3) {
    case 3: return 1;
    case 2: return 2;
    case 0: return 3;
    default: return 0;
    }
}

int CMpegFile::CFrameHeader::GetLayer() const { return 4 - static_cast<int>((word_ >> 17) & 3); }

int CMpegFile::CFrameHeader::GetBitrate() const
{
    const int layer = GetLayer();
    if (layer < 1 || layer > 3) return 0;
    const int table = ((word_ >> 19) & 1) ? 0 : 1;
    return kBitrates[table][layer - 1][(word_ >> 12) & 15];
}

int CMpegFile::CFrameHeader::GetSampleRate() const
{
    const int version = GetVersion();
    const unsigned index = (word_ >> 10) & 3;
    if (version == 0 || index == 3) return 0;
    return kSampleRates[version - 1][index];
}

int CMpegFile::CFrameHeader::GetSamplesPerFrame() const
{
    switch (GetLayer()) {
    case 1: return 384;
    case 2: return 1152;
    case 3: return GetVersion() == 1 ? 1152 : 576;
    default: return 0;
    }
}

int CMpegFile::CFrameHeader::GetFrameLength() const
{
    const int bitrate = GetBitrate();
    const int rate = GetSampleRate();
    if (bitrate == 0 || rate == 0) return 0;
    if (GetLayer() == 1) return (12 * bitrate * 1000 / rate + GetPadding()) * 4;  // 4-byte slots
    return GetSamplesPerFrame() / 8 * bitrate * 1000 / rate + GetPadding();
}

int CMpegFile::CFrameHeader::GetChannelCode() const
{
    switch ((word_ >> 6) & 3) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 2;
    default: return 1;
    }
}

// ---- locators ----

bool CMpegFile::FindPattern(std::uint32_t pattern, int width, std::int64_t limit, TagLocation& location,
                            platform::File& file)
{
    if (width < 1 || limit < 0) return location.found;
    const std::uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    pattern &= mask;
    const auto first = static_cast<std::uint8_t>(pattern);
    // The search reaches as far as pieces of kPatternPiece bytes overlapping by three would:
    // the last one starts at or before the limit. It reads in larger blocks to the same end.
    const std::int64_t step = kPatternPiece - kPatternOverlap;
    const std::int64_t reach = limit / step * step + kPatternPiece;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(reach, kPatternBlock)));
    std::int64_t kept = 0;
    std::int64_t searched = 0;  // offset of block[0] from where the search began
    for (;;) {
        const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), reach - searched) - kept;
        const std::int64_t count = kept + (want > 0 ? readSome(file, block.data() + kept, want) : 0);
        const std::uint8_t* end = block.data() + count;
        for (const std::uint8_t* at = block.data(); end - at >= 4; ++at) {
            at = static_cast<const std::uint8_t*>(std::memchr(at, first, static_cast<std::size_t>(end - at - 3)));
            if (!at) break;
            if ((ReadLe32(at) & mask) == pattern) {
                location.found = true;
                location.offset = static_cast<std::uint64_t>(searched + (at - block.data()));
            }
        }
        if (count < static_cast<std::int64_t>(block.size()) || searched + count >= reach) break;
        searched += count - kPatternOverlap;
        std::memmove(block.data(), block.data() + count - kPatternOverlap, kPatternOverlap);
        kept = kPatternOverlap;
    }
    return location.found;
}

// The first layer III frame of the stream, from `from` on: a header followed by one of the
// same stream where its length says (or by the end of the file).
bool CMpegFile::FindFirstLayer3Frame(StreamWindow& window, std::uint64_t from, std::uint64_t& found) const
{
    const std::uint64_t limit = std::min<std::uint64_t>(fileSize_, from + kXingSearchLimit);
    for (std::uint64_t at = from; at + 4 <= limit; ++at) {
        const std::uint8_t* bytes = window.Bytes(at, 4);
        if (!bytes) return false;
        if (bytes[0] != 0xFF) continue;
        const CFrameHeader header = CFrameHeader::FromBytes(bytes);
        if (!header.IsValid()) continue;
        const std::uint8_t* next = window.Bytes(at + static_cast<std::uint64_t>(header.GetFrameLength()), 4);
        if (next) {
            const CFrameHeader following = CFrameHeader::FromBytes(next);
            if (!following.IsValid() || following.GetVersion() != header.GetVersion() ||
                following.GetLayer() != header.GetLayer() || following.GetSampleRate() != header.GetSampleRate())
                continue;
        }
        if (header.GetLayer() != 3) return false;
        found = at;
        return true;
    }
    return false;
}

// A Xing header counts only inside the first frame, right after its side information: the
// letters elsewhere are audio bits or a stray record.
void CMpegFile::ReadXingHeader()
{
    xing_ = XingHeader{};
    StreamWindow window(file_, fileSize_);
    std::uint64_t frame = 0;
    const std::uint64_t from = id3v2_.found ? std::min(id3v2_.offset + id3v2_.size, fileSize_) : 0;
    if (!FindFirstLayer3Frame(window, from, frame)) return;
    const std::uint64_t letters = frame + 4 + sideInfoBytes(CFrameHeader::FromBytes(window.Bytes(frame, 4)));
    const std::uint8_t* tag = window.Bytes(letters, 4);
    if (!tag || std::memcmp(tag, "Xing", 4) != 0) return;
    xing_.found = true;
    xing_.offset = letters;
    xing_.length = 8;

    // Letters, flags, then frames (4), bytes (4), table of contents (100), quality (4).
    std::uint8_t raw[4 + 4 + 4 + 4 + 100 + 4] = {};
    std::int64_t got = 0;
    if (file_.seek(static_cast<std::int64_t>(xing_.offset)) >= 0) got = readSome(file_, raw, sizeof raw);
    if (got >= 8) xing_.flags = ReadBe32(raw + 4);
    std::int64_t at = 8;
    if (xing_.flags & kXingFrames) {
        if (got >= at + 4) {
            xing_.frameCount = ReadBe32(raw + at);
            xing_.hasFrameCount = true;
        }
        at += 4;
    }
    if (xing_.flags & kXingBytes) {
        if (got >= at + 4) {
            xing_.byteCount = ReadBe32(raw + at);
            xing_.hasByteCount = true;
        }
        at += 4;
    }
    if (xing_.flags & kXingToc) at += 100;
    if (xing_.flags & kXingQuality) at += 4;
    xing_.length = static_cast<std::uint64_t>(at);
}

// Audio lies after the later of the Xing header's end and the ID3v2 tag's stated end, and
// before an ID3v1 tag. Both ends come from the file, so they are held within it.
void CMpegFile::LocateData()
{
    tags::LocateId3v2Tag(file_, id3v2_);
    tags::LocateId3v1Tag(file_, id3v1_);
    ReadXingHeader();

    const std::uint64_t xingEnd = xing_.offset + xing_.length;
    const std::uint64_t id3v2End = id3v2_.offset + id3v2_.size;
    const std::uint64_t start = std::min(std::max(xingEnd, id3v2End), fileSize_);
    dataStart_ = static_cast<std::uint32_t>(start);
    const std::uint64_t tail = id3v1_.found ? id3v1_.size : 0;
    const std::uint64_t end = fileSize_ - start > tail ? fileSize_ - tail : start;
    dataLength_ = AudioEndBeforeTags(start, end) - start;
}

// Where the audio ends when tags follow it (before the ID3v1 tag): an APEv2 tag found by its
// footer, an ID3v2 tag by its footer, or an ID3v2 tag without one (as some players append it)
// by a header whose size ends the tag exactly there.
std::uint64_t CMpegFile::AudioEndBeforeTags(std::uint64_t start, std::uint64_t end)
{
    for (int tags = 0; tags < kMostTrailingTags; ++tags) {
        std::uint64_t tagStart = end;
        if (!TrailingApeTag(start, end, tagStart) && !TrailingId3v2Tag(start, end, tagStart)) break;
        end = tagStart;
    }
    return end;
}

bool CMpegFile::TrailingApeTag(std::uint64_t start, std::uint64_t end, std::uint64_t& tagStart)
{
    std::uint8_t footer[kApeFooterBytes];
    if (end < start + kApeFooterBytes ||
        !file_.readAt(static_cast<std::int64_t>(end - kApeFooterBytes), footer, sizeof footer) ||
        std::memcmp(footer, "APETAGEX", 8) != 0)
        return false;
    // The size counts the items and the footer; a header, when the flags say so, comes before.
    const std::uint64_t size = ReadLe32(footer + 12);
    const std::uint64_t header = (ReadLe32(footer + 20) & 0x80000000u) ? kApeFooterBytes : 0;
    if (size < kApeFooterBytes || size + header > end - start) return false;
    tagStart = end - size - header;
    return true;
}

bool CMpegFile::TrailingId3v2Tag(std::uint64_t start, std::uint64_t end, std::uint64_t& tagStart)
{
    auto sizeAt = [](const std::uint8_t* h) {
        return (std::uint64_t(h[6] & 0x7F) << 21) | (std::uint64_t(h[7] & 0x7F) << 14) |
               (std::uint64_t(h[8] & 0x7F) << 7) | std::uint64_t(h[9] & 0x7F);
    };
    std::uint8_t footer[kId3v2FooterBytes];
    if (end >= start + kId3v2FooterBytes &&
        file_.readAt(static_cast<std::int64_t>(end - kId3v2FooterBytes), footer, sizeof footer) &&
        std::memcmp(footer, "3DI", 3) == 0) {
        const std::uint64_t size = sizeAt(footer) + 2 * kId3v2FooterBytes;
        if (size > end - start) return false;
        tagStart = end - size;
        return true;
    }
    const std::uint64_t from = end - std::min(end - start, kAppendedTagSearch);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(end - from));
    if (tail.size() < kId3v2FooterBytes || !file_.readAt(static_cast<std::int64_t>(from), tail.data(),
                                                          static_cast<std::int64_t>(tail.size())))
        return false;
    for (std::size_t at = 0; at + kId3v2FooterBytes <= tail.size(); ++at) {
        const std::uint8_t* h = tail.data() + at;
        if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] < 2 || h[3] > 4) continue;
        if (kId3v2FooterBytes + sizeAt(h) == tail.size() - at) {
            tagStart = from + at;
            return true;
        }
    }
    return false;
}

// ---- frame scan and statistics ----

CMpegFile::ScanResult CMpegFile::ScanFrames()
{
    ScanResult scan;
    scan.candidates.reserve(kMaxCandidates + 1);
    std::vector<std::uint8_t> window(kScanWindow);
    const std::int64_t start = dataStart_;
    const std::int64_t end = start + static_cast<std::int64_t>(dataLength_) - kScanWindowOverlap;
    std::int64_t position = start;
    bool full = false;
    while (!full && position < end) {
        if (position - start > kScanReachWithoutFrames && scan.candidates.size() < kFewCandidates) break;
        std::int64_t count = 0;
        if (file_.seek(position) >= 0) count = readSome(file_, window.data(), kScanWindow);
        if (count < 4) break;
        for (std::int64_t i = 0; i < count - 4; ++i) {
            const auto header = CFrameHeader::FromBytes(&window[static_cast<std::size_t>(i)]);
            if (header.IsValid()) {
                const Candidate c{header.GetBitrate(), header.GetSampleRate(), header.GetVersion(),
                                  header.GetLayer(),   header.GetChannelCode(),
                                  static_cast<std::uint64_t>(position + i)};
                scan.candidates.push_back(c);
                std::int64_t length = frameBytes(c.bitrate, c.sampleRate);
                if (c.version == 2 || c.version == 3) length /= 2;
                i += length - 10;
            }
            if (scan.candidates.size() > kMaxCandidates) {
                full = true;
                break;
            }
        }
        position += count - kScanWindowOverlap;
    }
    scan.stopPosition = position;
    return scan;
}

bool CMpegFile::Vote(const std::vector<Candidate>& voters)
{
    // [rate][layer 1-3][version 1-3][channel code 1-3]
    unsigned votes[kRateCount][3][3][3] = {};
    for (const Candidate& c : voters) {
        const int r = rateIndex(c.sampleRate);
        if (r < 0 || c.layer < 1 || c.layer > 3 || c.version < 1 || c.version > 3 || c.channelCode < 1 ||
            c.channelCode > 3)
            continue;
        ++votes[r][c.layer - 1][c.version - 1][c.channelCode - 1];
    }
    unsigned best = 0;
    for (int r = 0; r < kRateCount; ++r)
        for (int l = 0; l < 3; ++l)
            for (int v = 0; v < 3; ++v)
                for (int ch = 0; ch < 3; ++ch)
                    if (votes[r][l][v][ch] > best) {
                        best = votes[r][l][v][ch];
                        sampleRate_ = kRates[r];
                        layer_ = l + 1;
                        version_ = v + 1;
                        channels_ = ch + 1;
                    }
    return best > 0;
}

// A bitrate beyond the current minimum or maximum is adopted only at every fourth sighting,
// so that a few stray headers do not stretch the range.
std::size_t CMpegFile::BitrateStatistics(const std::vector<Candidate>& voters)
{
    const Candidate* first = nullptr;
    for (const Candidate& c : voters)
        if (c.sampleRate == sampleRate_ && c.channelCode == channels_ && c.layer == layer_) {
            first = &c;
            break;
        }
    if (!first) return 0;

    minBitrate_ = maxBitrate_ = first->bitrate;
    double sum = 0;
    std::size_t count = 0;
    int lowerSightings = 0;
    int higherSightings = 0;
    for (const Candidate& c : voters) {
        if (c.sampleRate != sampleRate_ || c.version != version_ || c.layer != layer_ || c.channelCode != channels_)
            continue;
        sum += c.bitrate;
        ++count;
        if (c.bitrate < minBitrate_) {
            if (lowerSightings < 3) ++lowerSightings;
            else {
                minBitrate_ = c.bitrate;
                lowerSightings = 0;
            }
        }
        if (c.bitrate > maxBitrate_) {
            if (higherSightings < 3) ++higherSightings;
            else {
                maxBitrate_ = c.bitrate;
                higherSightings = 0;
            }
        }
    }
    if (count > 0) averageBitrate_ = sum / static_cast<double>(count);
    return count;
}

// Frames from the bytes of audio and the average frame size, unrounded (padding bytes make up
// the fraction), to the nearest whole frame: the padding of real streams puts their length a
// byte either side of a whole number of frames. The audio starts at the first frame, after
// an Info frame there. The Xing frame count replaces it
// when it is within 5% of this or of the density of headers seen by the scan, or when the
// Xing byte count matches the data within 5%: the scan sees only the first few hundred
// frames, which need not be typical of a VBR stream, while a header whose byte count fits
// was written for this very stream.
void CMpegFile::CountFrames(std::size_t matching, std::int64_t stopPosition, std::uint64_t audioStart)
{
    double unit = exactFrameBytes(averageBitrate_, sampleRate_);
    if ((version_ == 2 || version_ == 3) && layer_ == 3) unit /= 2;
    const double audioBytes = static_cast<double>(DataEnd() - std::clamp<std::uint64_t>(audioStart, dataStart_, DataEnd()));
    const double frames = unit > 0 ? std::round(audioBytes / unit) : 0;
    frameCount_ = std::isfinite(frames) && frames < 9.0e18 ? static_cast<std::uint64_t>(frames) : 0;

    if (!xing_.hasFrameCount) return;
    const auto x = static_cast<std::int64_t>(xing_.frameCount);
    const auto computed = static_cast<std::int64_t>(frameCount_);
    std::int64_t density = 0;
    const double scanned = static_cast<double>(stopPosition - static_cast<std::int64_t>(dataStart_));
    if (matching > 0 && scanned > 0) {
        const double estimate = static_cast<double>(dataLength_) / (scanned / static_cast<double>(matching));
        if (std::isfinite(estimate) && estimate < 9.0e18) density = static_cast<std::int64_t>(estimate);
    }
    const auto bytes = static_cast<std::int64_t>(xing_.byteCount);
    const bool bytesFit = xing_.hasByteCount && std::llabs(bytes - static_cast<std::int64_t>(dataLength_)) < bytes / 20;
    if (std::llabs(computed - x) < computed / 20 || std::llabs(density - x) < density / 20 || bytesFit)
        frameCount_ = xing_.frameCount;
}

void CMpegFile::ApplyCbrRule()
{
    if (std::fabs(std::trunc(averageBitrate_ - minBitrate_)) <= 5) averageBitrate_ = maxBitrate_ = minBitrate_;
    if (std::fabs(std::trunc(averageBitrate_ - maxBitrate_)) <= 5) averageBitrate_ = minBitrate_ = maxBitrate_;
}

// Where the audio starts: at the first frame the scan saw, or after it when it is a VBR header
// frame, which then neither votes nor counts.
std::uint64_t CMpegFile::SkipVbrHeaderFrame(std::vector<Candidate>& candidates)
{
    if (candidates.empty()) return dataStart_;
    const std::uint64_t first = candidates.front().position;
    StreamWindow window(file_, DataEnd());
    if (!IsVbrHeaderFrame(window, first)) return first;
    const std::uint8_t* bytes = window.Bytes(first, 4);
    candidates.erase(candidates.begin());
    return bytes ? first + static_cast<std::uint64_t>(CFrameHeader::FromBytes(bytes).GetFrameLength()) : first;
}

// The Xing or Info frame: the first frame the scan saw, or the frame whose header lies just
// before the "Xing" letters that moved the data start past it.
bool CMpegFile::FindVbrHeaderFrame(const std::vector<Candidate>& candidates, std::uint64_t& frame)
{
    StreamWindow window(file_, DataEnd());
    if (!candidates.empty() && IsVbrHeaderFrame(window, candidates.front().position)) {
        frame = candidates.front().position;
        return true;
    }
    if (!xing_.found) return false;
    for (const std::uint64_t sideInfo : {32u, 17u, 9u}) {
        if (xing_.offset < 4 + sideInfo) continue;
        const std::uint64_t at = xing_.offset - 4 - sideInfo;
        const std::uint8_t* bytes = window.Bytes(at, 4);
        if (!bytes) continue;
        const CFrameHeader header = CFrameHeader::FromBytes(bytes);
        if (header.IsValid() && header.GetLayer() == 3 && sideInfoBytes(header) == sideInfo &&
            IsVbrHeaderFrame(window, at)) {
            frame = at;
            return true;
        }
    }
    return false;
}

// The encoder delay and padding of a LAME tag in the header frame at `frame`, which must be
// a frame of the stream and hold the whole tag. A VBRI header or a Xing header of another
// encoder has none.
void CMpegFile::ReadGaplessInfo(std::uint64_t frame)
{
    gapless_ = GaplessInfo{};
    if (layer_ != 3) return;
    StreamWindow window(file_, DataEnd());
    CFrameHeader header;
    if (!StreamFrameAt(window, frame, header)) return;
    const auto length = static_cast<std::size_t>(header.GetFrameLength());
    const std::uint8_t* bytes = window.Bytes(frame, length);
    if (!bytes) return;
    std::size_t at = 4 + sideInfoBytes(header);
    if (at + 8 > length || (std::memcmp(bytes + at, "Xing", 4) != 0 && std::memcmp(bytes + at, "Info", 4) != 0))
        return;
    const std::uint32_t flags = ReadBe32(bytes + at + 4);
    at += 8;
    GaplessInfo info;
    if (flags & kXingFrames) {
        if (at + 4 > length) return;
        info.frameCount = ReadBe32(bytes + at);
        info.hasFrameCount = true;
        at += 4;
    }
    if (flags & kXingBytes) at += 4;
    if (flags & kXingToc) at += 100;
    if (flags & kXingQuality) at += 4;
    if (at + kLameTagBytes > length || !isLameEncoder(bytes + at)) return;
    const std::uint8_t* delays = bytes + at + kLameDelaysAt;
    info.encoderDelay = std::uint32_t(delays[0]) << 4 | delays[1] >> 4;
    info.padding = std::uint32_t(delays[1] & 0x0F) << 8 | delays[2];
    std::memcpy(info.encoder.data(), bytes + at, info.encoder.size());
    info.found = true;
    gapless_ = info;
}

// The length without the delays, and without the padding when the header counts just the
// frames found (a cut or extended stream does not end with the padding). Delays that take up
// the whole stream the header counts are not believed.
void CMpegFile::ApplyGapless()
{
    leadingSamples_ = 0;
    endsAtTotal_ = false;
    samplesToDrop_ = 0;
    if (!gapless_.found) return;
    const auto samplesPerFrame = static_cast<std::uint64_t>(SamplesPerFrame());
    const std::uint64_t lead = gapless_.encoderDelay + kDecoderDelay;
    const std::uint64_t tail = gapless_.padding > kDecoderDelay ? gapless_.padding - kDecoderDelay : 0;
    if (gapless_.hasFrameCount && lead + tail >= gapless_.frameCount * samplesPerFrame) {
        gapless_ = GaplessInfo{};
        return;
    }
    leadingSamples_ = lead;
    endsAtTotal_ = gapless_.hasFrameCount && gapless_.frameCount == frameCount_;
    const std::uint64_t cut = lead + (endsAtTotal_ ? tail : 0);
    const std::uint64_t untrimmed = frameCount_ * samplesPerFrame;
    totalSamples_ = untrimmed > cut ? untrimmed - cut : 0;
    samplesToDrop_ = lead;  // the file is left at the first frame
}

// A stream whose bitrate varies, without a frame count that its header vouches for, is counted
// by walking its frames (layer I frames are left to the estimate); seeks reuse the places.
void CMpegFile::CountFramesByWalking()
{
    if ((layer_ != 2 && layer_ != 3) || sampleRate_ == 0) return;
    StreamWindow window(file_, DataEnd());
    const FramePlace end = PlaceByWalking(window, std::numeric_limits<std::uint64_t>::max());
    if (end.frame > 0) frameCount_ = end.frame;
}

// Whether the last frame lies where a constant bitrate puts it: the first frames may agree on a
// bitrate that the rest of the stream does not keep.
bool CMpegFile::LastFrameWhereBitrateSays()
{
    if (frameCount_ == 0) return false;
    StreamWindow window(file_, DataEnd());
    StartFrameIndex(window);
    FramePlace place;
    return PlaceByBitrate(window, frameCount_ - 1, place);
}

void CMpegFile::ScanStream()
{
    LocateData();
    ScanResult scan = ScanFrames();
    std::uint64_t headerFrame = 0;
    const bool hasHeaderFrame = FindVbrHeaderFrame(scan.candidates, headerFrame);
    const std::uint64_t audioStart = SkipVbrHeaderFrame(scan.candidates);
    // The last candidate may be cut off by the window or the scan's end: it does not vote.
    if (!scan.candidates.empty()) scan.candidates.pop_back();
    // The CBR rule comes before counting: a stray header that nudged the average must not
    // shorten a constant-bitrate stream.
    if (Vote(scan.candidates)) {
        const std::size_t matching = BitrateStatistics(scan.candidates);
        ApplyCbrRule();
        if (matching > 0) CountFrames(matching, scan.stopPosition, audioStart);
        const bool headerCountTaken = xing_.hasFrameCount && frameCount_ == xing_.frameCount;
        if (!headerCountTaken && (!IsConstantBitrate() || !LastFrameWhereBitrateSays())) CountFramesByWalking();
    }
    if (channels_ > 2) channels_ = 2;
    BuildWaveFormat();
    if (hasHeaderFrame) ReadGaplessInfo(headerFrame);
    ApplyGapless();
}

void CMpegFile::BuildWaveFormat()
{
    format_.fill(0);
    const bool layer3 = layer_ == 3;
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = layer3 ? WAVE_FORMAT_MPEGLAYER3 : WAVE_FORMAT_MPEG;
    wfx.nChannels = static_cast<WORD>(channels_);
    wfx.nSamplesPerSec = static_cast<DWORD>(sampleRate_);
    wfx.nAvgBytesPerSec = static_cast<DWORD>((layer3 ? averageBitrate_ : minBitrate_) * 125);
    wfx.nBlockAlign = 1;
    wfx.wBitsPerSample = 0;
    wfx.cbSize = layer3 ? 12 : 22;
    std::memcpy(format_.data(), &wfx, sizeof wfx);

    BYTE* ext = format_.data() + sizeof(WAVEFORMATEX);
    if (layer3) {
        auto blockSize = static_cast<WORD>(frameBytes(averageBitrate_, sampleRate_));
        if (sampleRate_ < 32000) blockSize >>= 1;
        put<WORD>(ext + 0, 1);          // wID: MPEG layer 3
        put<DWORD>(ext + 2, 2);         // fdwFlags: padding off
        put<WORD>(ext + 6, blockSize);  // nBlockSize
        put<WORD>(ext + 8, 1);          // nFramesPerBlock
        put<WORD>(ext + 10, 1393);      // nCodecDelay
    } else {
        put<WORD>(ext + 0, static_cast<WORD>(layer_));                          // fwHeadLayer
        put<DWORD>(ext + 2, static_cast<DWORD>(minBitrate_ * 1000));            // dwHeadBitrate
        put<WORD>(ext + 6, channels_ == 2 ? 1 : 8);                             // fwHeadMode
        put<WORD>(ext + 8, 1);                                                  // fwHeadModeExt
        put<WORD>(ext + 10, 1);                                                 // wHeadEmphasis
        // fwHeadFlags, dwPTSLow and dwPTSHigh stay 0.
    }
    const std::uint64_t samplesPerUnit = layer3 && sampleRate_ < 32000 ? 576 : 1152;
    totalSamples_ = frameCount_ * samplesPerUnit;
}

std::size_t CMpegFile::FormatBlockSize() const
{
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, format_.data(), sizeof wfx);
    return sizeof(WAVEFORMATEX) + wfx.cbSize;
}

// ---- open, read, seek, close ----

// Version 2 first; version 1 only when the file has no version 2 tag.

CMpegFile::~CMpegFile() { Close(); }

void CMpegFile::ResetStream()
{
    totalSamples_ = 0;
    dataLength_ = 0;
    bytePosition_ = 0;
    format_.fill(0);
    sampleRate_ = 0;
    channels_ = 0;
    minBitrate_ = maxBitrate_ = averageBitrate_ = 0;
    layer_ = 0;
    version_ = 0;
    frameCount_ = 0;
    xing_ = XingHeader{};
    id3v2_ = TagLocation{};
    id3v1_ = TagLocation{};
    dataStart_ = 0;
    openMode_ = 0;
    fileSize_ = 0;
    frameIndex_ = FrameIndex{};
    gapless_ = GaplessInfo{};
    leadingSamples_ = 0;
    endsAtTotal_ = false;
    samplesToDrop_ = 0;
}

void CMpegFile::Close()
{
    file_.close();
    ResetStream();
}

HandlerResult CMpegFile::Open(const std::string& path, tags::TagSet* tags, int mode, unsigned sharing)
{
    if (file_.isOpen() || openMode_ != 0) Close();
    const unsigned share = (sharing & 0x70) ? (platform::ShareRead | platform::ShareWrite) : platform::ShareRead;
    platform::OpenMode how;
    switch (mode) {
    case ModeRead: how = platform::OpenMode::Read; break;
    case ModeReadWrite: how = platform::OpenMode::ReadWrite; break;
    case ModeCreate: how = platform::OpenMode::Create; break;
    default: return ErrorFileAccess;
    }
    if (!file_.open(path, how, share)) return ErrorFileAccess;
    const HandlerResult result = openFile(mode);
    if (result == Ok && mode != ModeCreate && tags) tags::ReadMpegTags(file_, *tags);
    return result;
}

HandlerResult CMpegFile::Open(platform::File&& source)
{
    if (file_.isOpen() || openMode_ != 0) Close();
    if (!source.isOpen()) return ErrorFileAccess;
    file_ = std::move(source);
    return openFile(ModeRead);
}

HandlerResult CMpegFile::openFile(int mode)
{
    const std::int64_t size = file_.size();
    if (size < 0) {
        file_.close();
        return ErrorFileAccess;
    }
    fileSize_ = static_cast<std::uint64_t>(size);
    dataLength_ = fileSize_;
    bytePosition_ = 0;
    openMode_ = mode;
    if (mode == ModeCreate) return Ok;

    ScanStream();
    file_.seek(dataStart_);
    return Ok;
}

std::uint32_t CMpegFile::Read(void* buffer, std::uint32_t count)
{
    if (!file_.isOpen() || !buffer) return 0;
    if (openMode_ == ModeRead) {  // the tags behind the audio are not handed out
        const std::uint64_t at = std::uint64_t(dataStart_) + bytePosition_;
        count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, DataEnd() > at ? DataEnd() - at : 0));
        if (count == 0) return 0;
    }
    const std::int64_t n = file_.read(buffer, count);
    if (n <= 0) return 0;
    bytePosition_ += static_cast<std::uint64_t>(n);
    return static_cast<std::uint32_t>(n);
}

// ---- seeking to frames ----

int CMpegFile::SamplesPerFrame() const
{
    switch (layer_) {
    case 1: return 384;
    case 2: return 1152;
    case 3: return version_ == 1 ? 1152 : 576;
    default: return 0;
    }
}

// A Xing header says the bitrate varies, even where the scanned frames agree.
bool CMpegFile::IsConstantBitrate() const
{
    return !xing_.found && minBitrate_ > 0 && minBitrate_ == maxBitrate_;
}

bool CMpegFile::MatchesStream(const CFrameHeader& header) const
{
    return header.IsValid() && header.GetVersion() == version_ && header.GetLayer() == layer_ &&
           header.GetSampleRate() == sampleRate_;
}

bool CMpegFile::StreamFrameAt(StreamWindow& window, std::uint64_t offset, CFrameHeader& header) const
{
    const std::uint8_t* bytes = window.Bytes(offset, 4);
    if (!bytes) return false;
    header = CFrameHeader::FromBytes(bytes);
    return MatchesStream(header);
}

// A header of the stream followed by another where its frame ends (or by the data end): a
// sync pattern inside the audio bits seldom has both.
bool CMpegFile::ConfirmedFrameAt(StreamWindow& window, std::uint64_t offset) const
{
    CFrameHeader header;
    if (!StreamFrameAt(window, offset, header)) return false;
    const std::uint64_t next = offset + static_cast<std::uint64_t>(header.GetFrameLength());
    if (next + 4 > DataEnd()) return true;
    CFrameHeader following;
    return StreamFrameAt(window, next, following);
}

bool CMpegFile::FindFrame(StreamWindow& window, std::uint64_t from, std::uint64_t& found) const
{
    for (std::uint64_t at = from; at + 4 <= DataEnd(); ++at) {
        const std::uint8_t* bytes = window.Bytes(at, 4);
        if (!bytes) return false;  // the file cannot be read there
        if (bytes[0] == 0xFF && ConfirmedFrameAt(window, at)) {
            found = at;
            return true;
        }
    }
    return false;
}

// Where the frame after the one at offset starts: where its length says, or, when no header is
// there (a damaged or cut frame), the next confirmed header after offset. False at the end.
bool CMpegFile::NextHeader(StreamWindow& window, std::uint64_t offset, std::uint64_t& next) const
{
    CFrameHeader header;
    if (StreamFrameAt(window, offset, header)) {
        const std::uint64_t expected = offset + static_cast<std::uint64_t>(header.GetFrameLength());
        if (expected + 4 > DataEnd()) return false;
        CFrameHeader following;
        if (StreamFrameAt(window, expected, following)) {
            next = expected;
            return true;
        }
    }
    return FindFrame(window, offset + 1, next);
}

// A layer III frame that carries a Xing, Info or VBRI header instead of audio; decoders give
// no samples for it.
bool CMpegFile::IsVbrHeaderFrame(StreamWindow& window, std::uint64_t offset) const
{
    const std::uint8_t* bytes = window.Bytes(offset, 4);
    if (!bytes) return false;
    const CFrameHeader header = CFrameHeader::FromBytes(bytes);
    if (!header.IsValid() || header.GetLayer() != 3) return false;
    const std::uint64_t sideInfo = sideInfoBytes(header);
    auto tagAt = [&](std::uint64_t at, const char* tag) {
        const std::uint8_t* found = window.Bytes(offset + at, 4);
        return found && std::memcmp(found, tag, 4) == 0;
    };
    return tagAt(4 + sideInfo, "Xing") || tagAt(4 + sideInfo, "Info") || tagAt(36, "VBRI");
}

// The next frame of audio after the one at offset, past any VBR header frames.
bool CMpegFile::FrameAfter(StreamWindow& window, std::uint64_t offset, std::uint64_t& next) const
{
    do {
        if (!NextHeader(window, offset, next)) return false;
        offset = next;
    } while (IsVbrHeaderFrame(window, next));
    return true;
}

// The first frame is the first confirmed header from the data start that is not a VBR header
// frame; without one, seeks land on the data start.
void CMpegFile::StartFrameIndex(StreamWindow& window)
{
    FrameIndex& index = frameIndex_;
    if (index.started) return;
    index.started = true;
    std::uint64_t first = dataStart_;
    index.complete = !FindFrame(window, dataStart_, first) ||
                     (IsVbrHeaderFrame(window, first) && !FrameAfter(window, first, first));
    if (index.complete) first = dataStart_;
    index.checkpoints.assign(1, first);
    index.frontierFrame = 0;
    index.frontierOffset = first;
}

// Frame n of a constant-bitrate stream starts n average frame sizes after the first one, give
// or take the padding; it is taken only when a header of that bitrate is found there. Past the
// last frame, the data end is taken when the last frame is where it should be.
bool CMpegFile::PlaceByBitrate(StreamWindow& window, std::uint64_t frame, FramePlace& place) const
{
    const FrameIndex& index = frameIndex_;
    if (index.complete && index.frontierFrame == 0) return false;
    const std::uint64_t first = index.checkpoints.front();
    const double bytes = SamplesPerFrame() * minBitrate_ * 125.0 / sampleRate_;
    if (!(bytes >= 4) || first + 4 > DataEnd()) return false;
    const auto frames = static_cast<std::uint64_t>(static_cast<double>(DataEnd() - 4 - first) / bytes) + 1;
    const bool pastEnd = frame >= frames;
    const std::uint64_t wanted = pastEnd ? frames - 1 : frame;
    const auto expected = static_cast<std::int64_t>(first + static_cast<std::uint64_t>(std::llround(wanted * bytes)));
    for (std::int64_t slack = 0; slack <= kLandingSlack; ++slack) {
        for (const std::int64_t at : {expected - slack, expected + slack}) {
            if (at < static_cast<std::int64_t>(first)) continue;
            const auto offset = static_cast<std::uint64_t>(at);
            CFrameHeader header;
            if (StreamFrameAt(window, offset, header) && header.GetBitrate() == minBitrate_ &&
                ConfirmedFrameAt(window, offset)) {
                place = pastEnd ? FramePlace{frames, DataEnd()} : FramePlace{frame, offset};
                return true;
            }
        }
    }
    return false;
}

// The common step of a walk, header words only: the frame at offset is the stream's, the next
// one starts where its length says and carries audio. False leaves every other case (the
// end, a damaged frame, a VBR header frame) to FrameAfter.
bool CMpegFile::FollowingFrame(StreamWindow& window, const StreamFrameTable& table, std::uint64_t offset,
                               std::uint64_t& next) const
{
    const std::uint8_t* bytes = window.Bytes(offset, 4);
    const std::uint32_t length = bytes ? table.Length(ReadBe32(bytes)) : 0;
    if (length == 0) return false;
    const std::uint64_t expected = offset + length;
    if (expected + 4 > DataEnd()) return false;
    bytes = window.Bytes(expected, 4);
    const std::uint32_t word = bytes ? ReadBe32(bytes) : 0;
    if (table.Length(word) == 0) return false;
    if (layer_ == 3) {
        // Where a VBR header frame has its tag; a frame of audio seldom has one of the tags'
        // first letters there, and never all four.
        const std::uint64_t tagAt = expected + 4 + sideInfoBytes(CFrameHeader(word));
        const std::uint8_t* tag = window.Bytes(tagAt, 1);
        if (!tag || *tag == 'X' || *tag == 'I') return false;
        tag = window.Bytes(expected + 36, 1);
        if (!tag || *tag == 'V') return false;
    }
    next = expected;
    return true;
}

// Walks from the nearest known frame at or before the one asked for, extending the index as
// it goes. Past the last frame it lands on the data end.
CMpegFile::FramePlace CMpegFile::PlaceByWalking(StreamWindow& window, std::uint64_t frame)
{
    StartFrameIndex(window);
    FrameIndex& index = frameIndex_;
    if (frame >= index.frontierFrame && index.complete) return {index.frontierFrame, index.frontierOffset};
    FramePlace at{index.frontierFrame, index.frontierOffset};
    if (frame < index.frontierFrame) {
        const std::uint64_t checkpoint = frame / kCheckpointFrames;
        at = {checkpoint * kCheckpointFrames, index.checkpoints[checkpoint]};
    }
    const StreamFrameTable table(version_, layer_, sampleRate_);
    while (at.frame < frame) {
        std::uint64_t next = 0;
        const bool more = FollowingFrame(window, table, at.offset, next) || FrameAfter(window, at.offset, next);
        ++at.frame;
        at.offset = more ? next : DataEnd();
        if (at.frame > index.frontierFrame) {
            index.frontierFrame = at.frame;
            index.frontierOffset = at.offset;
            index.complete = !more;
            if (more && at.frame % kCheckpointFrames == 0) index.checkpoints.push_back(at.offset);
        }
        if (!more) break;
    }
    return at;
}

// In the gapless timeline sample s is decoded sample s + LeadingSamples(). A frame that starts
// within the delays is not landed on: the seek goes to the first frame, whose decoding has
// the bit reservoir right, and the delays are dropped from there.
std::uint64_t CMpegFile::PrerollFrames(int layer) { return layer == 3 ? kLayer3PrerollFrames : kPrerollFrames; }

std::int64_t CMpegFile::Seek(std::int64_t samplePosition)
{
    samplesToDrop_ = 0;
    if (!file_.isOpen() || openMode_ == ModeCreate || frameCount_ == 0 || samplePosition < 0) return 0;
    const auto samplesPerFrame = static_cast<std::uint64_t>(SamplesPerFrame());
    if (samplesPerFrame == 0) return 0;
    const std::uint64_t decoded = static_cast<std::uint64_t>(samplePosition) + leadingSamples_;
    std::uint64_t frame = decoded / samplesPerFrame;
    if (frame * samplesPerFrame < leadingSamples_) frame = 0;
    StreamWindow window(file_, DataEnd());
    StartFrameIndex(window);
    auto placeOf = [&](std::uint64_t k) {
        FramePlace found;
        if (!IsConstantBitrate() || !PlaceByBitrate(window, k, found)) found = PlaceByWalking(window, k);
        return found;
    };
    // Past the end, the place is the data end, counted as the frame after the last.
    frame = placeOf(frame).frame;
    // Decoding starts a few frames early, so that the bit reservoir and the filter bank are
    // filled when the wanted frame comes; the converter drops what comes before it.
    const std::uint64_t preroll = PrerollFrames(layer_);
    const FramePlace place = placeOf(frame > preroll ? frame - preroll : 0);
    if (file_.seek(static_cast<std::int64_t>(place.offset)) < 0) return 0;
    bytePosition_ = place.offset - dataStart_;
    const std::uint64_t first = place.frame * samplesPerFrame;
    const std::uint64_t wanted = std::max({frame * samplesPerFrame, leadingSamples_, first});
    samplesToDrop_ = wanted - first;
    return static_cast<std::int64_t>(wanted - leadingSamples_);
}

}  // namespace orvi::formats
