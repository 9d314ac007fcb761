/*
 * Serves the bytes after a header of caller-given length as audio, and assumes a layout for audio
 * without a header. Either Open resets BlockSize and HeaderSize, so the caller sets them
 * afterwards and then seeks to 0 to reach the first audio byte. Read and Write advance Position by
 * the bytes really moved. For headerless audio a format tag is looked up by extension or detection
 * code, GuessHeaderlessFormat turns it into a layout, and HeaderlessSampleCount derives a length
 * from such a layout.
 */
#include "formats/RawFile.h"

#include <cstring>
#include <limits>
#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "platform/WideArithmetic.h"

namespace orvi::formats {

namespace {

constexpr unsigned kShareWideningFlags = 0x30 | 0x40;

struct HeaderlessCoding {
    WORD tag;
    WORD blockAlign;
    DWORD avgBytesPerSec;  // at 8000 Hz
};

// The nominal coding of each headerless format tag at the assumed 8000 Hz.
constexpr HeaderlessCoding kHeaderlessCodings[] = {
    {WAVE_FORMAT_PCM, 2, 16000},  // 16-bit mono
    {0x0017, 1, 4000},            // Dialogic OKI ADPCM, 4 bits per sample
    {0x0040, 1, 4000},            // G.721 ADPCM, 32 kbit/s
    {0x0064, 1, 4000},            // G.726 ADPCM at its 32 kbit/s default
    {0x0014, 3, 3000},            // G.723 ADPCM, 24 kbit/s: 8 samples in 3 bytes
    {0x0042, 24, 800},            // G.723.1 at 6.3 kbit/s: 24-byte frames of 240 samples
    {0x0083, 10, 1000},           // G.729: 10-byte frames of 80 samples
    {WAVE_FORMAT_GSM610, 33, 1650},  // GSM 6.10: 33-byte frames of 160 samples
};

struct HeaderlessExtension {
    std::string_view extension;
    WORD tag;
};

constexpr HeaderlessExtension kHeaderlessExtensions[] = {
    {".vox", 0x0017},  {".g721", 0x0040}, {".g723", 0x0014}, {".g726", 0x0064}, {".g7231", 0x0042},
    {".g729", 0x0083}, {".spx", 1},       {".pcm", 1},       {".raw", 1},       {".dat", 1},
    {".gsm", WAVE_FORMAT_GSM610},       {".adpcm", 1},     {".lpcm", 1},
};

}  // namespace

CRawFile::~CRawFile() { Close(); }

HandlerResult CRawFile::Open(const std::string& path, int mode, unsigned sharing)
{
    if (Handle.isOpen() || Mode != ModeClosed) Close();
    unsigned share = platform::ShareRead;
    if (sharing & kShareWideningFlags) share |= platform::ShareWrite;

    bool opened = false;
    switch (mode) {
    case ModeRead: opened = Handle.open(path, platform::OpenMode::Read, share); break;
    case ModeReadWrite: opened = Handle.open(path, platform::OpenMode::ReadWrite, share); break;
    // A file being created admits other readers only, whatever sharing asks for.
    case ModeCreate: opened = Handle.open(path, platform::OpenMode::Create, platform::ShareRead); break;
    default: break;
    }
    if (!opened) return kFileAccessError;

    std::int64_t bytes = mode == ModeCreate ? 0 : Handle.size();
    Size = bytes > 0 ? static_cast<ULONGLONG>(bytes) : 0;
    Mode = mode;
    Position = 0;
    BlockSize = 1;
    HeaderSize = 0;
    return kHandlerOk;
}

HandlerResult CRawFile::Open(platform::File&& source)
{
    if (Handle.isOpen() || Mode != ModeClosed) Close();
    // The source may have been read from already, so it is rewound; when that fails, Handle has
    // not taken it over.
    if (!source.isOpen() || source.seek(0) != 0) return kFileAccessError;
    Handle = std::move(source);
    const std::int64_t bytes = Handle.size();
    Size = bytes > 0 ? static_cast<ULONGLONG>(bytes) : 0;
    Mode = ModeRead;
    Position = 0;
    BlockSize = 1;
    HeaderSize = 0;
    return kHandlerOk;
}

LONG CRawFile::Read(void* buffer, LONG count)
{
    if (!Handle.isOpen() || count <= 0 || !buffer) return 0;
    std::int64_t got = Handle.read(buffer, count);
    if (got <= 0) return 0;
    Position += static_cast<ULONGLONG>(got);
    return static_cast<LONG>(got);
}

LONG CRawFile::Write(const void* buffer, LONG count)
{
    if (!Handle.isOpen() || Mode == ModeRead || count <= 0 || !buffer) return 0;
    std::int64_t put = Handle.write(buffer, count);
    if (put <= 0) return 0;
    Position += static_cast<ULONGLONG>(put);
    Size += static_cast<ULONGLONG>(put);
    return static_cast<LONG>(put);
}

LONGLONG CRawFile::Seek(LONGLONG offset, int origin)
{
    if (!Handle.isOpen() || Mode == ModeCreate || origin != OriginData || offset < 0) return 0;
    if (BlockSize < 1) BlockSize = 1;
    // Rounds down to a block start: with BlockSize 24, offset 100 becomes 96, and a 44-byte header
    // then puts the file pointer at 140.
    const LONGLONG aligned = offset - offset % BlockSize;
    // Keeps HeaderSize + aligned from overflowing a signed 64-bit value.
    if (aligned > std::numeric_limits<LONGLONG>::max() - HeaderSize) return 0;
    if (Handle.seek(HeaderSize + aligned) < 0) return 0;
    Position = static_cast<ULONGLONG>(aligned);
    return aligned;
}

HandlerResult CRawFile::Close()
{
    // The state is cleared before the handle is closed, so Mode reads closed even when
    // kFileAccessError is returned.
    Size = 0;
    Position = 0;
    HeaderSize = 0;
    Mode = ModeClosed;
    return Handle.close() ? kHandlerOk : kFileAccessError;
}

WORD HeaderlessFormatTag(std::string_view extension)
{
    for (const auto& row : kHeaderlessExtensions)
        if (row.extension == extension) return row.tag;
    return 0;
}

WORD HeaderlessFormatTagForCode(int detectionCode)
{
    switch (detectionCode) {
    case 5: return 0x0017;
    case 6: return 0x0040;
    case 7: return 0x0014;
    case 8: return 0x0064;
    case 9: return 0x0042;
    case 10: return 0x0083;
    case 41: return WAVE_FORMAT_GSM610;
    default: return WAVE_FORMAT_PCM;
    }
}

WaveFormatBlock GuessHeaderlessFormat(WORD formatTag)
{
    WaveFormatBlock block{};
    // A tag without a row keeps 0 for both; HeaderlessSampleCount tests the byte rate for 0 before
    // it divides.
    WORD blockAlign = 0;
    DWORD avgBytes = 0;
    for (const auto& coding : kHeaderlessCodings) {
        if (coding.tag == formatTag) {
            blockAlign = coding.blockAlign;
            avgBytes = coding.avgBytesPerSec;
        }
    }
    // These are the byte offsets of the WAVEFORMATEX fields, stored little-endian. cbSize at
    // offset 16 stays 0 from the initialisation, which means no extension.
    PutLe16(block.data() + 0, formatTag);
    PutLe16(block.data() + 2, 1);
    PutLe32(block.data() + 4, 8000);
    PutLe32(block.data() + 8, avgBytes);
    PutLe16(block.data() + 12, blockAlign);
    PutLe16(block.data() + 14, 16);
    return block;
}

LONGLONG HeaderlessSampleCount(const WaveFormatBlock& format, ULONGLONG bytes)
{
    WAVEFORMATEX wf;
    std::memcpy(&wf, format.data(), sizeof wf);
    if (wf.wFormatTag == WAVE_FORMAT_PCM || wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // 16-bit stereo gives 4, so 10 bytes count as 2 whole frames. Fewer than 8 bits or no
        // channels gives 0, which is caught before the division.
        ULONGLONG frameBytes = static_cast<ULONGLONG>(wf.nChannels) * (wf.wBitsPerSample / 8);
        return frameBytes ? static_cast<LONGLONG>(bytes / frameBytes) : 0;
    }
    if (wf.nAvgBytesPerSec == 0) return 0;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max());
    std::uint64_t frames = 0;
    // For G.729 at 8000 Hz and 1000 bytes per second, 100 bytes give 800 samples: ten frames of
    // 80. A failed mulDiv or a result beyond LONGLONG is capped at kMax, so the cast below stays
    // non-negative.
    if (!platform::mulDiv(wf.nSamplesPerSec, bytes, wf.nAvgBytesPerSec, false, frames) || frames > kMax) frames = kMax;
    return static_cast<LONGLONG>(frames);
}

}  // namespace orvi::formats
