#include "formats/MpegPlusInfo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "platform/File.h"

namespace orvi::formats {
namespace {

constexpr std::int64_t kSearchPiece = 4096;
constexpr std::int64_t kSearchOverlap = 3;
constexpr std::size_t kHeaderRead = 4096;
constexpr DWORD kRates[4] = {44100, 48000, 37800, 32000};
constexpr DWORD kDefaultBitrate = 128;  // kbit/s, when the header counts no frame
constexpr WORD kBlockAlign = 4096;

constexpr std::int64_t kFrameCountOffset = 4;
constexpr std::uint32_t kUnknownFrameCount = 0xFFFFFFFF;  // a placeholder, like 0
constexpr std::int64_t kGaplessWordOffset = 20;
constexpr std::uint32_t kGaplessFlag = 0x80000000u;
constexpr unsigned kLastFrameShift = 20;
constexpr std::uint32_t kLastFrameField = 0x7FFu << kLastFrameShift;

bool isSv7Version(unsigned version)
{
    return version == 0x07 || version == 0x17 || version == 0xF7;
}

bool startsSv7Header(const BYTE* bytes)
{
    return bytes[0] == 'M' && bytes[1] == 'P' && bytes[2] == '+' && isSv7Version(bytes[3]);
}

// Most significant bit first within little-endian 32-bit words, over whole words only.
class StreamBits {
public:
    StreamBits(const BYTE* bytes, std::size_t count) : bytes_(bytes), words_(count / 4) {}
    std::uint32_t read(unsigned n)
    {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
    void skip(unsigned n) { read(n); }

private:
    std::uint32_t bit()
    {
        const std::size_t word = pos_ / 32;
        if (word >= words_) return 0;
        const unsigned inWord = 31 - static_cast<unsigned>(pos_ % 32);
        ++pos_;
        return (ReadLe32(bytes_ + word * 4) >> inWord) & 1u;
    }

    const BYTE* bytes_;
    std::size_t words_;
    std::size_t pos_ = 0;
};

struct Sv7Header {
    DWORD version = 0;
    ULONGLONG frames = 0;
    DWORD rate = 0;
    bool gapless = false;
    DWORD lastFrameSamples = 0;

    // A true-gapless header says how much of the last frame is audio; otherwise frames are whole.
    ULONGLONG totalSamples() const
    {
        const ULONGLONG frameSamples = CMpegPlusInfo::FrameSamples;
        if (gapless && frames > 0 && lastFrameSamples >= 1 && lastFrameSamples <= frameSamples)
            return (frames - 1) * frameSamples + lastFrameSamples;
        return frames * frameSamples;
    }
};

bool parseSv7Header(const BYTE* bytes, std::size_t count, Sv7Header& header)
{
    if (count < CMpegPlusInfo::HeaderBytes || !startsSv7Header(bytes)) return false;
    StreamBits bits(bytes, count);
    header.version = bits.read(32) >> 24;
    header.frames = bits.read(32);
    bits.skip(1 + 1 + 6 + 4 + 2);  // intensity stereo, mid/side, maximum band, profile, link
    header.rate = kRates[bits.read(2)];
    bits.skip(16 + 16 + 16 + 16 + 16);  // estimated peak, title gain and peak, album gain and peak
    header.gapless = bits.read(1) != 0;
    header.lastFrameSamples = bits.read(11);
    return true;
}

// SV8: "MPCK", then packets of a two-letter key, a length that counts the key and itself,
// and the payload. The stream header ("SH") comes first and holds the sample count.
constexpr BYTE kSv8Magic[4] = {'M', 'P', 'C', 'K'};
constexpr std::size_t kSv8KeyBytes = 2;
constexpr std::size_t kMaxVarlenBytes = 8;
constexpr DWORD kSv8Version = 8;

// A length of 7-bit groups, most significant first, with the top bit set on all but the last.
bool readVarlen(const BYTE* bytes, std::size_t count, std::size_t& at, ULONGLONG& value)
{
    value = 0;
    for (std::size_t used = 0; used < kMaxVarlenBytes && at < count; ++used) {
        const BYTE b = bytes[at++];
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

bool isPacketKey(const BYTE* key) { return key[0] >= 'A' && key[0] <= 'Z' && key[1] >= 'A' && key[1] <= 'Z'; }

struct Sv8Header {
    ULONGLONG samples = 0;  // beginning silence taken off
    DWORD rate = 0;
    WORD channels = 0;
};

// The stream header's fields after its CRC: version, sample count, beginning silence, then
// the rate index (3 bits), bands (5), channels - 1 (4), mid/side (1), frames per packet (3).
bool parseSv8StreamHeader(const BYTE* body, std::size_t size, Sv8Header& header)
{
    std::size_t at = 4;
    if (size < at + 1 || body[at++] != kSv8Version) return false;
    ULONGLONG samples = 0;
    ULONGLONG silence = 0;
    if (!readVarlen(body, size, at, samples) || !readVarlen(body, size, at, silence) || at + 2 > size) return false;
    const unsigned rateIndex = body[at] >> 5;
    if (rateIndex >= std::size(kRates)) return false;
    header.rate = kRates[rateIndex];
    header.channels = static_cast<WORD>((body[at + 1] >> 4) + 1);
    header.samples = samples > silence ? samples - silence : 0;
    return true;
}

bool parseSv8Header(const BYTE* bytes, std::size_t count, Sv8Header& header)
{
    if (count < sizeof kSv8Magic || std::memcmp(bytes, kSv8Magic, sizeof kSv8Magic) != 0) return false;
    for (std::size_t at = sizeof kSv8Magic; at + kSv8KeyBytes < count;) {
        const BYTE* key = bytes + at;
        std::size_t body = at + kSv8KeyBytes;
        ULONGLONG size = 0;
        if (!isPacketKey(key) || !readVarlen(bytes, count, body, size) || size < body - at) return false;
        if (std::memcmp(key, "SH", 2) == 0)
            return size <= count - at && parseSv8StreamHeader(bytes + body, static_cast<std::size_t>(size) - (body - at), header);
        if (std::memcmp(key, "AP", 2) == 0 || std::memcmp(key, "SE", 2) == 0) return false;
        if (size > count - at) return false;
        at += static_cast<std::size_t>(size);
    }
    return false;
}

bool startsHeaderAt(const BYTE* bytes)
{
    return (bytes[0] == 'M' && bytes[1] == 'P' && bytes[2] == '+') || std::memcmp(bytes, kSv8Magic, 4) == 0;
}

// Byte offset of the first "MP+" or "MPCK" in the file, reading overlapping pieces; -1 when none.
std::int64_t findHeader(platform::File& file)
{
    std::vector<BYTE> piece(kSearchPiece);
    std::int64_t start = 0;
    for (;;) {
        if (file.seek(start) != start) return -1;
        const std::int64_t count = file.read(piece.data(), kSearchPiece);
        if (count <= kSearchOverlap + 1) return -1;
        for (std::int64_t i = 0; i + kSearchOverlap < count; ++i)
            if (startsHeaderAt(&piece[static_cast<std::size_t>(i)])) return start + i;
        start += count - kSearchOverlap;
    }
}

// The frame count and true-gapless word for a stream of `totalSamples` samples in at least
// `frameCount` frames: the last frame holds 1..1152 of them when the total ends in it.
struct GaplessFields {
    ULONGLONG frames = 0;
    bool gapless = false;
    DWORD lastFrameSamples = 0;
};

GaplessFields gaplessFields(ULONGLONG frameCount, ULONGLONG totalSamples)
{
    const ULONGLONG frameSamples = CMpegPlusInfo::FrameSamples;
    GaplessFields f;
    f.frames = std::max(frameCount, totalSamples / frameSamples + (totalSamples % frameSamples ? 1 : 0));
    if (f.frames > 0 && totalSamples > (f.frames - 1) * frameSamples) {
        f.gapless = true;
        f.lastFrameSamples = static_cast<DWORD>(totalSamples - (f.frames - 1) * frameSamples);
    }
    return f;
}

}  // namespace

CMpegPlusInfo::~CMpegPlusInfo() = default;

HandlerResult CMpegPlusInfo::Parse(const std::string& path)
{
    platform::File file;
    file.open(path, platform::OpenMode::Read, platform::ShareRead);
    return Parse(file);
}

HandlerResult CMpegPlusInfo::Parse(platform::File& file)
{
    Format.fill(0);
    HeaderOffset = 0;
    TotalSamples = 0;
    Bitrate = 0;
    SampleRate = 0;
    StreamVersion = 0;
    FrameCount = 0;

    if (!file.isOpen()) return kFileAccessError;
    HeaderOffset = std::max<std::int64_t>(findHeader(file), 0);

    std::vector<BYTE> bytes(kHeaderRead);
    if (file.seek(HeaderOffset) != HeaderOffset) return kFileAccessError;
    const std::int64_t got = file.read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (got <= 0) return kFileAccessError;
    FileSize = static_cast<ULONGLONG>(std::max<std::int64_t>(file.size(), 0));

    WORD channels = 2;
    Sv7Header header;
    Sv8Header sv8;
    if (parseSv7Header(bytes.data(), static_cast<std::size_t>(got), header)) {
        StreamVersion = header.version;
        FrameCount = header.frames;
        SampleRate = header.rate;
        TotalSamples = header.totalSamples();
    } else if (parseSv8Header(bytes.data(), static_cast<std::size_t>(got), sv8)) {
        StreamVersion = kSv8Version;
        TotalSamples = sv8.samples;
        FrameCount = (TotalSamples + FrameSamples - 1) / FrameSamples;
        SampleRate = sv8.rate;
        channels = sv8.channels;
    } else {
        return kFileFormatError;
    }
    if (FrameCount > 0) {
        const double kbits = SampleRate / 1000.0 / double(FrameSamples) * 8.0 * double(FileSize) / double(FrameCount);
        Bitrate = static_cast<DWORD>(std::min(kbits, double(0xFFFFFFFFu / 125)));
    } else {
        Bitrate = kDefaultBitrate;
    }

    BYTE* wf = Format.data();
    PutWaveHeader(wf, {WAVE_FORMAT_MUSEPACK, channels, SampleRate, static_cast<DWORD>(Bitrate * 125), kBlockAlign, 16, 0});
    return kHandlerOk;
}

int CMpegPlusInfo::UpdateHeader(const std::string& path, ULONGLONG frameCount, ULONGLONG totalSamples)
{
    const GaplessFields fields = gaplessFields(frameCount, totalSamples);
    if (fields.frames > 0xFFFFFFFFu) return 1;

    platform::File file;
    if (!file.open(path, platform::OpenMode::ReadWrite, platform::ShareRead)) return kFileAccessError;
    std::array<BYTE, HeaderBytes> header{};
    if (!file.readAt(0, header.data(), header.size()) || !startsSv7Header(header.data())) return kFileFormatError;
    // A stream copied as it was coded brings its own count; the count the writing path has is
    // only an estimate from the byte rate (off by up to 1%), so a real count is kept.
    if (const std::uint32_t stated = ReadLe32(header.data() + kFrameCountOffset);
        stated != 0 && stated != kUnknownFrameCount)
        return 0;

    std::uint32_t word = ReadLe32(header.data() + kGaplessWordOffset);
    word &= ~(kGaplessFlag | kLastFrameField);
    if (fields.gapless) word |= kGaplessFlag | (fields.lastFrameSamples << kLastFrameShift);
    BYTE frames[4];
    BYTE gapless[4];
    PutLe32(frames, static_cast<std::uint32_t>(fields.frames));
    PutLe32(gapless, word);

    bool ok = file.seek(kFrameCountOffset) == kFrameCountOffset && file.write(frames, 4) == 4 &&
              file.seek(kGaplessWordOffset) == kGaplessWordOffset && file.write(gapless, 4) == 4;
    file.seek(0, platform::Origin::End);
    file.close();
    return ok ? 0 : 3;
}

}  // namespace orvi::formats
