#include "formats/AacInfo.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "platform/File.h"
#include "tags/Id3v2Header.h"

namespace orvi::formats {

namespace {

constexpr std::size_t kProbeBytes = 4096;
constexpr std::size_t kWindowBytes = 65536;
constexpr std::uint64_t kId3v2HeaderBytes = 10;
constexpr std::uint64_t kId3v2FooterBytes = 10;
constexpr std::uint8_t kId3v2FooterFlag = 0x10;
constexpr int kId3v24 = 3;
constexpr WORD kAacExtraBytes = 8;

constexpr DWORD kSampleRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                    24000, 22050, 16000, 12000, 11025, 8000};

// By channel configuration. 0 leaves the layout to the stream's program config element;
// stereo is the common case. 7 is 7.1 with the side pair after the back pair.
constexpr WORD kChannels[8] = {2, 1, 2, 3, 4, 5, 6, 8};
constexpr DWORD kChannelMasks[8] = {0x3, 0x3, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x63F};

// The fixed and variable parts of one ADTS header.
struct AdtsHeader {
    unsigned layer = 0;
    bool protectionAbsent = true;
    unsigned profile = 0;
    unsigned samplingIndex = 0;
    unsigned channelConfig = 0;
    unsigned frameLength = 0;
    unsigned rawBlocks = 0;  // raw data blocks in the frame, 1 to 4

    static AdtsHeader From(const BYTE* p)
    {
        AdtsHeader h;
        h.layer = (p[1] >> 1) & 0x3;
        h.protectionAbsent = (p[1] & 0x1) != 0;
        h.profile = p[2] >> 6;
        h.samplingIndex = (p[2] >> 2) & 0xF;
        h.channelConfig = ((p[2] & 0x1) << 2) | (p[3] >> 6);
        h.frameLength = ((p[3] & 0x3u) << 11) | (unsigned(p[4]) << 3) | (p[5] >> 5);
        h.rawBlocks = (p[6] & 0x3) + 1;
        return h;
    }
    unsigned headerLength() const { return protectionAbsent ? 7 : 9; }
};

bool hasSyncWord(const BYTE* p) { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

// A header that can start a frame of a stream: sync word, layer 0, a known sampling rate and
// a frame long enough for its own header.
bool isUsableHeader(const BYTE* p, AdtsHeader& header)
{
    if (!hasSyncWord(p)) return false;
    header = AdtsHeader::From(p);
    return header.layer == 0 && header.samplingIndex < 12 && header.frameLength >= header.headerLength();
}

bool continuesStream(const AdtsHeader& next, const AdtsHeader& first)
{
    return next.samplingIndex == first.samplingIndex && next.channelConfig == first.channelConfig;
}

// Forward reads through one buffer; `at` refills it when the asked range is not inside.
class ForwardWindow {
public:
    ForwardWindow(platform::File& file, std::uint64_t end) : file_(file), end_(end), bytes_(kWindowBytes) {}

    // The count bytes at offset, or null when they lie past the end or cannot be read.
    const BYTE* at(std::uint64_t offset, std::size_t count)
    {
        if (offset > end_ || count > end_ - offset) return nullptr;
        if (offset >= base_ && offset + count <= base_ + filled_) return bytes_.data() + (offset - base_);
        base_ = offset;
        filled_ = 0;
        if (file_.seek(static_cast<std::int64_t>(offset)) < 0) return nullptr;
        const std::uint64_t wanted = std::min<std::uint64_t>(bytes_.size(), end_ - offset);
        const std::int64_t got = file_.read(bytes_.data(), static_cast<std::int64_t>(wanted));
        if (got <= 0) return nullptr;
        filled_ = static_cast<std::size_t>(got);
        return count <= filled_ ? bytes_.data() : nullptr;
    }

private:
    platform::File& file_;
    std::uint64_t end_;
    std::vector<BYTE> bytes_;
    std::uint64_t base_ = 0;
    std::size_t filled_ = 0;
};

// The whole ID3v2 tag at the start of the file (header, body, footer), 0 when there is none.
std::uint64_t leadingTagSize(platform::File& file)
{
    if (file.seek(0) < 0) return 0;
    tags::Id3v2Header header;
    if (!tags::ReadId3v2Header(file, header)) return 0;
    const bool hasFooter = header.version == kId3v24 && (header.flags & kId3v2FooterFlag) != 0;
    return kId3v2HeaderBytes + header.size + (hasFooter ? kId3v2FooterBytes : 0);
}

}  // namespace

CAacInfo::~CAacInfo() = default;

DWORD CAacInfo::ParseFrame(const BYTE* p, DWORD& samples)
{
    AdtsHeader header;
    if (!isUsableHeader(p, header)) return 0;
    samples = static_cast<DWORD>(header.rawBlocks * kSamplesPerFrame);
    return header.frameLength;
}

bool CAacInfo::ContinuesStream(const BYTE* first, const BYTE* p)
{
    return continuesStream(AdtsHeader::From(p), AdtsHeader::From(first));
}

HandlerResult CAacInfo::Parse(const std::string& path)
{
    platform::File file;
    file.open(path, platform::OpenMode::Read, platform::ShareRead);
    return Parse(file);
}

HandlerResult CAacInfo::Parse(platform::File& file)
{
    TotalSamples = 0;
    FrameCount = 0;
    HeaderCount = 0;
    if (!file.isOpen()) return kFileAccessError;
    file.seek(0);
    const std::int64_t size = file.size();
    if (size <= 0) return kFileFormatError;
    const auto fileSize = static_cast<std::uint64_t>(size);

    DataOffset = leadingTagSize(file);
    if (DataOffset >= fileSize) return kFileFormatError;
    DataSize = fileSize - DataOffset;

    // Stream offsets count from the end of the tag.
    ForwardWindow window(file, fileSize);
    auto at = [&](std::uint64_t p, std::size_t n) { return window.at(DataOffset + p, n); };

    const BYTE* start = at(0, 4);
    if (start && std::memcmp(start, "ADIF", 4) == 0) return kFileFormatError;  // ADIF streams are not supported

    const std::uint64_t probeEnd = std::min<std::uint64_t>(kProbeBytes, DataSize);
    std::uint64_t first = 0;
    AdtsHeader header;
    for (;; ++first) {
        if (first + kAdtsHeaderSize > probeEnd) return kFileFormatError;
        const BYTE* p = at(first, kAdtsHeaderSize);
        if (!p) return kFileFormatError;
        if (isUsableHeader(p, header) && header.frameLength <= DataSize - first) {
            std::memcpy(HeaderBytes.data(), p, kAdtsHeaderSize);
            break;
        }
    }
    HeaderCount = kAdtsHeaderSize;
    Profile = static_cast<WORD>(header.profile);
    SampleRate = kSampleRates[header.samplingIndex];
    Channels = kChannels[header.channelConfig];
    ChannelMask = kChannelMasks[header.channelConfig];

    // Only whole frames that continue the first one count; anything else is passed byte by byte.
    ULONGLONG blocks = 0;
    for (std::uint64_t p = first; p + kAdtsHeaderSize <= DataSize;) {
        const BYTE* bytes = at(p, kAdtsHeaderSize);
        if (!bytes) break;
        AdtsHeader next;
        if (isUsableHeader(bytes, next) && continuesStream(next, header) && next.frameLength <= DataSize - p) {
            ++FrameCount;
            blocks += next.rawBlocks;
            p += next.frameLength;
        } else {
            ++p;
        }
    }
    TotalSamples = blocks * kSamplesPerFrame;
    Bitrate = TotalSamples == 0 ? 0.0
                                : static_cast<double>(DataSize) * 8.0 * SampleRate /
                                      (static_cast<double>(TotalSamples) * 1000.0);
    BuildWaveFormat();
    return kHandlerOk;
}

void CAacInfo::BuildWaveFormat()
{
    Format.fill(0);
    const double avgBytes = std::min(Bitrate * 125.0, double(std::numeric_limits<DWORD>::max()));
    const WORD extra = static_cast<WORD>(kAacExtraBytes + HeaderCount);
    BYTE* p = Format.data();
    PutWaveHeader(p, {WAVE_FORMAT_AAC, static_cast<WORD>(Channels), SampleRate, static_cast<DWORD>(avgBytes), 1, 16,
                      static_cast<WORD>(extra)});
    PutLe32(p + 18, ChannelMask);
    PutLe16(p + 22, 0);
    PutLe16(p + 24, Profile);
    std::memcpy(p + 26, HeaderBytes.data(), HeaderCount);
}

}  // namespace orvi::formats
