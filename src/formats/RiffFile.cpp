#include "formats/RiffFile.h"

#include "formats/HandlerResult.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/ByteOrder.h"
#include "platform/AcmEstimate.h"
#include "platform/FileReplacement.h"
#include "tags/RiffTagChunks.h"

namespace orvi::formats {

using platform::FOURCC;
using platform::makeFourCC;
using platform::MMCKINFO;

namespace {


constexpr FOURCC kWave = makeFourCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = makeFourCC('f', 'm', 't', ' ');
constexpr FOURCC kData = makeFourCC('d', 'a', 't', 'a');
constexpr FOURCC kFact = makeFourCC('f', 'a', 'c', 't');
constexpr FOURCC kMext = makeFourCC('m', 'e', 'x', 't');
constexpr FOURCC kJunk = makeFourCC('J', 'U', 'N', 'K');
constexpr FOURCC kRf64 = makeFourCC('R', 'F', '6', '4');
constexpr FOURCC kBw64 = makeFourCC('B', 'W', '6', '4');
constexpr FOURCC kDs64 = makeFourCC('d', 's', '6', '4');
constexpr DWORD kSizeInDs64 = 0xFFFFFFFF;  // a 32-bit size field whose value is in the ds64 chunk
constexpr std::size_t kDs64Bytes = 28;      // form size, data size, frame count, table length
constexpr std::int64_t kDs64ChunkBytes = 8 + kDs64Bytes;

// A chunk id is four printable ASCII characters.
bool isChunkId(FOURCC id)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned c = (id >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

constexpr std::size_t kHead = sizeof(WAVEFORMATEX);
constexpr std::size_t kChannelMaskAt = kHead + 2;  // after wValidBitsPerSample
constexpr std::int64_t kMaxFileOffset = 0xFFFFFFFELL;  // 32-bit sizes, room for a pad byte
constexpr std::int64_t kMaxTailBytes = 64LL << 20;    // chunks after the data kept in memory
constexpr std::int64_t kMaxTagChunkBytes = 256LL << 20;  // a bitmap of the largest picture
constexpr ULONGLONG kMaxRf64DataBytes = 1ULL << 62;

// Whole bytes that one sample occupies (12-bit samples sit in 2 bytes).
unsigned sampleBytes(WORD bits) { return (bits + 7u) / 8u; }

// Formats whose length follows from the average byte rate (or the fact count), not from
// the sample size.
bool countsByRate(const WAVEFORMATEX& wf)
{
    return wf.wFormatTag != WAVE_FORMAT_PCM && wf.wFormatTag != WAVE_FORMAT_EXTENSIBLE && wf.nAvgBytesPerSec > 0;
}

DWORD speakerMaskFor(WORD channels)
{
    constexpr DWORD kMasks[] = {0, 0x1, 0x3, 0xB, 0x33, 0x37, 0x3F, 0x637, 0x63F};
    return channels < std::size(kMasks) ? kMasks[channels] : 0;
}

bool isTagChunk(const MMCKINFO& ck) { return tags::IsRiffTagChunk(ck.ckid, ck.fccType); }

// "mext" frame size: bytes of one 1152-sample frame, halved below 32 kHz.
WORD mpegFrameBytes(const WAVEFORMATEX& wf)
{
    if (wf.nSamplesPerSec == 0) return 0;
    auto size = static_cast<DWORD>(static_cast<std::uint64_t>(wf.nAvgBytesPerSec) * 1152 / wf.nSamplesPerSec);
    if (wf.nSamplesPerSec < 32000) size >>= 1;
    return static_cast<WORD>(size);
}

}  // namespace

// A RIFF file begins with its form: searching further would walk anything else (a file of
// zeros is a run of empty chunks) eight bytes at a time.
bool StartsWithRiff(platform::RiffChunkIo& handle)
{
    BYTE id[4];
    const bool riff = handle.seek(0, platform::SEEK_FROM_START) == 0 && handle.read(id, 4) == 4 &&
                      ReadLe32(id) == platform::FOURCC_RIFF;
    handle.seek(0, platform::SEEK_FROM_START);
    return riff;
}

namespace {

// "RIFF", or the "RF64" and "BW64" forms.
bool startsWithForm(platform::RiffChunkIo& handle)
{
    BYTE id[4];
    if (handle.seek(0, platform::SEEK_FROM_START) != 0 || handle.read(id, 4) != 4) return false;
    const FOURCC form = ReadLe32(id);
    return form == platform::FOURCC_RIFF || form == kRf64 || form == kBw64;
}

}  // namespace

CRiffFile::~CRiffFile() { Close(0, nullptr); }

// ---- Opening ----------------------------------------------------------------------------------

HandlerResult CRiffFile::Open(const std::string& path, tags::TagSet* tags, int mode, BYTE)
{
    if (Handle.isOpen()) Close(0, nullptr);
    DWORD flags = platform::MMIO_READ;
    if (mode == ModeReadWrite)
        flags = platform::MMIO_READWRITE;
    else if (mode == ModeCreate)
        flags = platform::MMIO_CREATE | platform::MMIO_SHARE_EXCLUSIVE | platform::MMIO_WRITE;
    else if (mode != ModeRead)
        return kFileAccessError;
    if (!Handle.open(path, flags)) return kFileAccessError;
    path_ = path;
    return openHandle(tags, mode);
}

HandlerResult CRiffFile::Open(platform::File&& source, tags::TagSet* tags)
{
    if (Handle.isOpen()) Close(0, nullptr);
    if (!Handle.open(std::move(source))) return kFileAccessError;
    path_.clear();
    return openHandle(tags, ModeRead);
}

HandlerResult CRiffFile::OpenForUpdate(platform::File&& source, const std::string& path)
{
    if (Handle.isOpen()) Close(0, nullptr);
    if (!Handle.open(std::move(source))) return kFileAccessError;
    path_ = path;
    return openHandle(nullptr, ModeReadWrite);
}

HandlerResult CRiffFile::openHandle(tags::TagSet* tags, int mode)
{
    Format.fill(0);
    TotalSamples = 0;
    reset();
    if (mode == ModeCreate) {
        Mode = ModeCreate;
        return kHandlerOk;
    }

    // Another file is refused before it is measured.
    if (!startsWithForm(Handle)) {
        Handle.close();
        return kFileFormatError;
    }
    fileSize_ = Handle.size();
    Handle.seek(0, platform::SEEK_FROM_START);
    if (!ReadHeader() || !formatCountable()) {
        Handle.close();
        return kFileFormatError;
    }
    if (tags) {
        Handle.seek(0, platform::SEEK_FROM_START);
        ReadTagChunks(*tags);
    }
    if (!locateData()) {
        Handle.close();
        return kFileFormatError;
    }
    countSamples();
    Mode = mode;
    return kHandlerOk;
}

// A RIFF size never filled in (a recorder that was not closed) covers the rest of the file.
bool CRiffFile::descendIntoRiff()
{
    RiffChunk = {};
    RiffChunk.fccType = kWave;
    rf64_ = false;
    if (descendIntoRf64()) return true;
    if (!StartsWithRiff(Handle) || Handle.descend(RiffChunk, nullptr, platform::MMIO_FINDRIFF) != 0) return false;
    if (RiffChunk.cksize <= 4 && fileSize_ > static_cast<std::int64_t>(RiffChunk.dwDataOffset))
        RiffChunk.cksize = static_cast<DWORD>(
            std::min<std::int64_t>(fileSize_ - static_cast<std::int64_t>(RiffChunk.dwDataOffset), 0xFFFFFFFFLL));
    return true;
}

// An RF64 or BW64 form: "WAVE" and then the ds64 chunk with the sizes that do not fit the
// 32-bit fields. The form record spans what 32-bit chunk offsets reach; the walks stop
// there. A form size never filled in covers the rest of the file.
bool CRiffFile::descendIntoRf64()
{
    BYTE head[12 + 8 + kDs64Bytes];
    if (Handle.seek(0, platform::SEEK_FROM_START) != 0 || Handle.read(head, sizeof head) != sizeof head) return false;
    const FOURCC id = ReadLe32(head);
    if ((id != kRf64 && id != kBw64) || ReadLe32(head + 8) != kWave || ReadLe32(head + 12) != kDs64 ||
        ReadLe32(head + 16) < kDs64Bytes)
        return false;
    const BYTE* ds64 = head + 20;
    ds64Riff_ = ReadLe64(ds64);
    ds64Data_ = ReadLe64(ds64 + 8);
    ds64Samples_ = ReadLe64(ds64 + 16);
    const auto fileBytes = static_cast<ULONGLONG>(std::max<std::int64_t>(fileSize_, 8));
    if (ds64Riff_ <= 4 || ds64Riff_ > fileBytes - 8) ds64Riff_ = fileBytes - 8;
    RiffChunk.ckid = id;
    RiffChunk.cksize = static_cast<DWORD>(std::min<ULONGLONG>(ds64Riff_, 0xFFFFFFFFULL - 8));
    RiffChunk.dwDataOffset = 8;
    rf64_ = true;
    return Handle.seek(12, platform::SEEK_FROM_START) == 12;
}

// The chunk's size, from the ds64 chunk for an RF64 data chunk.
ULONGLONG CRiffFile::chunkSize(const MMCKINFO& ck) const
{
    return rf64_ && ck.ckid == kData && ck.cksize == kSizeInDs64 ? ds64Data_ : ck.cksize;
}

// Bytes that cannot start a chunk (zero fill after the audio, a pad byte a writer left out) end
// the walk: stepping through them 8 bytes at a time would take minutes on a large file.
bool CRiffFile::descendToNextChunk(MMCKINFO& ck)
{
    return Handle.descend(ck, &RiffChunk, 0) == 0 && isChunkId(ck.ckid);
}

// Moves past a chunk of this size and its pad byte. False when nothing can follow it.
bool CRiffFile::skipChunk(MMCKINFO& ck, ULONGLONG size)
{
    if (size == ck.cksize) return Handle.ascend(ck) == 0;
    const ULONGLONG end = ck.dwDataOffset + size + (size & 1);
    return end <= static_cast<ULONGLONG>(kMaxFileOffset) &&
           Handle.seek(static_cast<std::int64_t>(end), platform::SEEK_FROM_START) >= 0;
}

bool CRiffFile::ReadHeader()
{
    if (!descendIntoRiff()) return false;
    const std::int64_t formEnd = rf64_ ? static_cast<std::int64_t>(8 + ds64Riff_)
                                       : static_cast<std::int64_t>(RiffChunk.dwDataOffset) + RiffChunk.cksize;
    factCount_ = 0;
    Chunk = {};
    while (descendToNextChunk(Chunk)) {
        const ULONGLONG size = chunkSize(Chunk);
        if (static_cast<std::int64_t>(Chunk.dwDataOffset + size) > formEnd) break;
        if (Chunk.ckid == kFmt) {
            readFormatChunk();
        } else if (Chunk.ckid == kData) {
            DataSize = size;
            DataOffset = Chunk.dwDataOffset;
        } else if (Chunk.ckid == kFact) {
            readFactChunk();
        }
        if (!skipChunk(Chunk, size)) break;
    }

    const WAVEFORMATEX wf = WaveHeader(Format);
    if (wf.wFormatTag == 0) return false;
    if (wf.wFormatTag == WAVE_FORMAT_PCM) {
        const auto blockAlign = static_cast<WORD>(sampleBytes(wf.wBitsPerSample) * wf.nChannels);
        PutLe16(Format.data() + 12, blockAlign);
        PutLe32(Format.data() + 8, static_cast<DWORD>(blockAlign) * wf.nSamplesPerSec);
    } else if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        normaliseChannelMask();
    }
    if (factCount_ != 0) TotalSamples = factCount_;
    return true;
}

// The fields that a short chunk does not hold read as 0; the extension is bounded by the
// chunk and by the block.
void CRiffFile::readFormatChunk()
{
    BYTE head[kHead] = {};
    const auto headBytes = static_cast<LONG>(std::min<DWORD>(Chunk.cksize, kHead));
    if (headBytes == 0 || Handle.read(head, headBytes) != headBytes) return;
    std::memcpy(Format.data(), head, kHead);

    const WORD tag = ReadLe16(head);
    WORD extra = ReadLe16(head + 16);
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_ALAW ||
        tag == WAVE_FORMAT_MULAW)
        extra = 0;
    if (extra > WAVE_FORMAT_MAX_EXTRA) extra = 0;
    extra = static_cast<WORD>(std::min<DWORD>(extra, Chunk.cksize - headBytes));
    PutLe16(Format.data() + 16, extra);
    if (extra == 0) return;

    BYTE extension[WAVE_FORMAT_MAX_EXTRA];
    if (Handle.read(extension, extra) == extra) std::memcpy(Format.data() + kHead, extension, extra);
}

void CRiffFile::readFactChunk()
{
    BYTE value[4];
    if (Chunk.cksize >= sizeof value && Handle.read(value, sizeof value) == sizeof value) factCount_ = ReadLe32(value);
    if (rf64_ && factCount_ == kSizeInDs64) factCount_ = ds64Samples_;
}

void CRiffFile::normaliseChannelMask()
{
    const WORD channels = WaveHeader(Format).nChannels;
    const DWORD mask = ReadLe32(Format.data() + kChannelMaskAt);
    if (mask != 0 && std::popcount(mask & 0x3FFFFu) == channels) return;
    if (const DWORD standard = speakerMaskFor(channels)) PutLe32(Format.data() + kChannelMaskAt, standard);
}

// A length counted by the sample size needs channels and whole bytes per sample.
bool CRiffFile::formatCountable() const
{
    const WAVEFORMATEX wf = WaveHeader(Format);
    if (wf.nChannels == 0) return false;
    return countsByRate(wf) || wf.wBitsPerSample >= 8;
}

bool CRiffFile::locateData()
{
    Handle.seek(0, platform::SEEK_FROM_START);
    if (!descendIntoRiff()) return false;
    Chunk = {};
    Chunk.ckid = kData;
    if (Handle.descend(Chunk, &RiffChunk, platform::MMIO_FINDCHUNK) != 0) return false;
    DataOffset = Chunk.dwDataOffset;
    const std::int64_t available = std::max<std::int64_t>(fileSize_ - DataOffset, 0);
    // A size never filled in (a recorder that was not closed): the data runs to the end.
    const ULONGLONG size = chunkSize(Chunk);
    const ULONGLONG stated = size != 0 ? size : static_cast<ULONGLONG>(available);
    DataSize = std::min<ULONGLONG>(stated, static_cast<ULONGLONG>(available));
    Position = 0;
    return true;
}

// Samples in the data of the block-coded formats, whose blocks say exactly how many they hold;
// 0 for other formats. A last block cut short holds what its bytes code, as decoders read it.
ULONGLONG CRiffFile::blockCodedSamples() const
{
    const WAVEFORMATEX wf = WaveHeader(Format);
    const ULONGLONG align = wf.nBlockAlign;
    const ULONGLONG channels = std::max<WORD>(wf.nChannels, 1);
    if (align == 0) return 0;
    const ULONGLONG blocks = DataSize / align;
    const ULONGLONG rest = DataSize % align;
    if (wf.wFormatTag == WAVE_FORMAT_GSM610) return blocks * 320;
    if (wf.wFormatTag != WAVE_FORMAT_ADPCM && wf.wFormatTag != WAVE_FORMAT_IMA_ADPCM) return 0;
    if (wf.cbSize < 2) return 0;
    const ULONGLONG perBlock = ReadLe16(Format.data() + kHead);
    ULONGLONG partial = 0;
    if (wf.wFormatTag == WAVE_FORMAT_ADPCM && rest >= 7 * channels)
        partial = 2 + (rest - 7 * channels) * 2 / channels;  // a 7-byte header of two samples
    if (wf.wFormatTag == WAVE_FORMAT_IMA_ADPCM && wf.wBitsPerSample == 4 && rest >= 4 * channels)
        partial = 1 + (rest - 4 * channels) / (4 * channels) * 8;  // a 4-byte header of one sample
    return blocks * perBlock + std::min(partial, perBlock);
}

void CRiffFile::countSamples()
{
    const WAVEFORMATEX wf = WaveHeader(Format);
    if (countsByRate(wf)) {
        if (TotalSamples == 0) TotalSamples = blockCodedSamples();
        if (TotalSamples == 0) TotalSamples = static_cast<ULONGLONG>(wf.nSamplesPerSec) * DataSize / wf.nAvgBytesPerSec;
        // No codec here codes more than four samples a bit: a fact count beyond that is not this
        // data's (a 1 KB block claiming hours of audio).
        const ULONGLONG most = DataSize * 32 / std::max<WORD>(wf.nChannels, 1);
        TotalSamples = std::min(TotalSamples, most);
        return;
    }
    TotalSamples = DataSize / wf.nChannels / sampleBytes(wf.wBitsPerSample);
}

// ---- Reading and writing ----------------------------------------------------------------------

LONG CRiffFile::Read(void* buffer, LONG length)
{
    if (!Handle.isOpen() || !buffer || length <= 0) return 0;
    const ULONGLONG left = DataSize > Position ? DataSize - Position : 0;
    const auto want = static_cast<LONG>(std::min<ULONGLONG>(static_cast<ULONGLONG>(length), left));
    const LONG got = want > 0 ? Handle.read(buffer, want) : 0;
    if (got < 1) {
        Position = std::max(Position, DataSize);
        return 0;
    }
    Position += static_cast<ULONGLONG>(got);
    return got;
}

LONG CRiffFile::Write(const void* buffer, LONG length)
{
    if (!Handle.isOpen() || !buffer || length <= 0) return 0;
    LONG count = length;
    if (Mode == ModeCreate) {
        if (headerState_ != HeaderWritten) return 0;
        if (DataSize + static_cast<ULONGLONG>(length) > kMaxRf64DataBytes) return 0;
    } else if (Mode == ModeReadWrite) {
        // The data chunk is rewritten in place; it never grows over the chunks behind it.
        count = static_cast<LONG>(std::min<ULONGLONG>(static_cast<ULONGLONG>(length), DataSize - Position));
        if (count == 0) return 0;
    } else {
        return 0;
    }
    const LONG written = std::max<LONG>(Handle.write(buffer, count), 0);
    Position += static_cast<ULONGLONG>(written);
    if (Mode == ModeCreate) DataSize += static_cast<ULONGLONG>(written);
    return written;
}

LONGLONG CRiffFile::Seek(LONGLONG offset, int origin)
{
    if (!Handle.isOpen() || origin != OriginData || Mode == ModeCreate) return 0;
    const WORD blockAlign = WaveHeader(Format).nBlockAlign;
    const LONGLONG align = blockAlign ? blockAlign : 1;
    const LONGLONG target = std::clamp<LONGLONG>(offset - offset % align, 0, static_cast<LONGLONG>(DataSize));
    if (Handle.seek(static_cast<std::int64_t>(DataOffset) + target, platform::SEEK_FROM_START) < 0) return 0;
    Position = static_cast<ULONGLONG>(target);
    return target;
}

// ---- Creating ---------------------------------------------------------------------------------

bool CRiffFile::writeChunk(FOURCC id, const void* bytes, LONG count, DWORD* dataOffset)
{
    Chunk = {};
    Chunk.ckid = id;
    if (Handle.createChunk(Chunk, 0) != 0) return false;
    if (dataOffset) *dataOffset = Chunk.dwDataOffset;
    if (Handle.write(bytes, count) != count) return false;
    return Handle.ascend(Chunk) == 0;
}

bool CRiffFile::writeMpegExtension()
{
    BYTE mext[14] = {};
    PutLe16(mext, 0x000F);  // sound information
    PutLe16(mext + 2, mpegFrameBytes(WaveHeader(Format)));
    return writeChunk(kMext, mext, sizeof mext);
}

bool CRiffFile::WriteHeader()
{
    if (!Handle.isOpen() || Mode != ModeCreate || headerState_ != HeaderNone) return false;
    headerState_ = HeaderFailed;
    const WAVEFORMATEX wf = WaveHeader(Format);
    const WORD extra = std::min<WORD>(wf.cbSize, WAVE_FORMAT_MAX_EXTRA);
    const LONG formatBytes = static_cast<LONG>(kHead) + (wf.wFormatTag != WAVE_FORMAT_PCM ? extra : 0);
    const BYTE zeroCount[4] = {};

    RiffChunk = {};
    RiffChunk.fccType = kWave;
    if (Handle.createChunk(RiffChunk, platform::MMIO_CREATERIFF) != 0) return false;
    if (!writeChunk(kFmt, Format.data(), formatBytes)) return false;
    if (!writeChunk(kFact, zeroCount, sizeof zeroCount, &FactOffset)) return false;
    const bool mpeg = wf.wFormatTag == WAVE_FORMAT_MPEG || wf.wFormatTag == WAVE_FORMAT_MPEGLAYER3;
    if (mpeg && BroadcastMpeg != 0 && !writeMpegExtension()) return false;

    Chunk = {};
    Chunk.ckid = kData;
    if (Handle.createChunk(Chunk, 0) != 0) return false;
    DataOffset = Chunk.dwDataOffset;
    DataSize = 0;
    Position = 0;
    headerState_ = HeaderWritten;
    return true;
}

// ---- Closing ----------------------------------------------------------------------------------

HandlerResult CRiffFile::Close(DWORD sampleCount, tags::TagSet* tags)
{
    if (!Handle.isOpen()) {
        reset();
        return kHandlerOk;
    }
    bool saved = true;
    if (Mode == ModeCreate) {
        // Closed before any audio: a file whose format is known still gets a valid header.
        if (headerState_ == HeaderNone && WaveHeader(Format).wFormatTag != 0) WriteHeader();
        if (headerState_ == HeaderWritten) saved = finishCreated(sampleCount, tags);
    }
    saved = saved && (Mode != ModeReadWrite || !tags || finishUpdated(*tags));
    const bool closed = !Handle.isOpen() || Handle.close() == 0;
    reset();
    return saved && closed ? kHandlerOk : kFileAccessError;
}

std::int64_t CRiffFile::Rf64Threshold = kMaxFileOffset;

// False when a size, the tag chunks or the sample count could not be written.
bool CRiffFile::finishCreated(DWORD sampleCount, tags::TagSet* tags)
{
    const std::int64_t dataEnd = static_cast<std::int64_t>(DataOffset + DataSize);
    const std::vector<BYTE> tagBytes =
        tags ? tags::RiffTagChunkBytes(*tags, WaveHeader(Format).nSamplesPerSec) : std::vector<BYTE>{};
    if (dataEnd + static_cast<std::int64_t>((DataSize & 1) + tagBytes.size()) > Rf64Threshold) {
        const bool fullCount = FramesWritten != 0 && static_cast<DWORD>(FramesWritten) == sampleCount;
        return finishAsRf64(fullCount ? FramesWritten : sampleCount, tagBytes);
    }
    Handle.seek(0, platform::SEEK_FROM_END);
    Chunk.dwFlags |= platform::MMIO_DIRTY;
    bool written = Handle.ascend(Chunk) == 0;
    if (tags) written = Handle.write(tagBytes.data(), static_cast<LONG>(tagBytes.size())) ==
                            static_cast<LONG>(tagBytes.size()) && written;
    RiffChunk.dwFlags |= platform::MMIO_DIRTY;
    written = Handle.ascend(RiffChunk) == 0 && written;
    if (sampleCount != 0 && FactOffset != 0) {
        BYTE value[4];
        PutLe32(value, sampleCount);
        written = Handle.seek(FactOffset, platform::SEEK_FROM_START) == FactOffset &&
                  Handle.write(value, sizeof value) == static_cast<LONG>(sizeof value) && written;
    }
    return written;
}

// The form as RF64: the pad byte and the tag chunks go after the data, every chunk moves on
// by the size of a ds64 chunk (from the end back, so that nothing is overwritten before it
// is copied), and the ds64 chunk takes the room that leaves after "WAVE". The 32-bit data
// size and a fact value that does not fit read 0xFFFFFFFF: their values are in the ds64.
bool CRiffFile::finishAsRf64(ULONGLONG sampleCount, const std::vector<BYTE>& tagBytes)
{
    const std::int64_t dataEnd = static_cast<std::int64_t>(DataOffset + DataSize);
    std::vector<BYTE> tail(static_cast<std::size_t>(DataSize & 1), 0);
    tail.insert(tail.end(), tagBytes.begin(), tagBytes.end());
    if (!tail.empty() && !writeAt(dataEnd, tail.data(), static_cast<LONG>(tail.size()))) return false;
    const std::int64_t formEnd = dataEnd + static_cast<std::int64_t>(tail.size());

    constexpr std::int64_t kChunksStart = 12;
    std::vector<BYTE> block(1 << 20);
    for (std::int64_t end = formEnd; end > kChunksStart;) {
        const std::int64_t start = std::max(kChunksStart, end - static_cast<std::int64_t>(block.size()));
        const auto count = static_cast<LONG>(end - start);
        if (Handle.seek(start, platform::SEEK_FROM_START) != start || Handle.read(block.data(), count) != count ||
            !writeAt(start + kDs64ChunkBytes, block.data(), count))
            return false;
        end = start;
    }

    BYTE head[12 + kDs64ChunkBytes] = {};
    PutLe32(head, kRf64);
    PutLe32(head + 4, kSizeInDs64);
    PutLe32(head + 8, kWave);
    PutLe32(head + 12, kDs64);
    PutLe32(head + 16, static_cast<DWORD>(kDs64Bytes));
    PutLe64(head + 20, static_cast<ULONGLONG>(formEnd + kDs64ChunkBytes - 8));
    PutLe64(head + 28, DataSize);
    PutLe64(head + 36, sampleCount);
    BYTE sizeField[4];
    PutLe32(sizeField, kSizeInDs64);
    BYTE factValue[4];
    PutLe32(factValue, sampleCount > 0xFFFFFFFFULL ? kSizeInDs64 : static_cast<DWORD>(sampleCount));
    return writeAt(0, head, sizeof head) &&
           writeAt(static_cast<std::int64_t>(DataOffset) - 4 + kDs64ChunkBytes, sizeField, sizeof sizeField) &&
           (sampleCount == 0 || FactOffset == 0 ||
            writeAt(static_cast<std::int64_t>(FactOffset) + kDs64ChunkBytes, factValue, sizeof factValue));
}

// ---- Updating the tag chunks ------------------------------------------------------------------
//
// The audio bytes and the chunks that are not tag chunks stay as they are; the tag chunks of
// the form are replaced by new ones after the data chunk. The file is never left half
// written: a save whose chunks fit the space of the old tag chunks at the end of the form
// (with a "JUNK" chunk for what is left) is one write in place; any other save writes the
// file anew beside the original and renames it over it in one step.

namespace {

constexpr FOURCC kPad = makeFourCC('P', 'A', 'D', ' ');
// A file written anew keeps this much room after its tags, so that the next save fits.
constexpr std::size_t kTagReserve = 2048;

bool isFreeSpace(FOURCC id) { return id == kJunk || id == kPad; }

void appendJunk(std::vector<BYTE>& out, std::size_t bytes)
{
    const std::size_t at = out.size();
    out.resize(at + bytes, 0);
    PutLe32(&out[at], kJunk);
    PutLe32(&out[at + 4], static_cast<DWORD>(bytes - 8));
}

}  // namespace

// The chunks of the form after the data chunk, within the first formBytes of the tail.
std::vector<CRiffFile::TailChunk> CRiffFile::tailChunks(const std::vector<BYTE>& tail, std::int64_t formBytes)
{
    std::vector<TailChunk> chunks;
    const std::size_t end = static_cast<std::size_t>(std::clamp<std::int64_t>(formBytes, 0, tail.size()));
    std::size_t at = 0;
    while (at + 8 <= end) {
        MMCKINFO ck;
        ck.ckid = ReadLe32(&tail[at]);
        ck.cksize = ReadLe32(&tail[at + 4]);
        ck.fccType = at + 12 <= end ? ReadLe32(&tail[at + 8]) : 0;
        const std::size_t length = std::min<std::size_t>(8 + std::size_t{ck.cksize} + (ck.cksize & 1), end - at);
        chunks.push_back({at, length, isTagChunk(ck) || isFreeSpace(ck.ckid)});
        at += length;
    }
    return chunks;
}

bool CRiffFile::readUpdate(UpdateState& u)
{
    u.fileSize = Handle.size();
    u.dataEnd = static_cast<std::int64_t>(DataOffset) + static_cast<std::int64_t>(DataSize);
    u.newTailStart = u.dataEnd + static_cast<std::int64_t>(DataSize & 1);
    u.tailStart = std::min(u.newTailStart, u.fileSize);
    const std::int64_t formEnd = std::min<std::int64_t>(
        rf64_ ? static_cast<std::int64_t>(8 + ds64Riff_) : static_cast<std::int64_t>(RiffChunk.dwDataOffset) + RiffChunk.cksize,
        u.fileSize);
    if (u.fileSize - u.tailStart > kMaxTailBytes) return false;
    u.tail.resize(static_cast<std::size_t>(u.fileSize - u.tailStart));
    const auto tailBytes = static_cast<LONG>(u.tail.size());
    if (!u.tail.empty() && (Handle.seek(u.tailStart, platform::SEEK_FROM_START) != u.tailStart ||
                            Handle.read(u.tail.data(), tailBytes) != tailBytes))
        return false;
    u.formTail = static_cast<std::size_t>(std::clamp<std::int64_t>(formEnd - u.tailStart, 0, tailBytes));
    u.chunks = tailChunks(u.tail, formEnd - u.tailStart);

    const std::int64_t dataHeader = static_cast<std::int64_t>(DataOffset) - 8;
    Handle.seek(static_cast<std::int64_t>(RiffChunk.dwDataOffset) + 4, platform::SEEK_FROM_START);
    MMCKINFO ck;
    while (descendToNextChunk(ck) && static_cast<std::int64_t>(ck.dwDataOffset) - 8 < dataHeader) {
        if (isTagChunk(ck)) u.tagChunksBefore.push_back(static_cast<std::int64_t>(ck.dwDataOffset) - 8);
        if (Handle.ascend(ck) != 0) break;
    }
    return true;
}

// One write over the old tag chunks at the end of the form, when the new ones fit there.
bool CRiffFile::updateInPlace(const UpdateState& u, const std::vector<BYTE>& tagBytes)
{
    if (!u.tagChunksBefore.empty() || DataSize != chunkSize(Chunk) || u.tailStart != u.newTailStart) return false;
    std::size_t first = 0;
    while (first < u.chunks.size() && !u.chunks[first].replaced) ++first;
    if (first == u.chunks.size()) return false;

    const std::size_t regionStart = u.chunks[first].offset;
    const std::size_t region = u.formTail - regionStart;
    std::vector<BYTE> bytes;
    for (std::size_t i = first; i < u.chunks.size(); ++i)
        if (!u.chunks[i].replaced)
            bytes.insert(bytes.end(), u.tail.begin() + u.chunks[i].offset,
                         u.tail.begin() + u.chunks[i].offset + u.chunks[i].length);
    bytes.insert(bytes.end(), tagBytes.begin(), tagBytes.end());
    if (bytes.size() != region && bytes.size() + 8 > region) return false;
    if (bytes.size() < region) appendJunk(bytes, region - bytes.size());
    return writeAt(u.tailStart + static_cast<std::int64_t>(regionStart), bytes.data(), static_cast<LONG>(bytes.size()));
}

// The whole file as it reads after the save, written into out: the bytes up to the end of the
// audio with the sizes fixed and the old tag chunks before the data renamed "JUNK", the other
// chunks, the new tag chunks with room for later saves, and what followed the form.
bool CRiffFile::writeUpdatedFile(const UpdateState& u, const std::vector<BYTE>& tagBytes, platform::File& out)
{
    std::vector<BYTE> after;
    for (const TailChunk& c : u.chunks)
        if (!c.replaced) after.insert(after.end(), u.tail.begin() + c.offset, u.tail.begin() + c.offset + c.length);
    after.insert(after.end(), tagBytes.begin(), tagBytes.end());
    appendJunk(after, kTagReserve);
    const std::int64_t formEnd = u.newTailStart + static_cast<std::int64_t>(after.size());
    if (formEnd > kMaxFileOffset && !rf64_) return false;
    after.insert(after.end(), u.tail.begin() + u.formTail, u.tail.end());

    const std::int64_t dataHeader = static_cast<std::int64_t>(DataOffset) - 8;
    const auto patch = [&](std::vector<BYTE>& block, std::int64_t blockStart, std::int64_t at, DWORD value) {
        if (at >= blockStart && at + 4 <= blockStart + static_cast<std::int64_t>(block.size()))
            PutLe32(&block[static_cast<std::size_t>(at - blockStart)], value);
    };
    // Every size and renamed id lies before the audio: the head is read, fixed and written in
    // one piece, the audio copied as it is.
    const std::int64_t headEnd = std::min<std::int64_t>(DataOffset, u.dataEnd);
    std::vector<BYTE> head(static_cast<std::size_t>(headEnd));
    if (!Handle.source().readAt(0, head.data(), headEnd)) return false;
    if (rf64_) {
        // The sizes are in the ds64 chunk; a 32-bit data size other than 0xFFFFFFFF is kept
        // equal to it.
        patch(head, 0, 20, static_cast<DWORD>(formEnd - 8));
        patch(head, 0, 24, static_cast<DWORD>(static_cast<ULONGLONG>(formEnd - 8) >> 32));
        patch(head, 0, 28, static_cast<DWORD>(DataSize));
        patch(head, 0, 32, static_cast<DWORD>(DataSize >> 32));
        if (Chunk.cksize != kSizeInDs64) patch(head, 0, dataHeader + 4, static_cast<DWORD>(DataSize));
    } else {
        patch(head, 0, 4, static_cast<DWORD>(formEnd - 8));
        patch(head, 0, dataHeader + 4, static_cast<DWORD>(DataSize));
    }
    for (std::int64_t renamed : u.tagChunksBefore) patch(head, 0, renamed, kJunk);
    if (out.write(head.data(), headEnd) != headEnd ||
        !platform::copyBytes(Handle.source(), headEnd, u.dataEnd - headEnd, out))
        return false;
    if (DataSize & 1) after.insert(after.begin(), BYTE{0});
    return out.write(after.data(), static_cast<std::int64_t>(after.size())) == static_cast<std::int64_t>(after.size());
}

bool CRiffFile::writeAt(std::int64_t offset, const void* bytes, LONG count)
{
    return Handle.seek(offset, platform::SEEK_FROM_START) == offset && Handle.write(bytes, count) == count;
}

bool CRiffFile::finishUpdated(tags::TagSet& tags)
{
    UpdateState u;
    if (!readUpdate(u)) return false;
    const std::vector<BYTE> tagBytes = tags::RiffTagChunkBytes(tags, WaveHeader(Format).nSamplesPerSec);
    if (updateInPlace(u, tagBytes)) return true;
    platform::FileReplacement replacement(path_);
    if (!replacement.begin() || !writeUpdatedFile(u, tagBytes, replacement.file())) return false;
    // Windows renames nothing over a file that is still open.
    return Handle.close() == platform::MMSYSERR_NOERROR && replacement.commit();
}

void CRiffFile::reset()
{
    Mode = ModeClosed;
    DataSize = 0;
    Position = 0;
    DataOffset = 0;
    FactOffset = 0;
    FramesWritten = 0;
    fileSize_ = 0;
    headerState_ = HeaderNone;
    rf64_ = false;
}

bool CRiffFile::ReadTagChunks(tags::TagSet& tags)
{
    if (!descendIntoRiff()) return false;
    const std::int64_t formEnd = rf64_ ? static_cast<std::int64_t>(8 + ds64Riff_)
                                       : static_cast<std::int64_t>(RiffChunk.dwDataOffset) + RiffChunk.cksize;
    const std::int64_t size = Handle.size();
    std::vector<tags::RiffChunkData> chunks;
    bool whole = true;
    MMCKINFO ck;
    while (descendToNextChunk(ck)) {
        const ULONGLONG declared = chunkSize(ck);
        if (static_cast<std::int64_t>(ck.dwDataOffset + declared) > formEnd) break;
        const std::int64_t bytes = std::min<std::int64_t>(ck.cksize, size - ck.dwDataOffset);
        if (tags::IsRiffTagReaderChunk(ck.ckid, ck.fccType) && bytes <= kMaxTagChunkBytes) {
            tags::RiffChunkData& c = chunks.emplace_back();
            c.id = ck.ckid;
            c.data.resize(static_cast<std::size_t>(bytes));
            if (Handle.seek(ck.dwDataOffset, platform::SEEK_FROM_START) != ck.dwDataOffset ||
                Handle.read(c.data.data(), static_cast<LONG>(bytes)) != static_cast<LONG>(bytes)) {
                chunks.pop_back();
                whole = false;
                break;
            }
        }
        if (!skipChunk(ck, declared)) {
            const std::int64_t end = static_cast<std::int64_t>(ck.dwDataOffset + declared + (declared & 1));
            if (rf64_ && end > kMaxFileOffset) whole = readTagChunksPast4GiB(end, formEnd, chunks) && whole;
            break;
        }
    }
    tags::ReadRiffTagChunks(chunks, WaveHeader(Format).nSamplesPerSec, tags);
    return whole;
}

// The tag chunks of an RF64 form that lie where 32-bit chunk records do not reach (after a
// data chunk of more than 4 GiB), walked header by header.
bool CRiffFile::readTagChunksPast4GiB(std::int64_t at, std::int64_t formEnd, std::vector<tags::RiffChunkData>& chunks)
{
    const std::int64_t end = std::min(formEnd, Handle.size());
    while (at + 8 <= end) {
        BYTE head[12] = {};
        const LONG headBytes = at + 12 <= end ? 12 : 8;
        if (Handle.seek(at, platform::SEEK_FROM_START) != at || Handle.read(head, headBytes) != headBytes) return false;
        const FOURCC id = ReadLe32(head);
        const std::int64_t size = ReadLe32(head + 4);
        const FOURCC type = id == platform::FOURCC_LIST || id == platform::FOURCC_RIFF ? ReadLe32(head + 8) : 0;
        const std::int64_t dataAt = at + 8;
        if (dataAt + size > formEnd) break;
        const std::int64_t bytes = std::min(size, end - dataAt);
        if (tags::IsRiffTagReaderChunk(id, type) && bytes <= kMaxTagChunkBytes) {
            tags::RiffChunkData& c = chunks.emplace_back();
            c.id = id;
            c.data.resize(static_cast<std::size_t>(bytes));
            if (Handle.seek(dataAt, platform::SEEK_FROM_START) != dataAt ||
                Handle.read(c.data.data(), static_cast<LONG>(bytes)) != static_cast<LONG>(bytes)) {
                chunks.pop_back();
                return false;
            }
        }
        at = dataAt + size + (size & 1);
    }
    return true;
}

bool CRiffFile::WriteTagChunks(tags::TagSet& tags)
{
    const std::vector<BYTE> bytes = tags::RiffTagChunkBytes(tags, WaveHeader(Format).nSamplesPerSec);
    if (Handle.tell() + static_cast<std::int64_t>(bytes.size()) > kMaxFileOffset) return false;
    return Handle.write(bytes.data(), static_cast<LONG>(bytes.size())) == static_cast<LONG>(bytes.size());
}

// ---- Size estimates ---------------------------------------------------------------------------

LONGLONG EstimateAcmSizes(const WaveFormatBlock& format, LONGLONG frames, LONGLONG* outFrames)
{
    if (outFrames) *outFrames = frames;
    if (frames < 0) return -1;
    const WAVEFORMATEX wf = WaveHeader(format);
    const auto total = static_cast<ULONGLONG>(wf.nChannels) * static_cast<ULONGLONG>(frames);
    if (wf.wFormatTag == WAVE_FORMAT_PCM || wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
        return static_cast<LONGLONG>(sampleBytes(wf.wBitsPerSample) * total);

    WAVEFORMATEX target{};
    target.wFormatTag = WAVE_FORMAT_PCM;
    target.nChannels = std::min<WORD>(wf.nChannels, 2);
    target.nSamplesPerSec = wf.nSamplesPerSec;
    target.wBitsPerSample = 16;
    target.nBlockAlign = static_cast<WORD>(target.nChannels * 2);
    target.nAvgBytesPerSec = target.nBlockAlign * target.nSamplesPerSec;
    const std::size_t length = kHead + std::min<std::size_t>(wf.cbSize, WAVE_FORMAT_MAX_EXTRA);
    const auto stream = platform::AcmSizeStream::open(format.data(), length, target);
    if (!stream) return -1;

    std::uint64_t sourceBytes = 0;
    std::uint64_t decodedBytes = 0;
    if (!stream->size(total * 2, sourceBytes, platform::ACM_STREAMSIZEF_DESTINATION) ||
        !stream->size(sourceBytes, decodedBytes, platform::ACM_STREAMSIZEF_SOURCE))
        return -1;
    if (outFrames) *outFrames = static_cast<LONGLONG>(decodedBytes / wf.nChannels / 2);
    return static_cast<LONGLONG>(sourceBytes);
}

}  // namespace orvi::formats
