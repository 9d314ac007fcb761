/*
 * Recognises an AMR stream by its magic, takes mode and bitrate from the first frame, and gets the
 * length by hopping from one frame header to the next. Parse resets the results, lets ParseFile
 * fill them and then builds the wave format, even after a failure. FrameType ties the steps
 * together: it stays -1 until the first frame is accepted, and BuildWaveFormat reads that as an
 * unknown mode.
 */
#include "formats/AmrInfo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "platform/File.h"

namespace orvi::formats {

namespace {

constexpr char kNarrowMagic[] = "#!AMR\n";
constexpr char kWideMagic[] = "#!AMR-WB\n";
constexpr std::size_t kNarrowMagicBytes = sizeof kNarrowMagic - 1;
constexpr std::size_t kWideMagicBytes = sizeof kWideMagic - 1;
constexpr std::size_t kWindowBytes = 65536;

constexpr unsigned kNoData = 15;
constexpr unsigned kSpeechLost = 14;  // wideband only
// Bits 7, 1 and 0 of a header byte, which must be clear for the byte to start a frame.
constexpr BYTE kPaddingBits = 0x83;

// Payload bytes after the frame header byte; 0 where the type has no frame of its own.
constexpr unsigned kNarrowPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
constexpr unsigned kWidePayload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};

// Speech modes, bit/s.
constexpr DWORD kNarrowBitrate[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
constexpr DWORD kWideBitrate[9] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};

constexpr WORD kAmrExtraBytes = 2;
constexpr WORD kNoFrameType = 0xFFFF;

// The type sits in bits 3 to 6: 0x3C gives 7, in narrowband a frame of 31 + 1 = 32 bytes.
unsigned frameTypeOf(BYTE header) { return (header >> 3) & 0x0F; }

DWORD speechBitrate(bool wideband, unsigned frameType)
{
    // The limits keep the index inside the tables, which cover speech modes only; other types
    // yield 0.
    if (wideband) return frameType < 9 ? kWideBitrate[frameType] : 0;
    return frameType < 8 ? kNarrowBitrate[frameType] : 0;
}

// Bytes of the frame a header byte starts, 0 when the byte cannot start one.
unsigned frameBytesAt(BYTE header, bool wideband)
{
    if (header & kPaddingBits) return 0;
    return CAmrInfo::FrameBytes(wideband, frameTypeOf(header));
}

// Counts whole frames from offset to end, stepping over bytes that start none.
std::uint64_t countFrames(platform::File& file, std::uint64_t offset, std::uint64_t end, bool wideband)
{
    std::vector<BYTE> bytes(kWindowBytes);
    std::uint64_t frames = 0;
    std::uint64_t base = offset;
    std::size_t filled = 0;
    for (std::uint64_t p = offset; p < end;) {
        // The window is refilled only when p has left it. Only the header byte is examined, so a
        // frame may extend past the window, and the next read then starts at the following header.
        if (p < base || p >= base + filled) {
            if (file.seek(static_cast<std::int64_t>(p)) < 0) break;
            const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes.size(), end - p));
            const std::int64_t got = file.read(bytes.data(), wanted);
            if (got <= 0) break;
            base = p;
            filled = static_cast<std::size_t>(got);
        }
        const unsigned length = frameBytesAt(bytes[p - base], wideband);
        if (length == 0) {
            // Moving one byte at a time finds the next plausible header after damage.
            ++p;
            continue;
        }
        if (length > end - p) break;  // cut short
        ++frames;
        p += length;
    }
    return frames;
}

}  // namespace

CAmrInfo::~CAmrInfo() = default;

unsigned CAmrInfo::FrameBytes(bool wideband, unsigned frameType)
{
    if (frameType > 15) return 0;
    // These types consist of the header byte alone, yet they count as frames and so add to the
    // length.
    if (frameType == kNoData || (wideband && frameType == kSpeechLost)) return 1;
    const unsigned payload = wideband ? kWidePayload[frameType] : kNarrowPayload[frameType];
    return payload ? payload + 1 : 0;
}

HandlerResult CAmrInfo::Parse(const std::string& path)
{
    platform::File file;
    // The result of open is not tested here; ParseFile checks isOpen and reports the failure.
    file.open(path, platform::OpenMode::Read, platform::ShareRead);
    return Parse(file);
}

HandlerResult CAmrInfo::Parse(platform::File& file)
{
    TotalSamples = 0;
    FrameCount = 0;
    FrameSize = 0;
    Bitrate = 0;
    FrameType = -1;
    SampleRate = 0;
    Wideband = false;
    DataOffset = 0;
    const HandlerResult result = ParseFile(file);
    BuildWaveFormat();
    return result;
}

HandlerResult CAmrInfo::ParseFile(platform::File& file)
{
    if (!file.isOpen()) return kFileAccessError;
    file.seek(0);
    const std::int64_t size = file.size();
    if (size <= 0) return kFileFormatError;
    FileSize = static_cast<ULONGLONG>(size);

    // Zero filling gives the wideband comparison defined bytes when the file holds fewer than
    // nine.
    std::array<char, kWideMagicBytes> magic{};
    // A narrowband file of one frame may be shorter than the wideband magic.
    if (file.read(magic.data(), magic.size()) < static_cast<std::int64_t>(kNarrowMagicBytes)) return kFileFormatError;
    if (std::memcmp(magic.data(), kWideMagic, kWideMagicBytes) == 0) {
        Wideband = true;
        DataOffset = kWideMagicBytes;
        SampleRate = 16000;
    } else if (std::memcmp(magic.data(), kNarrowMagic, kNarrowMagicBytes) == 0) {
        DataOffset = kNarrowMagicBytes;
        SampleRate = 8000;
    } else {
        return kFileFormatError;
    }

    BYTE header = 0;
    if (file.seek(static_cast<std::int64_t>(DataOffset)) < 0 || file.read(&header, 1) != 1) return kFileFormatError;
    const unsigned type = frameTypeOf(header);
    // A stream starting with a comfort noise or no-data frame is refused here, although
    // countFrames accepts such frames later on.
    if (!CheckFrame(type)) return kFileFormatError;
    FrameType = static_cast<int>(type);
    FrameSize = FrameBytes(Wideband, type);
    // Any length will do, down to a single frame, as long as that frame is whole.
    if (DataOffset + FrameSize > FileSize) {
        // Back to the unaccepted state, so that BuildWaveFormat does not describe a mode whose
        // frame is incomplete.
        FrameType = -1;
        FrameSize = 0;
        return kFileFormatError;
    }
    Bitrate = static_cast<float>(speechBitrate(Wideband, type)) / 1000.0f;

    FrameCount = countFrames(file, DataOffset, FileSize, Wideband);
    // A frame lasts 20 ms, so 50 narrowband frames give 8000 samples, one second at 8000 Hz.
    TotalSamples = FrameCount * (Wideband ? 320 : 160);
    return kHandlerOk;
}

// The first frame must carry speech: 0 to 7, and the wideband 23.85 kbit/s mode 8.
bool CAmrInfo::CheckFrame(unsigned frameType) const
{
    return frameType < 8 || (Wideband && frameType == 8);
}

void CAmrInfo::BuildWaveFormat()
{
    Format.fill(0);
    BYTE* p = Format.data();
    // Integer division drops the fraction: 12200 bit/s gives 1525 bytes per second, 5150 gives
    // 643.
    const DWORD avgBytes = FrameType < 0 ? 0 : speechBitrate(Wideband, static_cast<unsigned>(FrameType)) / 8;
    PutWaveHeader(p, {WAVE_FORMAT_AMR, 1, SampleRate, avgBytes, 64, 16, kAmrExtraBytes});
    // The extension word follows the 18-byte header and holds 0xFFFF when no first frame was
    // accepted.
    PutLe16(p + 18, FrameType < 0 ? kNoFrameType : static_cast<WORD>(FrameType));
}

}  // namespace orvi::formats
