#include "formats/DtsInfo.h"

#include <algorithm>
#include <vector>

#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "platform/File.h"

namespace orvi::formats {
namespace {

constexpr DWORD kRates[16] = {44100, 8000,  16000, 32000, 0,     0,     11025, 22050,
                              44100, 44100, 44100, 12000, 24000, 48000, 96000, 192000};
constexpr DWORD kBitrates[32] = {32,   56,   64,   96,   112,  128,  192,  224,  256,  320,  384,
                                 448,  512,  576,  640,  768,  896,  1024, 1152, 1280, 1344, 1408,
                                 1411, 1472, 1536, 1920, 2048, 3072, 3840, 1,    2,    3};
// RATE codes 29-31 (open, variable, lossless) name no bitrate.
constexpr int kFirstNominalRateCode = 29;
constexpr int kChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
// Masks for AMODE 11-15 follow their speaker lists: C L R LR RR overhead; CF CR LF RF LR RR;
// CL C CR L R SL SR; CL CR L R SL1 SL2 SR1 SR2; CL C CR L R SL S SR.
constexpr DWORD kChannelMasks[16] = {0x1,   0x3,   0x3,   0x3,   0x3,   0x7,   0x103, 0x7,
                                     0x33,  0x37,  0x137, 0x837, 0x137, 0x6C7, 0x6F3, 0x7C7};
constexpr DWORD kLfeMask = 0x8;
constexpr int kLfeFlag = 0x80;
constexpr int kHighestAmode = 15;  // above: user-defined layouts, not read here

constexpr DWORD kMinFrameSize = 14;
constexpr DWORD kSamplesPerBlock = 32;
constexpr std::size_t kSubstreamHeaderBytes = 12;
constexpr std::uint32_t kSubstreamSync = 0x64582025;

enum class SyncForm { None, Be16, Le16, Be14, Le14 };

SyncForm syncFormAt(const BYTE* b)
{
    if (b[0] == 0x7F && b[1] == 0xFE && b[2] == 0x80 && b[3] == 0x01) return SyncForm::Be16;
    if (b[0] == 0xFE && b[1] == 0x7F && b[2] == 0x01 && b[3] == 0x80) return SyncForm::Le16;
    if (b[0] == 0x1F && b[1] == 0xFF && b[2] == 0xE8 && b[3] == 0x00 && b[4] == 0x07 && (b[5] & 0xF0) == 0xF0)
        return SyncForm::Be14;
    if (b[0] == 0xFF && b[1] == 0x1F && b[2] == 0x00 && b[3] == 0xE8 && (b[4] & 0xF0) == 0xF0 && b[5] == 0x07)
        return SyncForm::Le14;
    return SyncForm::None;
}

// Most significant bit first over the payload of a fixed number of 16-bit words, of which
// the 14-bit forms use the low 14 bits.
class WordBits {
public:
    WordBits(const BYTE* bytes, std::size_t byteCount, SyncForm form)
        : bytes_(bytes), words_(byteCount / 2),
          bigEndian_(form == SyncForm::Be16 || form == SyncForm::Be14),
          width_(form == SyncForm::Be14 || form == SyncForm::Le14 ? 14u : 16u)
    {
    }
    unsigned read(unsigned n)
    {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
    void skip(unsigned n) { read(n); }

private:
    unsigned bit()
    {
        const std::size_t word = pos_ / width_;
        if (word >= words_) return 0;  // never past the header bytes
        const unsigned inWord = width_ - 1 - static_cast<unsigned>(pos_ % width_);
        ++pos_;
        const BYTE* w = bytes_ + word * 2;
        const unsigned value = bigEndian_ ? (w[0] << 8 | w[1]) : (w[1] << 8 | w[0]);
        return (value >> inWord) & 1u;
    }

    const BYTE* bytes_;
    std::size_t words_;
    bool bigEndian_;
    unsigned width_;
    std::size_t pos_ = 0;
};

// Size of the extension substream (DTS-HD) whose header starts at `bytes`, 0 when none does.
DWORD substreamSize(const BYTE* bytes)
{
    if (ReadBe32(bytes) != kSubstreamSync) return 0;
    WordBits bits(bytes, kSubstreamHeaderBytes, SyncForm::Be16);
    bits.skip(32 + 8 + 2);  // sync, user-defined bits, substream index
    const bool wide = bits.read(1) != 0;
    bits.skip(wide ? 12 : 8);  // header size
    return bits.read(wide ? 20 : 16) + 1;
}

}  // namespace

CDtsInfo::~CDtsInfo() = default;

DWORD CDtsInfo::ParseHeader(const BYTE* bytes, DtsHeader& header)
{
    const SyncForm form = syncFormAt(bytes);
    if (form == SyncForm::None) return 0;
    WordBits bits(bytes, HeaderBytes, form);
    bits.skip(32);  // syncword
    bits.skip(1 + 5 + 1);  // frame type, deficit sample count, CRC present
    const unsigned nblks = bits.read(7);
    const unsigned fsize = bits.read(14);
    const unsigned amode = bits.read(6);
    const unsigned sfreq = bits.read(4);
    const unsigned rate = bits.read(5);
    bits.skip(10);
    const unsigned lff = bits.read(2);

    DWORD frameSize = fsize + 1;
    // The 14-bit forms carry 14 bits in each 16-bit word; a frame fills its last word.
    if (form == SyncForm::Be14 || form == SyncForm::Le14) frameSize = (frameSize * 8 + 13) / 14 * 2;
    if (frameSize < kMinFrameSize || kRates[sfreq] == 0 || amode > kHighestAmode) return 0;

    header.FrameSize = frameSize;
    header.Samples = (nblks + 1) * kSamplesPerBlock;
    header.Amode = static_cast<int>(amode) | (lff ? kLfeFlag : 0);
    header.SampleRate = kRates[sfreq];
    header.Bitrate = kBitrates[rate];
    header.RateCode = static_cast<int>(rate);
    return frameSize;
}

DWORD CDtsInfo::ParseSubstreamHeader(const BYTE* bytes)
{
    return substreamSize(bytes);
}

HandlerResult CDtsInfo::Parse(const std::string& path)
{
    platform::File file;
    file.open(path, platform::OpenMode::Read, platform::ShareRead);
    return Parse(file);
}

HandlerResult CDtsInfo::Parse(platform::File& file)
{
    Format.fill(0);
    FrameSize = 0;
    DataOffset = 0;
    TotalSamples = 0;
    FirstFrame = {};

    if (!file.isOpen()) return kFileAccessError;
    file.seek(0);
    FileSize = static_cast<ULONGLONG>(std::max<std::int64_t>(file.size(), 0));
    std::vector<BYTE> bytes(ScanBytes);
    const std::int64_t got = file.read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    const std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;

    std::size_t at = 0;
    bool found = false;
    for (; at + HeaderBytes <= count; ++at) {
        if (ParseHeader(bytes.data() + at, FirstFrame) != 0) {
            found = true;
            break;
        }
    }
    if (!found) return kFileFormatError;

    DataOffset = static_cast<DWORD>(at);
    FrameSize = FirstFrame.FrameSize;
    // DTS-HD: each core frame is followed by an extension substream; the stream's period
    // is both, and the raw reader's seeks land on core frames only with that block size.
    std::array<BYTE, kSubstreamHeaderBytes> next{};
    const DWORD substream = file.readAt(std::int64_t(at) + FrameSize, next.data(), next.size())
                                ? substreamSize(next.data())
                                : 0;
    FrameSize += substream;

    const int amode = FirstFrame.Amode & ~kLfeFlag;
    const bool lfe = (FirstFrame.Amode & kLfeFlag) != 0;
    const DWORD channels = static_cast<DWORD>(kChannels[amode]) + (lfe ? 1 : 0);
    const DWORD mask = kChannelMasks[amode] | (lfe ? kLfeMask : 0);
    const DWORD rate = FirstFrame.SampleRate;
    const bool nominalBitrate = FirstFrame.RateCode < kFirstNominalRateCode;
    const ULONGLONG frames = (FileSize - std::min<ULONGLONG>(FileSize, DataOffset)) / FrameSize;
    const ULONGLONG avgBytes = nominalBitrate
                                   ? ULONGLONG(FirstFrame.Bitrate) * 125
                                   : ULONGLONG(FrameSize) * rate / FirstFrame.Samples;

    BYTE* wf = Format.data();
    PutWaveHeader(wf, {WAVE_FORMAT_DTS, static_cast<WORD>(channels), rate,
                       static_cast<DWORD>(std::min<ULONGLONG>(avgBytes, 0xFFFFFFFFu)), 1, 16, 4});
    PutLe32(wf + 18, mask);

    // Core frames all have the first one's size: counting them is exact, where the table
    // bitrate (1411 for a stream of 1411.2 kbit/s) drifts with the length.
    TotalSamples = frames * FirstFrame.Samples;
    return kHandlerOk;
}

}  // namespace orvi::formats
