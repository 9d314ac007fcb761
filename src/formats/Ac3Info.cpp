/*
 * Recognises AC-3 and E-AC-3 sync frames and estimates a whole file's length from its first few
 * frames. Parse scans from the start of the file and hands each candidate position to ParseFrame,
 * which checks the sync word and picks one of two header parsers by bsid. Both parsers fill a
 * FrameLayout, from which ParseFrame derives samples, bitrate and channels. The first accepted
 * frame sets the format, and the average bitrate turns the byte count into TotalSamples, so the
 * length is an estimate and not a frame count.
 */
#include "formats/Ac3Info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "platform/File.h"

namespace orvi::formats {
namespace {

// Compared with the start of each piece, not with each frame, so frames slightly beyond it can
// still be counted.
constexpr std::int64_t kScanLimit = 240000;
// Must not exceed kReadBuffer, because each read goes into a buffer of that size.
constexpr std::int64_t kReadPiece = 16000;
constexpr std::size_t kReadBuffer = 16384;
constexpr int kFramesForAverage = 5;

// Indexed by fscod; the value 3 has no entry and must be handled before the lookup.
constexpr LONG kRates[3] = {48000, 44100, 32000};
// A/52 frame sizes in 16-bit words by frmsizecod, for fscod 0, 1, 2.
constexpr WORD kFrameWords[38][3] = {
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},
    {96, 104, 144},     {96, 105, 144},     {112, 121, 168},    {112, 122, 168},
    {128, 139, 192},    {128, 140, 192},    {160, 174, 240},    {160, 175, 240},
    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},    {224, 244, 336},
    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},
    {512, 557, 768},    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},
    {768, 835, 1152},   {768, 836, 1152},   {896, 975, 1344},   {896, 976, 1344},
    {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728}, {1152, 1254, 1728},
    {1280, 1393, 1920}, {1280, 1394, 1920},
};
constexpr LONG kEac3Blocks[4] = {1, 2, 3, 6};
// Indexed by acmod, without the LFE channel. acmod 7 with LFE gives 5 + 1 = 6 channels and the
// mask 0x37 | 0x8 = 0x3F.
constexpr LONG kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr LONG kChannelMasks[8] = {0x3, 0x3, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37};
constexpr LONG kLfeMask = 0x8;

// Most significant bit first over a frame header of CAc3Info::FrameHeaderBytes bytes.
class HeaderBits {
public:
    explicit HeaderBits(const BYTE* bytes) : bytes_(bytes) {}
    void skip(unsigned n) { pos_ += n; }
    unsigned read(unsigned n)
    {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos_) {
            if (pos_ >= CAc3Info::FrameHeaderBytes * 8) return v << (n - i - 1);  // never past the header
            v = v << 1 | ((bytes_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
        }
        return v;
    }

private:
    const BYTE* bytes_;
    unsigned pos_ = 0;
};

struct FrameLayout {
    LONG type = 0, size = 0, rate = 0, blocks = 0;
    unsigned acmod = 0, lfeon = 0;
    bool addsSamples = true;  // false for a dependent or secondary substream
};

// Expects the reader just after the sync word. A negative result rejects the frame.
int parseEac3(HeaderBits& bits, FrameLayout& layout)
{
    layout.type = 2;
    const unsigned strmtyp = bits.read(2);
    // Gives the same code as a missing sync word, so Parse does not count it as a damaged frame.
    if (strmtyp == 3) return -1;
    const unsigned substreamid = bits.read(3);
    layout.addsSamples = strmtyp != 1 && substreamid == 0;
    // The field holds the size in 16-bit words less one: 767 gives 767 * 2 + 2 = 1536 bytes.
    layout.size = static_cast<LONG>(bits.read(11)) * 2 + 2;
    if (layout.size < 7) return -3;
    unsigned fscod = bits.read(2);
    unsigned next = bits.read(2);
    // With fscod 3 the next two bits select a halved rate instead of the block count, which is
    // then fixed at 6; a second code of 0 gives 24000 Hz.
    if (fscod == 3) {
        if (next == 3) return -3;
        layout.rate = kRates[next] / 2;
        layout.blocks = 6;
    } else {
        layout.rate = kRates[fscod];
        layout.blocks = kEac3Blocks[next];
    }
    layout.acmod = bits.read(3);
    layout.lfeon = bits.read(1);
    return 0;
}

int parseAc3(HeaderBits& bits, FrameLayout& layout)
{
    layout.type = 1;
    bits.skip(16);  // crc1
    unsigned fscod = bits.read(2);
    if (fscod == 3) return -4;
    unsigned frmsizecod = bits.read(6);
    if (frmsizecod > 37) return -3;
    unsigned bsid = bits.read(5);
    bits.skip(3);  // bsmod
    layout.acmod = bits.read(3);
    // Which mix fields are present depends on acmod, so they must be skipped exactly for lfeon to
    // be read from the right bit.
    if (layout.acmod == 2) {
        bits.skip(2);  // dsurmod
    } else {
        if ((layout.acmod & 1) && layout.acmod != 1) bits.skip(2);  // cmixlev
        if (layout.acmod & 4) bits.skip(2);                          // surmixlev
    }
    layout.lfeon = bits.read(1);
    // bsid 8 and below give shift 0. The frame size is not shifted, so the bitrate ParseFrame
    // computes falls with the rate.
    unsigned shift = std::max(bsid, 8u) - 8;  // bsid 9 and 10: half and quarter rate
    layout.rate = kRates[fscod] >> shift;
    layout.size = kFrameWords[frmsizecod][fscod] * 2;
    layout.blocks = 6;
    return 0;
}

DWORD clampToDword(double v)
{
    // Written as a negated test so that NaN also becomes 0; converting an out-of-range double to
    // an integer is undefined.
    if (!(v > 0)) return 0;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(v);
}

}  // namespace

CAc3Info::~CAc3Info() = default;

// Returns the frame size in bytes, or a negative code that leaves frame untouched. The caller must
// provide FrameHeaderBytes readable bytes.
int CAc3Info::ParseFrame(const BYTE* bytes, Ac3Frame& frame)
{
    if (bytes[0] != 0x0B || bytes[1] != 0x77) return -1;
    HeaderBits bits(bytes);
    // bsid sits at bit 40 in both syntaxes, so it is read first, and a second reader then starts
    // again after the sync word.
    bits.skip(40);
    unsigned bsid = bits.read(5);
    if (bsid > 16) return -2;

    HeaderBits fields(bytes);
    fields.skip(16);
    FrameLayout layout;
    int rc = bsid > 10 ? parseEac3(fields, layout) : parseAc3(fields, layout);
    if (rc != 0) return rc;

    frame.Type = layout.type;
    frame.FrameSize = layout.size;
    frame.SampleRate = layout.rate;
    frame.Samples = layout.addsSamples ? layout.blocks * 256 : 0;
    // Bits per second: 1792 bytes at 48000 Hz with 6 blocks give 1792 * 8 * 48000 / 1536 = 448000.
    frame.Bitrate = static_cast<LONG>(
        std::lround(double(layout.size) * 8.0 * layout.rate / (double(layout.blocks) * 256.0)));
    frame.Channels = kChannels[layout.acmod] + (layout.lfeon ? 1 : 0);
    frame.ChannelMask = kChannelMasks[layout.acmod] | (layout.lfeon ? kLfeMask : 0);
    return layout.size;
}

HandlerResult CAc3Info::Parse(const std::string& path)
{
    platform::File file;
    file.open(path, platform::OpenMode::Read, platform::ShareRead);
    return Parse(file);
}

HandlerResult CAc3Info::Parse(platform::File& file)
{
    Format.fill(0);
    TotalSamples = 0;
    FirstFrame = {};
    DataOffset = 0;
    AverageBitrate = 0;

    if (!file.isOpen()) return kFileAccessError;
    file.seek(0);
    FileSize = static_cast<ULONGLONG>(std::max<std::int64_t>(file.size(), 0));

    const std::int64_t limit = std::min<std::int64_t>(static_cast<std::int64_t>(FileSize), kScanLimit);
    std::vector<BYTE> buffer(kReadBuffer);
    int counted = 0;
    int damaged = 0;
    double bitrateSum = 0;
    std::int64_t p = 0;
    while (p <= limit && counted < kFramesForAverage) {
        if (file.seek(p) != p) break;
        const std::int64_t count = file.read(buffer.data(), kReadPiece);
        // Fewer bytes than one header end the scan; otherwise the inner loop advances at least one
        // byte, so the outer loop cannot stall.
        if (count <= static_cast<std::int64_t>(FrameHeaderBytes) - 1) break;
        std::int64_t i = 0;
        while (i + static_cast<std::int64_t>(FrameHeaderBytes) <= count && counted < kFramesForAverage) {
            Ac3Frame frame;
            const int r = ParseFrame(buffer.data() + i, frame);
            if (r > 0) {
                if (frame.SampleRate > 0) {
                    if (counted == 0) {
                        FirstFrame = frame;
                        DataOffset = static_cast<ULONGLONG>(p + i);
                    }
                    ++counted;
                    bitrateSum += frame.Bitrate / 1000.0;
                }
                // Steps over the whole frame, possibly past the end of this piece; the next seek
                // then lands on the following frame.
                i += r;
            } else {
                ++i;
                if (r != -1) ++damaged;
            }
        }
        // A header cut off by the end of the piece was not examined, so the next read starts at
        // it.
        p += i;
    }

    if (counted > 0) AverageBitrate = bitrateSum / counted;
    // Fails only if sync words were found but no frame could be used.
    if (counted == 0 && damaged > 0) return kFileFormatError;

    BYTE* wf = Format.data();
    // The average is in kbit/s, so 125 converts it to bytes per second: 448 gives 56000. The 4
    // extra bytes hold the channel mask.
    PutWaveHeader(wf, {WAVE_FORMAT_AC3, static_cast<WORD>(FirstFrame.Channels), static_cast<DWORD>(FirstFrame.SampleRate),
                       clampToDword(AverageBitrate * 125), 1, 16, 4});
    PutLe32(wf + 18, static_cast<std::uint32_t>(FirstFrame.ChannelMask));

    // Bytes before the first frame (other data, a tag) are no audio.
    if (AverageBitrate > 0) {
        // At 448 kbit/s, 5600000 bytes last 100 seconds, which is 4800000 samples at 48000 Hz.
        const double seconds = double(FileSize - DataOffset) / (AverageBitrate * 0.125) / 1000.0;
        TotalSamples = static_cast<ULONGLONG>(seconds * FirstFrame.SampleRate);
    }
    return kHandlerOk;
}

}  // namespace orvi::formats
