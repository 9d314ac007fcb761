/*
 * Turns AIFF, AIFC and Sun/NeXT sound files into a wave format block plus a stream of bytes in
 * wave layout, and writes AIFC from the same two things. Opening parses the header into Format,
 * DataOffset and DataSize, then leaves the handle at the first sound byte. Read, Write and Seek
 * keep Position in step with the handle, so file access that moves the handle elsewhere breaks
 * them. When creating, WriteHeader must come before Write, and Close patches the size fields whose
 * places WriteHeader recorded.
 */
#include "formats/AiffFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "platform/WideArithmetic.h"

namespace orvi::formats {

namespace {

constexpr std::uint32_t kSndMagic = 0x2E736E64;  // ".snd"
constexpr std::size_t kSndHeaderBytes = 24;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kCommBytes = 18;        // numChannels .. sampleRate
constexpr std::size_t kAifcCommMinBytes = 22;  // plus compressionType
// Caps the work spent on a file made of tiny chunks, since a chunk of size zero still advances the
// walk by its 8 header bytes.
constexpr int kMaxChunksWalked = 65536;
constexpr ULONGLONG kMaxFormSize = 0xFFFFFFFFull;
constexpr std::size_t kWritePiece = 49152;  // a multiple of every PCM sample width

// Position in this table is the AiffCompression value, so the two must stay in the same order.
// Entries are lower case because compressionIndexOf folds the file's type before comparing.
const char* const kCompressionTypes[] = {
    "none", "ace2", "ace8", "mac3", "mac6", "fl32", "fl64", "alaw",
    "ulaw", "g721", "g723", " vox", "gsm ", "ima4", "g726", "qdm2",
    "sowt", "twos", "in24", "in32",
};

// WriteHeader picks a row by the wave format tag, stores index in CompressionIndex, writes the
// four characters of type and then name as a counted string.
struct WrittenCompression {
    WORD tag;
    int index;
    const char* type;
    const char* name;
};

const WrittenCompression kWrittenCompressions[] = {
    {WAVE_FORMAT_PCM, kAiffNone, "NONE", "not compressed "},
    {WAVE_FORMAT_EXTENSIBLE, kAiffNone, "NONE", "not compressed "},
    {WAVE_FORMAT_ALAW, kAiffAlaw, "alaw", "ALaw 2:1 "},
    {WAVE_FORMAT_MULAW, kAiffUlaw, "ulaw", "\xB5Law 2:1 "},
    {WAVE_FORMAT_GSM610, kAiffGsm, "GSM ", "GSM"},
    {WAVE_FORMAT_AIFC_IMA4, kAiffIma4, "ima4", "IMA 16 bit 4-to-1 bi"},
};

// The integer PCM sub-format of an extensible block: {00000001-0000-0010-8000-00AA00389B71}.
constexpr BYTE kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void putId(std::vector<BYTE>& out, const char* id)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(id[i]));
}

bool isId(const BYTE* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

void storeHeader(WaveFormatBlock& block, const WAVEFORMATEX& wf) { std::memcpy(block.data(), &wf, sizeof wf); }

// Matching ignores case, so "NONE" and "none" both give row 0. A type outside the table gives
// kAiffNoRow, which makes parseComm refuse the header; a row found here can still be refused
// later, when SetFormat has no mapping for it.
int compressionIndexOf(const BYTE type[4])
{
    char lower[4];
    for (int i = 0; i < 4; ++i) lower[i] = static_cast<char>(std::tolower(type[i]));
    for (int i = 0; i < static_cast<int>(std::size(kCompressionTypes)); ++i)
        if (std::memcmp(lower, kCompressionTypes[i], 4) == 0) return i;
    return kAiffNoRow;
}

// AIFF and Sun store samples big-endian ("sowt" little-endian) and 8-bit samples signed; the
// wave layout is little-endian with unsigned 8-bit samples. The change is its own inverse.
void convertSamples(BYTE* data, std::size_t count, unsigned width, bool bigEndian)
{
    // One byte has no order to swap, so bigEndian is ignored here and only the sign bit flips:
    // signed 0x80 (-128) becomes unsigned 0x00, and silence 0x00 becomes 0x80.
    if (width == 1) {
        for (std::size_t i = 0; i < count; ++i) data[i] ^= 0x80;
        return;
    }
    if (!bigEndian) return;
    // Works for any width, including 3-byte samples and 8-byte floats; a trailing part of a sample
    // is left as it is.
    for (std::size_t at = 0; at + width <= count; at += width) std::reverse(data + at, data + at + width);
}

bool isPcmRow(int index)
{
    return index == kAiffNone || index == kAiffSowt || index == kAiffTwos || index == kAiffIn24 || index == kAiffIn32;
}

// The GSM 6.10 average byte rates of the rates it is defined at.
DWORD gsmAvgBytesPerSec(DWORD rate)
{
    // Each value is rate * 65 / 320 rounded down, from blocks of 65 bytes per 320 samples: 11025 *
    // 65 / 320 = 2239.45 gives 2239. The 0 for other rates leaves computeTotalSamples nothing to
    // divide by, so such files are refused.
    switch (rate) {
    case 8000: return 1625;
    case 11025: return 2239;
    case 22050: return 4478;
    case 44100: return 8957;
    default: return 0;
    }
}

// The COMM fields needed to build a format. The frame count stored in the chunk is not kept,
// because the length is worked out from the sound bytes.
struct CommInfo {
    int channels = 0;
    int sampleSize = 0;
    double rate = 0;
    int index = kAiffNone;
};

bool parseComm(const BYTE* body, std::uint32_t size, bool aifc, CommInfo& comm)
{
    // A plain AIFF COMM has exactly 18 bytes, while an AIFC one has at least 22 because a
    // compression name of varying length follows the type.
    if (aifc ? size < kAifcCommMinBytes : size != kCommBytes) return false;
    // Read as signed, so a count of 0x8000 or more turns negative and fails the channel check in
    // ReadAiffHeader.
    comm.channels = static_cast<std::int16_t>(ReadBe16(body));
    comm.sampleSize = static_cast<std::int16_t>(ReadBe16(body + 6));
    comm.rate = IeeeExtendedToReal(body + 8);
    comm.index = aifc ? compressionIndexOf(body + kCommBytes) : kAiffNone;
    return comm.index != kAiffNoRow;
}

// A rate that fits nSamplesPerSec, truncated toward zero; 0 when it does not.
DWORD integerRate(double rate)
{
    // The negated test also catches a value that is not a number, and the upper bound keeps the
    // cast to DWORD within range.
    if (!(rate >= 1.0 && rate < 4294967296.0)) return 0;
    return static_cast<DWORD>(rate);
}

}  // namespace

double IeeeExtendedToReal(const BYTE bytes[10])
{
    // The 15-bit exponent has a bias of 16383 and the 64-bit mantissa carries its leading 1
    // explicitly. For 44100 the exponent is 0x400E, or 15 after the bias, and high is 0xAC440000;
    // scaling by 2^(15-31) gives 0xAC44 = 44100.
    int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    std::uint32_t high = ReadBe32(bytes + 2);
    std::uint32_t low = ReadBe32(bytes + 6);
    double value;
    if (exponent == 0 && high == 0 && low == 0) {
        value = 0;
    } else if (exponent == 0x7FFF) {
        // Infinities and not-a-number patterns both end up here; integerRate then turns them into
        // 0, which refuses the file.
        value = HUGE_VAL;
    } else {
        exponent -= 16383;
        value = std::ldexp(static_cast<double>(high), exponent - 31);
        value += std::ldexp(static_cast<double>(low), exponent - 63);
    }
    return (bytes[0] & 0x80) ? -value : value;
}

void RealToIeeeExtended(double value, BYTE bytes[10])
{
    int sign = 0;
    if (value < 0) {
        sign = 0x8000;
        value = -value;
    }
    int exponent = 0;
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (value != 0) {
        int e = 0;
        // frexp yields a mantissa in [0.5, 1), one binary place lower than the stored form, hence
        // 16382 and not 16383 below. For 44100, e is 16, so the exponent is 16398 = 0x400E.
        double mantissa = std::frexp(value, &e);
        if (e > 16384 || !(mantissa < 1)) {  // too large, infinite or not a number
            exponent = sign | 0x7FFF;
        } else {
            exponent = e + 16382;
            if (exponent < 0) {  // denormal
                mantissa = std::ldexp(mantissa, exponent);
                exponent = 0;
            }
            exponent |= sign;
            // The mantissa is peeled off 32 bits at a time: the whole part after the first scaling
            // is the high word, and the remaining fraction scaled again is the low word.
            mantissa = std::ldexp(mantissa, 32);
            double whole = std::floor(mantissa);
            high = static_cast<std::uint32_t>(whole);
            mantissa = std::ldexp(mantissa - whole, 32);
            low = static_cast<std::uint32_t>(std::floor(mantissa));
        }
    }
    bytes[0] = static_cast<BYTE>(exponent >> 8);
    bytes[1] = static_cast<BYTE>(exponent);
    PutBe32(bytes + 2, high);
    PutBe32(bytes + 6, low);
}

// The result of Close is lost here, so a caller that must know whether the sizes and last bytes
// were written has to call Close itself.
CAiffFile::~CAiffFile() { Close(); }

// Format and TotalSamples are not touched, so they keep their last values after Close.
void CAiffFile::resetState()
{
    HeaderState = HeaderNone;
    CompressionIndex = kAiffNone;
    DataOffset = 0;
    Mode = ModeClosed;
    FrameCountFieldPos = 0;
    SsndSizeFieldPos = 0;
    DataSize = 0;
    Position = 0;
    headerWritten_ = false;
    pendingCount_ = 0;
}

HandlerResult CAiffFile::Open(const std::string& path, int mode, unsigned sharing)
{
    // An earlier file is finished first, sizes included, since its state would otherwise be
    // overwritten; its result is not reported.
    if (Handle.isOpen() || Mode != ModeClosed) Close();
    unsigned share = platform::ShareRead | platform::ShareWrite;
    if (sharing != 0) {
        share = 0;
        if (sharing & 0x20) share |= platform::ShareRead;
        if (sharing & (0x10 | 0x20)) share |= platform::ShareWrite;
        if (sharing & 0x40) share |= platform::ShareRead | platform::ShareWrite;
    }
    bool opened = false;
    switch (mode) {
    case ModeRead: opened = Handle.open(path, platform::OpenMode::Read, share); break;
    case ModeReadWrite: opened = Handle.open(path, platform::OpenMode::ReadWrite, share); break;
    // A file being created is opened with read sharing, whatever the caller passed in sharing.
    case ModeCreate: opened = Handle.open(path, platform::OpenMode::Create, platform::ShareRead); break;
    default: break;
    }
    if (!opened) return kFileAccessError;
    return openHandle(mode);
}

namespace {

// "FORM" (AIFF and AIFF-C) or the Sun/NeXT magic.
bool startsWithHeader(platform::File& file)
{
    BYTE id[4];
    return file.readAt(0, id, sizeof id) && (isId(id, "FORM") || ReadBe32(id) == kSndMagic);
}

}  // namespace

HandlerResult CAiffFile::Open(platform::File&& source)
{
    if (Handle.isOpen() || Mode != ModeClosed) Close();
    // Checked before the move, so a source that is not open stays with the caller.
    if (!source.isOpen()) return kFileAccessError;
    Handle = std::move(source);
    return openHandle(ModeRead);
}

HandlerResult CAiffFile::openHandle(int mode)
{
    // Another file is refused before it is measured.
    if (mode != ModeCreate && !startsWithHeader(Handle)) {
        Close();
        return kFileFormatError;
    }
    std::int64_t size = Handle.size();
    // Must be set before the header is parsed, because both parsers limit the sound data by it.
    fileSize_ = size > 0 ? static_cast<ULONGLONG>(size) : 0;
    DataSize = fileSize_;
    Position = 0;

    if (mode != ModeCreate) {
        // The order matters only for cost: each parser checks its own magic and clears Format
        // before filling it.
        if (!ReadAiffHeader() && !ReadSndHeader()) {
            Close();
            return kFileFormatError;
        }
        // Read takes bytes from the handle's current place and does not seek, so the handle must
        // stand at the first sound byte when Position is 0.
        if (Handle.seek(static_cast<std::int64_t>(DataOffset)) < 0) {
            Close();
            return kFileAccessError;
        }
    }
    // Set last, so the Close calls on the failure paths above see ModeClosed and do not try to
    // patch sizes.
    Mode = mode;
    return kHandlerOk;
}

bool CAiffFile::ReadAiffHeader()
{
    HeaderState = HeaderNone;
    Format.fill(0);
    BYTE form[12];
    if (!Handle.readAt(0, form, sizeof form) || !isId(form, "FORM")) return false;
    bool aifc = isId(form + 8, "AIFC");
    if (!aifc && !isId(form + 8, "AIFF")) return false;

    // Chunks are walked by their sizes: other chunks (FVER, NAME, AUTH, ANNO, COMT, ...) may
    // come before COMM, and COMM may follow SSND.
    CommInfo comm;
    bool haveComm = false;
    bool haveSound = false;
    std::uint32_t soundSize = 0;
    std::uint32_t soundOffset = 0;
    ULONGLONG soundStart = 0;
    ULONGLONG at = sizeof form;
    // The walk ends as soon as both chunks are known, so later chunks need not be intact. Until
    // then a repeated COMM or SSND replaces the earlier one.
    for (int walked = 0; walked < kMaxChunksWalked && !(haveComm && haveSound); ++walked) {
        BYTE header[kChunkHeaderBytes];
        if (!Handle.readAt(static_cast<std::int64_t>(at), header, sizeof header)) return false;
        std::uint32_t size = ReadBe32(header + 4);
        ULONGLONG body = at + kChunkHeaderBytes;
        if (isId(header, "COMM")) {
            BYTE data[kAifcCommMinBytes];
            std::size_t want = aifc ? kAifcCommMinBytes : kCommBytes;
            if (size < want || !Handle.readAt(static_cast<std::int64_t>(body), data, want)) return false;
            if (!parseComm(data, size, aifc, comm)) return false;
            haveComm = true;
        } else if (isId(header, "SSND")) {
            // offset: bytes before the first sample frame (block alignment), skipped.
            BYTE offsets[8];
            if (!Handle.readAt(static_cast<std::int64_t>(body), offsets, sizeof offsets)) return false;
            soundOffset = ReadBe32(offsets);
            soundSize = size;
            soundStart = body + sizeof offsets;
            haveSound = true;
            // Sizes never filled in (a file that was not closed): the sound runs to the end.
            if (size == 0) break;
        }
        // Chunks start on even offsets and the pad byte is not part of the size: a chunk of size 5
        // takes 8 + 5 + 1 = 14 bytes. The sum is 64 bits wide, so a large 32-bit size cannot wrap
        // it back to an earlier place.
        at = body + size + (size & 1);
        if (at > fileSize_) break;
    }
    if (!haveComm || !haveSound) return false;

    ULONGLONG available = fileSize_ > soundStart ? fileSize_ - soundStart : 0;
    if (soundSize == 0) {
        DataSize = available;
    } else {
        // The chunk size counts the offset and blockSize fields, 8 bytes in all, so anything
        // smaller would wrap in the subtraction. A size of 1008 means 1000 sound bytes, or 600 if
        // the file ends after 600.
        if (soundSize < 8) return false;
        DataSize = std::min<ULONGLONG>(soundSize - 8, available);
    }
    // Keeps the subtraction two lines down from wrapping; an offset equal to DataSize is accepted
    // and leaves an empty stream.
    if (soundOffset > DataSize) return false;
    DataOffset = soundStart + soundOffset;
    DataSize -= soundOffset;

    DWORD rate = integerRate(comm.rate);
    if (rate == 0 || comm.channels < 1) return false;
    // Only PCM rows use sampleSize; the compressed and float rows set their own widths in
    // SetFormat.
    if (isPcmRow(comm.index) && (comm.sampleSize < 1 || comm.sampleSize > 32)) return false;
    SetFormat(rate, comm.channels, comm.sampleSize, comm.index);
    if (!finishFormat()) return false;
    HeaderState = HeaderAiff;
    return true;
}

bool CAiffFile::ReadSndHeader()
{
    HeaderState = HeaderNone;
    Format.fill(0);
    BYTE header[kSndHeaderBytes];
    if (!Handle.readAt(0, header, sizeof header) || ReadBe32(header) != kSndMagic) return false;
    // Taken as signed, so an offset of 2 GB or more becomes negative and fails the lower bound of
    // 24 below.
    auto dataOffset = static_cast<std::int32_t>(ReadBe32(header + 4));
    std::uint32_t encoding = ReadBe32(header + 12);
    std::uint32_t rate = ReadBe32(header + 16);
    int channels = static_cast<std::int16_t>(ReadBe32(header + 20) & 0xFFFF);
    if (dataOffset < static_cast<std::int32_t>(kSndHeaderBytes) || static_cast<ULONGLONG>(dataOffset) > fileSize_)
        return false;
    if (rate == 0 || channels < 1) return false;

    int index = kAiffNone;
    int sampleSize = 0;
    // Encodings 23, 25 and 26 are recognised but lead to rows without a mapping in SetFormat, and
    // an unknown encoding leaves a sample size of 0. Either way the format tag stays 0 and
    // finishFormat refuses the file.
    switch (encoding) {
    case 1: index = kAiffUlaw; sampleSize = 8; break;
    case 2: sampleSize = 8; break;
    case 3: sampleSize = 16; break;
    case 4: sampleSize = 24; break;
    case 5: sampleSize = 32; break;
    case 23: index = kAiffG721; sampleSize = 4; break;
    case 25: index = kAiffG723; sampleSize = 3; break;
    case 26: index = kAiffG723; sampleSize = 5; break;
    case 6: index = kAiffFl32; sampleSize = 32; break;
    case 7: index = kAiffFl64; sampleSize = 64; break;
    case 27: index = kAiffAlaw; sampleSize = 8; break;
    default: break;  // unknown encodings: no sample size
    }
    SetFormat(rate, channels, sampleSize, index);
    DataOffset = static_cast<ULONGLONG>(dataOffset);
    // The sound is taken to run to the end of the file; the size field at header offset 8 is not
    // consulted.
    DataSize = fileSize_ - DataOffset;
    if (!finishFormat()) return false;
    HeaderState = HeaderSnd;
    return true;
}

// Refuses a format without a mapping or whose length cannot be computed; sets TotalSamples.
bool CAiffFile::finishFormat()
{
    WAVEFORMATEX wf = WaveHeader(Format);
    // SetFormat returns nothing and signals refusal only by a zero tag. Passing this test also
    // means nBlockAlign is nonzero, which the divisions in computeTotalSamples rely on.
    if (wf.wFormatTag == 0) return false;
    return computeTotalSamples();
}

bool CAiffFile::computeTotalSamples()
{
    WAVEFORMATEX wf = WaveHeader(Format);
    if (CompressionIndex == kAiffIma4) {
        // Dividing first drops an incomplete last packet. Stereo packets are 68 bytes, so 6800
        // bytes give 100 * 64 = 6400 sample frames.
        TotalSamples = DataSize / wf.nBlockAlign * kIma4PacketSamples;
        return true;
    }
    if (CompressionIndex == kAiffMac3 || CompressionIndex == kAiffMac6) {
        TotalSamples = DataSize / wf.nBlockAlign * kMacePacketSamples;
        return true;
    }
    bool pcm = wf.wFormatTag == WAVE_FORMAT_PCM || wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE ||
               wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    // Compressed formats go by time: bytes over the byte rate, times the sample rate. GSM at 8000
    // Hz with 16250 bytes gives 8000 * 16250 / 1625 = 80000. When mulDiv fails, the length is
    // capped at the largest LONGLONG.
    if (!pcm && wf.nAvgBytesPerSec != 0) {
        std::uint64_t frames = 0;
        if (!platform::mulDiv(wf.nSamplesPerSec, DataSize, wf.nAvgBytesPerSec, false, frames))
            frames = std::numeric_limits<LONGLONG>::max();
        TotalSamples = frames;
        return true;
    }
    unsigned bytes = wf.wBitsPerSample / 8;
    if (wf.nChannels == 0 || bytes == 0) return false;
    TotalSamples = DataSize / wf.nChannels / bytes;
    return true;
}

// The header is built in a local and stored only at the end, so each early return leaves Format
// all zero. The codec extensions go straight into Format behind the header, where storeHeader does
// not overwrite them; the late refusals therefore clear the block again.
void CAiffFile::SetFormat(DWORD rate, int channels, int sampleSize, int compressionIndex)
{
    Format.fill(0);
    CompressionIndex = compressionIndex;
    if (channels < 1 || channels > 0xFFFF) return;
    WAVEFORMATEX wf{};
    wf.nChannels = static_cast<WORD>(channels);
    wf.nSamplesPerSec = rate;
    ULONGLONG blockAlign = 0;
    switch (compressionIndex) {
    case kAiffNone:
    case kAiffSowt:
    case kAiffTwos:
    case kAiffIn24:
    case kAiffIn32:
    case kAiffAlaw:
    case kAiffUlaw: {
        wf.wFormatTag = compressionIndex == kAiffAlaw   ? WAVE_FORMAT_ALAW
                        : compressionIndex == kAiffUlaw ? WAVE_FORMAT_MULAW
                                                        : WAVE_FORMAT_PCM;
        // Samples narrower than a whole number of bytes are stored left-justified in bytes.
        int bits = compressionIndex == kAiffIn24   ? 24
                   : compressionIndex == kAiffIn32 ? 32
                   : isPcmRow(compressionIndex)    ? (sampleSize + 7) / 8 * 8
                                                   : 8;
        if (bits < 8 || bits > 32) return;
        wf.wBitsPerSample = static_cast<WORD>(bits);
        blockAlign = static_cast<ULONGLONG>(bits) * wf.nChannels / 8;
        break;
    }
    case kAiffMac3:
    case kAiffMac6: {
        // Packets of 6 samples per channel: 2 bytes (MAC3) or 1 byte (MAC6) each.
        const ULONGLONG packetBytes = compressionIndex == kAiffMac3 ? 2 : 1;
        wf.wFormatTag = compressionIndex == kAiffMac3 ? WAVE_FORMAT_AIFC_MACE3 : WAVE_FORMAT_AIFC_MACE6;
        wf.wBitsPerSample = 0;
        blockAlign = packetBytes * wf.nChannels;
        wf.cbSize = 2;
        PutLe16(Format.data() + sizeof(WAVEFORMATEX), kMacePacketSamples);
        // The product is formed in 64 bits and capped to fit the field. MACE 3:1 mono at 22050 Hz
        // gives 2 * 22050 / 6 = 7350 bytes per second.
        wf.nAvgBytesPerSec =
            static_cast<DWORD>(std::min<ULONGLONG>(blockAlign * rate / kMacePacketSamples, 0xFFFFFFFFu));
        break;
    }
    case kAiffFl32:
    case kAiffFl64:
        wf.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        wf.wBitsPerSample = compressionIndex == kAiffFl32 ? 32 : 64;
        blockAlign = static_cast<ULONGLONG>(wf.wBitsPerSample / 8) * wf.nChannels;
        break;
    case kAiffGsm:
        // The GSM block is described as mono whatever channel count was passed in, with 320
        // samples in each 65 bytes.
        wf.nChannels = 1;
        blockAlign = 65;
        wf.cbSize = 2;
        PutLe16(Format.data() + sizeof(WAVEFORMATEX), 320);
        wf.nAvgBytesPerSec = gsmAvgBytesPerSec(rate);
        break;
    case kAiffIma4:
        wf.wFormatTag = WAVE_FORMAT_AIFC_IMA4;
        wf.wBitsPerSample = 4;
        wf.cbSize = 2;
        PutLe16(Format.data() + sizeof(WAVEFORMATEX), kIma4PacketSamples);
        blockAlign = static_cast<ULONGLONG>(kIma4PacketBytes) * wf.nChannels;
        // Adding half a packet rounds to the nearest value: mono at 44100 Hz is 34 * 44100 / 64 =
        // 23428.125, stored as 23428.
        wf.nAvgBytesPerSec = static_cast<DWORD>(
            std::min<ULONGLONG>((blockAlign * rate + kIma4PacketSamples / 2) / kIma4PacketSamples, 0xFFFFFFFFu));
        break;
    default: return;  // refused
    }
    if (compressionIndex == kAiffGsm) wf.wFormatTag = WAVE_FORMAT_GSM610;
    if (blockAlign == 0 || blockAlign > 0xFFFF) {
        Format.fill(0);
        return;
    }
    wf.nBlockAlign = static_cast<WORD>(blockAlign);
    // Fills in the rate for the PCM, A-law, mu-law and float rows: 16-bit stereo at 44100 Hz gives
    // 4 * 44100 = 176400. GSM is left out so that its 0 for an unlisted rate survives.
    if (wf.nAvgBytesPerSec == 0 && compressionIndex != kAiffGsm) {
        ULONGLONG avg = blockAlign * wf.nSamplesPerSec;
        if (avg > 0xFFFFFFFFu) {
            Format.fill(0);
            return;
        }
        wf.nAvgBytesPerSec = static_cast<DWORD>(avg);
    }
    storeHeader(Format, wf);
}

bool CAiffFile::isLinearPcm() const
{
    WAVEFORMATEX wf = WaveHeader(Format);
    if (!isPcmRow(CompressionIndex)) return false;
    if (wf.wFormatTag == WAVE_FORMAT_PCM) return true;
    // The extension needs 22 bytes: valid bits (2), channel mask (4) and the 16-byte sub-format,
    // which therefore starts at 18 + 6 = 24.
    return wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wf.cbSize >= 22 &&
           std::memcmp(Format.data() + 24, kPcmSubFormat, sizeof kPcmSubFormat) == 0;
}

bool CAiffFile::isFloat() const
{
    return (CompressionIndex == kAiffFl32 || CompressionIndex == kAiffFl64) &&
           WaveHeader(Format).wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

unsigned CAiffFile::sampleBytes() const { return WaveHeader(Format).wBitsPerSample / 8; }

LONG CAiffFile::Read(void* buffer, LONG count)
{
    if (!Handle.isOpen() || Mode == ModeCreate || !buffer || count <= 0) return 0;
    if (Position >= DataSize) return 0;
    ULONGLONG want = std::min<ULONGLONG>(static_cast<ULONGLONG>(count), DataSize - Position);
    bool pcm = isLinearPcm() || isFloat();
    // Compressed data gets width 1 and passes through unchanged, so a read of it may end inside a
    // packet.
    unsigned width = pcm ? std::max(1u, sampleBytes()) : 1;
    // A 10-byte request for 24-bit samples reads 9 bytes; a request smaller than one sample
    // returns 0.
    want -= want % width;
    if (want == 0) return 0;
    std::int64_t got = Handle.read(buffer, static_cast<std::int64_t>(want));
    if (got <= 0) return 0;
    if (std::int64_t split = got % width; split != 0) {  // keep whole samples only
        // Steps the handle back over the partial sample so that it still stands at DataOffset +
        // Position for the next call.
        Handle.seek(-split, platform::Origin::Current);
        got -= split;
        if (got == 0) return 0;
    }
    if (pcm) convertSamples(static_cast<BYTE*>(buffer), static_cast<std::size_t>(got), width, CompressionIndex != kAiffSowt);
    Position += static_cast<ULONGLONG>(got);
    return static_cast<LONG>(got);
}

// The counters advance only when all bytes were written, and they count bytes in the file, not
// those still held in pending_.
bool CAiffFile::writeWhole(const BYTE* bytes, std::size_t count)
{
    if (count == 0) return true;
    if (Handle.write(bytes, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count)) return false;
    DataSize += count;
    Position += count;
    return true;
}

LONG CAiffFile::Write(const void* buffer, LONG count)
{
    if (!Handle.isOpen() || (Mode != ModeReadWrite && Mode != ModeCreate) || !buffer || count <= 0) return 0;
    // Without the header, DataOffset is still 0 and the sound would land where the header belongs.
    if (Mode == ModeCreate && !headerWritten_) return 0;
    // The FORM size (file length - 8) must fit 32 bits, a pad byte included.
    if (DataOffset + DataSize + pendingCount_ + static_cast<ULONGLONG>(count) + 1 > kMaxFormSize + 8) return 0;

    const auto* in = static_cast<const BYTE*>(buffer);
    if (!isLinearPcm() && !isFloat()) return writeWhole(in, static_cast<std::size_t>(count)) ? count : 0;

    unsigned width = std::max(1u, sampleBytes());
    std::size_t left = static_cast<std::size_t>(count);
    LONG taken = 0;
    work_.resize(kWritePiece);
    // Each pass puts the held bytes in front of new input, writes the whole samples and holds back
    // the rest, at most width - 1 bytes. With 16-bit samples, a 3-byte call writes 2, holds 1 and
    // returns 3; the next call's first byte completes that sample. The work buffer is needed
    // because conversion happens in place and the caller's data is const.
    while (left > 0) {
        std::size_t filled = pendingCount_;
        std::memcpy(work_.data(), pending_.data(), pendingCount_);
        std::size_t copy = std::min(left, kWritePiece - filled);
        std::memcpy(work_.data() + filled, in, copy);
        filled += copy;
        std::size_t whole = filled - filled % width;
        pendingCount_ = filled - whole;
        std::memcpy(pending_.data(), work_.data() + whole, pendingCount_);
        convertSamples(work_.data(), whole, width, CompressionIndex != kAiffSowt);
        if (!writeWhole(work_.data(), whole)) return taken;
        in += copy;
        left -= copy;
        taken += static_cast<LONG>(copy);
    }
    return taken;
}

LONGLONG CAiffFile::Seek(LONGLONG offset, int origin)
{
    if (!Handle.isOpen() || (Mode != ModeRead && Mode != ModeReadWrite)) return 0;
    LONGLONG base;
    switch (origin) {
    case OriginData: base = 0; break;
    case OriginCurrent: base = static_cast<LONGLONG>(Position); break;
    case OriginEnd: base = static_cast<LONGLONG>(DataSize); break;
    default: return 0;
    }
    // base is not negative, so only the upper end can overflow here.
    if (offset > std::numeric_limits<LONGLONG>::max() - base) return 0;
    LONGLONG target = base + offset;
    if (target < 0) return 0;
    LONGLONG align = std::max<LONGLONG>(1, WaveHeader(Format).nBlockAlign);
    // Keeps later reads on a frame or packet boundary: with a block align of 4, target 10 becomes
    // 8. A format without a block align counts as 1.
    target -= target % align;
    if (static_cast<ULONGLONG>(target) > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max()) - DataOffset)
        return 0;
    if (Handle.seek(static_cast<std::int64_t>(DataOffset) + target) < 0) return 0;
    // Updated only after the handle has moved. A target past the end of the data is allowed, and
    // Read returns 0 there.
    Position = static_cast<ULONGLONG>(target);
    return target;
}

bool CAiffFile::WriteHeader()
{
    if (!Handle.isOpen() || Mode != ModeCreate || headerWritten_) return false;
    WAVEFORMATEX wf = WaveHeader(Format);
    const WrittenCompression* row = nullptr;
    for (const auto& candidate : kWrittenCompressions)
        if (candidate.tag == wf.wFormatTag) row = &candidate;
    // Must be set before isLinearPcm is called below, because that test looks at CompressionIndex
    // as well as the tag.
    CompressionIndex = row ? row->index : kAiffNoRow;
    if (!row || wf.nChannels == 0 || wf.nSamplesPerSec == 0) return false;
    if (row->index == kAiffNone) {
        if (!isLinearPcm() || wf.wBitsPerSample % 8 != 0 || wf.wBitsPerSample < 8 || wf.wBitsPerSample > 32)
            return false;
    }
    if (row->index == kAiffIma4 && wf.nBlockAlign != kIma4PacketBytes * wf.nChannels) return false;

    // A counted string: the length byte excludes the pad, but the COMM size includes it. The ima4
    // name has 20 characters, so 1 + 20 + 1 pad = 22 bytes and a COMM size of 44.
    std::vector<BYTE> name;
    name.push_back(static_cast<BYTE>(std::strlen(row->name)));
    name.insert(name.end(), row->name, row->name + std::strlen(row->name));
    if (name.size() % 2) name.push_back(0);

    std::vector<BYTE> out;
    putId(out, "FORM");
    platform::AppendBe32(out, 0);
    putId(out, "AIFC");
    putId(out, "FVER");
    platform::AppendBe32(out, 4);
    platform::AppendBe32(out, 0xA2805140);
    putId(out, "COMM");
    platform::AppendBe32(out, static_cast<std::uint32_t>(kAifcCommMinBytes + name.size()));
    platform::AppendBe16(out, wf.nChannels);
    // The header starts the file, so an offset in out is also a file offset. For PCM this is 34,
    // the SSND size field is at 74 and the sound starts at 86.
    FrameCountFieldPos = out.size();
    platform::AppendBe32(out, 0);
    platform::AppendBe16(out, row->index == kAiffNone ? wf.wBitsPerSample : 16);
    BYTE rate[10];
    RealToIeeeExtended(static_cast<double>(wf.nSamplesPerSec), rate);
    out.insert(out.end(), rate, rate + sizeof rate);
    putId(out, row->type);
    out.insert(out.end(), name.begin(), name.end());
    putId(out, "SSND");
    SsndSizeFieldPos = out.size();
    // While this stays 0, ReadAiffHeader takes the sound to run to the end of the file, so a file
    // that was not closed can still be read.
    platform::AppendBe32(out, 0);
    platform::AppendBe32(out, 0);  // offset
    platform::AppendBe32(out, 0);  // blockSize

    if (Handle.write(out.data(), static_cast<std::int64_t>(out.size())) != static_cast<std::int64_t>(out.size()))
        return false;
    // State changes only once the whole header is written; headerWritten_ is what lets Write
    // proceed and Close patch the sizes.
    HeaderState = HeaderAiff;
    DataOffset = out.size();
    DataSize = 0;
    Position = 0;
    headerWritten_ = true;
    return true;
}

bool CAiffFile::fixUpSizes()
{
    WAVEFORMATEX wf = WaveHeader(Format);
    // Returns to the end of the sound first, since the held bytes and the pad must follow the last
    // written byte.
    bool written = Handle.seek(static_cast<std::int64_t>(DataOffset + DataSize)) >= 0;
    if (pendingCount_ > 0) written = writeWhole(pending_.data(), pendingCount_) && written;  // a sample cut short, as given
    pendingCount_ = 0;
    ULONGLONG padded = DataSize;
    if (DataSize % 2) {
        const BYTE pad = 0x20;
        // Written past writeWhole so that DataSize stays the true sound length; the pad counts in
        // the FORM size but not in the SSND size.
        if (Handle.write(&pad, 1) == 1) ++padded;
        else written = false;
    }
    ULONGLONG frames;
    if (CompressionIndex == kAiffIma4)
        frames = wf.nBlockAlign ? DataSize / wf.nBlockAlign : 0;  // packets, as readers expect
    else
        frames = DataSize / (static_cast<ULONGLONG>(std::max<WORD>(wf.nChannels, 1)) *
                               std::max(1, wf.wBitsPerSample / 8));
    auto put32At = [this](ULONGLONG at, ULONGLONG value) {
        BYTE bytes[4];
        PutBe32(bytes, static_cast<DWORD>(std::min<ULONGLONG>(value, 0xFFFFFFFFu)));
        return Handle.seek(static_cast<std::int64_t>(at)) >= 0 && Handle.write(bytes, 4) == 4;
    };
    // With an 86-byte header and 1001 sound bytes, FORM gets 86 + 1002 - 8 = 1080 and SSND gets
    // 1009. Each call stands before "&& written" so that the later fields are still patched after
    // one fails.
    written = put32At(4, DataOffset + padded - 8) && written;
    written = put32At(SsndSizeFieldPos, DataSize + 8) && written;
    written = put32At(FrameCountFieldPos, frames) && written;
    Handle.seek(0, platform::Origin::End);
    return written;
}

HandlerResult CAiffFile::Close()
{
    bool written = true;
    // The sizes go in while the handle is open and before resetState clears the recorded
    // positions. An existing file opened for read and write keeps its header as it was, since
    // headerWritten_ is set only by WriteHeader.
    if ((Mode == ModeReadWrite || Mode == ModeCreate) && headerWritten_ && Handle.isOpen()) written = fixUpSizes();
    written = Handle.close() && written;
    resetState();
    return written ? kHandlerOk : kFileAccessError;
}

}  // namespace orvi::formats
