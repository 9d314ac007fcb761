#include "formats/QcelpFile.h"
#include "formats/RiffFile.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"

namespace orvi::formats {

using platform::makeFourCC;
using platform::MMCKINFO;

namespace {

constexpr platform::FOURCC kQlcm = makeFourCC('Q', 'L', 'C', 'M');
constexpr platform::FOURCC kFmt = makeFourCC('f', 'm', 't', ' ');
constexpr platform::FOURCC kVrat = makeFourCC('v', 'r', 'a', 't');
constexpr platform::FOURCC kData = makeFourCC('d', 'a', 't', 'a');

// Offsets inside the "fmt " chunk data.
constexpr std::size_t kAvgBitsPerSec = 100;
constexpr std::size_t kPacketSize = 102;
constexpr std::size_t kBlockSize = 104;
constexpr std::size_t kSamplingRate = 106;
constexpr std::size_t kSampleSize = 108;
constexpr std::size_t kNumRates = 110;
constexpr std::size_t kRateMap = 114;
constexpr std::size_t kMaxRates = 8;
constexpr std::size_t kFmtChunkBytes = 150;  // the 132 carried bytes and the reserved rest
// 110 bytes reach just past the sample size. The rate count and map may be missing; they then read
// as zero and the codec counts as fixed rate.
constexpr std::size_t kFmtMinBytes = kSampleSize + 2;

// Bounds the walk, so a file packed with tiny chunks cannot hold up opening for long.
constexpr int kMaxChunksWalked = 65536;
constexpr ULONGLONG kMaxRiffOffset = 0xFFFFFFFFull;

}  // namespace

// The result is dropped here; a writer that must know whether the file was completed calls Close
// itself.
CQcelpFile::~CQcelpFile() { Close(0); }

HandlerResult CQcelpFile::Open(const std::string& path, int mode, unsigned)
{
    if (Handle.isOpen() || Mode != ModeClosed) Close(0);
    if (mode == ModeCreate) {
        if (!Handle.open(path, platform::MMIO_CREATE | platform::MMIO_WRITE)) return kFileAccessError;
        Mode = ModeCreate;
        return kHandlerOk;
    }
    platform::File source;
    if (mode != ModeRead || !source.open(path, platform::OpenMode::Read, platform::ShareRead)) return kFileAccessError;
    return Open(std::move(source));
}

HandlerResult CQcelpFile::Open(platform::File&& source)
{
    if (Handle.isOpen() || Mode != ModeClosed) Close(0);
    if (!Handle.open(std::move(source))) return kFileAccessError;

    Format.fill(0);
    Header header;
    if (!ReadHeader(header) || !header.haveFormat) {
        Close(0);
        return kFileFormatError;
    }
    Handle.seek(0, platform::SEEK_FROM_START);
    FormChunk = MMCKINFO{};
    FormChunk.fccType = kQlcm;
    Chunk = MMCKINFO{};
    Chunk.ckid = kData;
    if (!StartsWithRiff(Handle) || Handle.descend(FormChunk, nullptr, platform::MMIO_FINDRIFF) != 0 ||
        Handle.descend(Chunk, &FormChunk, platform::MMIO_FINDCHUNK) != 0) {
        Close(0);
        return kFileFormatError;
    }
    DataOffset = Chunk.dwDataOffset;
    std::int64_t available = std::max<std::int64_t>(Handle.size() - DataOffset, 0);
    DataSize = static_cast<DWORD>(std::min<std::int64_t>(Chunk.cksize, available));
    TotalSamples = countSamples(header);
    Position = 0;
    Mode = ModeRead;
    return kHandlerOk;
}

bool CQcelpFile::ReadHeader(Header& header)
{
    Handle.seek(0, platform::SEEK_FROM_START);
    FormChunk = MMCKINFO{};
    FormChunk.fccType = kQlcm;
    if (!StartsWithRiff(Handle) || Handle.descend(FormChunk, nullptr, platform::MMIO_FINDRIFF) != 0) return false;
    const ULONGLONG formEnd = static_cast<ULONGLONG>(FormChunk.dwDataOffset) + FormChunk.cksize;
    for (int walked = 0; walked < kMaxChunksWalked; ++walked) {
        Chunk = MMCKINFO{};
        if (Handle.descend(Chunk, &FormChunk, 0) != 0) break;
        if (static_cast<ULONGLONG>(Chunk.dwDataOffset) + Chunk.cksize > formEnd) break;
        if (Chunk.ckid == kFmt) {
            BYTE fmt[kQcelpFormatExtension] = {};
            LONG want = static_cast<LONG>(std::min<DWORD>(Chunk.cksize, kQcelpFormatExtension));
            if (want >= static_cast<LONG>(kFmtMinBytes) && Handle.read(fmt, want) == want) {
                takeCodecLayout(fmt);
                header.haveFormat = packetSize_ > 0 && WaveHeader(Format).nSamplesPerSec > 0;
            }
        } else if (Chunk.ckid == kVrat && Chunk.cksize >= 8) {
            BYTE vrat[8];
            if (Handle.read(vrat, 8) == 8) {
                header.vratFlag = ReadLe32(vrat);
                header.vratPackets = ReadLe32(vrat + 4);
            }
        }
        if (Handle.ascend(Chunk) != 0) break;
    }
    return true;
}

// The codec layout and the wave format from the head of a "fmt " chunk.
void CQcelpFile::takeCodecLayout(const BYTE* fmt)
{
    // Sets the packet layout members and also overwrites Format, which a caller with its own
    // format must save first.
    packetSize_ = ReadLe16(fmt + kPacketSize);
    blockSize_ = ReadLe16(fmt + kBlockSize);
    rateSizes_.fill(-1);
    std::size_t rates = std::min<DWORD>(ReadLe32(fmt + kNumRates), kMaxRates);
    // The map holds pairs of size, then rate octet. The pair 34, 4 stores 34 under octet 4, so
    // such a packet takes 35 bytes with its octet.
    for (std::size_t i = 0; i < rates; ++i) rateSizes_[fmt[kRateMap + 2 * i + 1]] = fmt[kRateMap + 2 * i];
    variableRate_ = rates > 0;

    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_QCELP;
    wf.nChannels = 1;
    wf.nSamplesPerSec = ReadLe16(fmt + kSamplingRate);
    // Rounds to the nearest byte: 13204 bits give (13204 + 4) / 8 = 1651.
    wf.nAvgBytesPerSec = (ReadLe16(fmt + kAvgBitsPerSec) + 4u) / 8;  // the chunk states bits per second
    wf.nBlockAlign = blockSize_;
    wf.wBitsPerSample = ReadLe16(fmt + kSampleSize);
    wf.cbSize = kQcelpFormatExtension;
    std::memmove(Format.data() + sizeof wf, fmt, kQcelpFormatExtension);
    std::memcpy(Format.data(), &wf, sizeof wf);
}

// A variable-rate file's "vrat" chunk counts its packets; otherwise every packet is full size.
ULONGLONG CQcelpFile::countSamples(const Header& header) const
{
    // A packet takes at least one byte, so a count above DataSize cannot be true and the
    // size-based estimate is used instead. With 160 samples per packet, 50 packets give 8000.
    if (header.vratFlag != 0 && header.vratPackets > 0 && header.vratPackets <= DataSize)
        return static_cast<ULONGLONG>(header.vratPackets) * blockSize_;
    // Widened before multiplying so that large files do not overflow: 3500 bytes * 160 / 35 =
    // 16000 samples.
    return static_cast<ULONGLONG>(DataSize) * blockSize_ / packetSize_;
}

LONG CQcelpFile::Read(void* buffer, LONG count)
{
    if (!Handle.isOpen() || Mode != ModeRead || !buffer || count <= 0) return 0;
    DWORD left = DataSize > Position ? DataSize - Position : 0;
    auto want = static_cast<LONG>(std::min<DWORD>(static_cast<DWORD>(count), left));
    LONG got = want > 0 ? Handle.read(buffer, want) : 0;
    if (got < 1) {
        // A failed read is treated as the end of the data: further reads return 0 until a seek
        // moves Position back.
        Position = std::max(Position, DataSize);
        return 0;
    }
    Position += static_cast<DWORD>(got);
    return got;
}

DWORD CQcelpFile::packetBoundaryAtOrBefore(DWORD target)
{
    if (!variableRate_) {
        DWORD packet = std::max<DWORD>(packetSize_, 1);
        // With 35-byte packets, target 100 lands on 100 - 30 = 70.
        return target - target % packet;
    }
    BYTE window[4096];
    DWORD windowStart = 0;
    DWORD windowLength = 0;
    DWORD at = 0;
    // Variable-rate packets have no index, so the walk starts at the first packet and its cost
    // grows with the target. Only the first octet of each packet is examined; the window is
    // reloaded when the next packet starts beyond it. This moves the file pointer, so the caller
    // must seek afterwards.
    while (at < target) {
        if (at >= windowStart + windowLength) {
            if (Handle.seek(static_cast<std::int64_t>(DataOffset) + at, platform::SEEK_FROM_START) < 0) break;
            LONG n = Handle.read(window, static_cast<LONG>(std::min<DWORD>(sizeof window, DataSize - at)));
            if (n <= 0) break;
            windowStart = at;
            windowLength = static_cast<DWORD>(n);
        }
        SHORT size = rateSizes_[window[at - windowStart]];
        DWORD packet = size >= 0 ? 1u + static_cast<DWORD>(size) : 1u;  // an unknown rate octet is skipped
        // Stops before the packet that contains the target: with 35-byte packets and target 100,
        // the walk goes 0, 35, 70 and stays there, as 105 is too far.
        if (at + packet > target) break;
        at += packet;
    }
    return at;
}

LONGLONG CQcelpFile::Seek(LONGLONG offset, int origin)
{
    if (!Handle.isOpen() || Mode != ModeRead || origin != OriginData || offset < 0) return 0;
    const DWORD landed = packetBoundaryAtOrBefore(static_cast<DWORD>(std::min<LONGLONG>(offset, DataSize)));
    if (Handle.seek(static_cast<std::int64_t>(DataOffset) + landed, platform::SEEK_FROM_START) < 0) return 0;
    Position = landed;
    return landed;
}

void CQcelpFile::countPackets(const BYTE* bytes, std::size_t count)
{
    std::size_t at = 0;
    while (at < count) {
        // The remainder carries over between calls, so a packet may be split across writes.
        // Writing 50 bytes of 35-byte packets counts two and leaves 20 bytes due; the next call
        // takes those before it looks for a rate octet.
        if (packetBytesLeft_ == 0) {
            ++packetsWritten_;
            SHORT size = variableRate_ ? rateSizes_[bytes[at]] : -1;
            packetBytesLeft_ = variableRate_ ? (size >= 0 ? 1u + static_cast<DWORD>(size) : 1u)
                                             : std::max<DWORD>(packetSize_, 1);
        }
        std::size_t step = std::min<std::size_t>(packetBytesLeft_, count - at);
        packetBytesLeft_ -= static_cast<DWORD>(step);
        at += step;
    }
}

bool CQcelpFile::WriteHeader()
{
    if (!Handle.isOpen() || Mode != ModeCreate || headerWritten_) return false;
    WAVEFORMATEX wf = WaveHeader(Format);
    if (wf.wFormatTag != WAVE_FORMAT_QCELP || wf.cbSize < kQcelpFormatExtension) return false;
    BYTE fmt[kFmtChunkBytes] = {};
    std::memcpy(fmt, Format.data() + sizeof(WAVEFORMATEX), kQcelpFormatExtension);
    WaveFormatBlock stream = Format;
    takeCodecLayout(fmt);
    Format = stream;

    Handle.seek(0, platform::SEEK_FROM_START);
    FormChunk = MMCKINFO{};
    FormChunk.fccType = kQlcm;
    if (Handle.createChunk(FormChunk, platform::MMIO_CREATERIFF) != 0) return false;
    MMCKINFO fmtChunk{};
    fmtChunk.ckid = kFmt;
    if (Handle.createChunk(fmtChunk, 0) != 0 || Handle.write(fmt, sizeof fmt) != sizeof fmt ||
        Handle.ascend(fmtChunk) != 0)
        return false;
    if (variableRate_) {
        MMCKINFO vrat{};
        vrat.ckid = kVrat;
        BYTE body[8];
        PutLe32(body, 1);
        PutLe32(body + 4, 0);  // packets, counted at close
        if (Handle.createChunk(vrat, 0) != 0) return false;
        vratPacketsOffset_ = vrat.dwDataOffset + 4;
        if (Handle.write(body, sizeof body) != sizeof body || Handle.ascend(vrat) != 0) return false;
    }
    Chunk = MMCKINFO{};
    Chunk.ckid = kData;
    if (Handle.createChunk(Chunk, 0) != 0) return false;
    DataOffset = Chunk.dwDataOffset;
    DataSize = 0;
    Position = 0;
    packetsWritten_ = 0;
    packetBytesLeft_ = 0;
    headerWritten_ = true;
    return true;
}

LONG CQcelpFile::Write(const void* buffer, LONG count)
{
    if (!Handle.isOpen() || Mode != ModeCreate || !headerWritten_ || !buffer || count <= 0) return 0;
    // The RIFF size (file length - 8) must fit 32 bits, a pad byte included.
    if (static_cast<ULONGLONG>(DataOffset) + DataSize + static_cast<ULONGLONG>(count) + 1 > kMaxRiffOffset) return 0;
    LONG put = Handle.write(buffer, count);
    if (put <= 0) return 0;
    // Only the bytes that reached the file are counted, so a short write keeps the packet count
    // and sizes in step.
    countPackets(static_cast<const BYTE*>(buffer), static_cast<std::size_t>(put));
    DataSize += static_cast<DWORD>(put);
    Position += static_cast<DWORD>(put);
    return put;
}

// False when a size or the packet count could not be written.
bool CQcelpFile::finishWrittenFile()
{
    // The chunks are closed from the end of the file, the data chunk before the form that encloses
    // it. The packet count is patched last because that seek leaves the end.
    Handle.seek(0, platform::SEEK_FROM_END);
    Chunk.dwFlags |= platform::MMIO_DIRTY;
    bool written = Handle.ascend(Chunk) == 0;
    FormChunk.dwFlags |= platform::MMIO_DIRTY;
    // The earlier result is tested second so that this step still runs after a failure.
    written = Handle.ascend(FormChunk) == 0 && written;
    if (vratPacketsOffset_ != 0) {
        BYTE packets[4];
        PutLe32(packets, packetsWritten_);
        written = Handle.seek(vratPacketsOffset_, platform::SEEK_FROM_START) >= 0 &&
                  Handle.write(packets, sizeof packets) == static_cast<LONG>(sizeof packets) && written;
    }
    return written;
}

HandlerResult CQcelpFile::Close(DWORD)
{
    const bool finished = !(Mode == ModeCreate && headerWritten_ && Handle.isOpen()) || finishWrittenFile();
    const bool closed = !Handle.isOpen() || Handle.close() == 0;
    Mode = ModeClosed;
    DataSize = 0;
    Position = 0;
    DataOffset = 0;
    headerWritten_ = false;
    vratPacketsOffset_ = 0;
    packetsWritten_ = 0;
    packetBytesLeft_ = 0;
    return finished && closed ? kHandlerOk : kFileAccessError;
}

}  // namespace orvi::formats
