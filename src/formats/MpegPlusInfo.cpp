#include "formats/MpegPlusInfo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/ByteOrder.h"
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
};

bool parseSv7Header(const BYTE* bytes, std::size_t count, Sv7Header& header)
{
    if (count < CMpegPlusInfo::HeaderBytes || !startsSv7Header(bytes)) return false;
    StreamBits bits(bytes, count);
    header.version = bits.read(32) >> 24;
    header.frames = bits.read(32);
    bits.skip(1 + 1 + 6 + 4 + 2);  // intensity stereo, mid/side, maximum band, profile, link
    header.rate = kRates[bits.read(2)];
    return true;
}

// Byte offset of the first "MP+" in the file, reading overlapping pieces; -1 when none.
std::int64_t findHeader(platform::File& file)
{
    std::vector<BYTE> piece(kSearchPiece);
    std::int64_t start = 0;
    for (;;) {
        if (file.seek(start) != start) return -1;
        const std::int64_t count = file.read(piece.data(), kSearchPiece);
        if (count <= kSearchOverlap + 1) return -1;
        for (std::int64_t i = 0; i + kSearchOverlap < count; ++i)
            if (piece[i] == 'M' && piece[i + 1] == 'P' && piece[i + 2] == '+') return start + i;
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

int CMpegPlusInfo::Parse(const std::string& path)
{
    Format.fill(0);
    HeaderOffset = 0;
    TotalSamples = 0;
    Bitrate = 0;
    SampleRate = 0;
    StreamVersion = 0;
    FrameCount = 0;

    platform::File file;
    if (!file.open(path, platform::OpenMode::Read, platform::ShareRead)) return 3;
    HeaderOffset = std::max<std::int64_t>(findHeader(file), 0);
    file.close();

    if (!file.open(path, platform::OpenMode::Read, platform::ShareRead)) return 3;
    std::vector<BYTE> bytes(kHeaderRead);
    if (file.seek(HeaderOffset) != HeaderOffset) return 3;
    const std::int64_t got = file.read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (got <= 0) return 3;
    Sv7Header header;
    if (!parseSv7Header(bytes.data(), static_cast<std::size_t>(got), header)) return 4;
    FileSize = static_cast<ULONGLONG>(std::max<std::int64_t>(file.size(), 0));
    file.close();

    StreamVersion = header.version;
    FrameCount = header.frames;
    SampleRate = header.rate;
    TotalSamples = FrameCount * FrameSamples;
    if (FrameCount > 0) {
        const double kbits = SampleRate / 1000.0 / double(FrameSamples) * 8.0 * double(FileSize) / double(FrameCount);
        Bitrate = static_cast<DWORD>(std::min(kbits, double(0xFFFFFFFFu / 125)));
    } else {
        Bitrate = kDefaultBitrate;
    }

    BYTE* wf = Format.data();
    PutWaveHeader(wf, {WAVE_FORMAT_MUSEPACK, 2, SampleRate, static_cast<DWORD>(Bitrate * 125), kBlockAlign, 16, 0});
    return 0;
}

int CMpegPlusInfo::UpdateHeader(const std::string& path, ULONGLONG frameCount, ULONGLONG totalSamples)
{
    const GaplessFields fields = gaplessFields(frameCount, totalSamples);
    if (fields.frames > 0xFFFFFFFFu) return 1;

    platform::File file;
    if (!file.open(path, platform::OpenMode::ReadWrite, platform::ShareRead)) return 3;
    std::array<BYTE, HeaderBytes> header{};
    if (!file.readAt(0, header.data(), header.size()) || !startsSv7Header(header.data())) return 4;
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
