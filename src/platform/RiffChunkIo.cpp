/*
 * Walks, reads and writes RIFF chunks in a file, in the manner of the Windows mmio functions.
 * descend finds a chunk from the current position and enters it, createChunk starts one, and
 * ascend leaves it, completing the size field of a new chunk. position_ is the caller's position,
 * while filePosition_ remembers where the file stands, with -1 for unknown, so the file is moved
 * only when bytes are transferred. Reads near the start are served from a cached head; writing or
 * truncating discards that cache and the cached size.
 */
#include "platform/RiffChunkIo.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ByteOrder.h"

namespace orvi::platform {

namespace {

constexpr std::int64_t kHeaderBytes = 8;
constexpr std::int64_t kTypeBytes = 4;
constexpr std::int64_t kMaxOffset = 0xFFFFFFFFLL;  // chunk records hold 32-bit offsets
constexpr std::int64_t kHeadBytes = 64 * 1024;
constexpr std::int64_t kFormHeaderBytes = kHeaderBytes + kTypeBytes;

// Chunk ids are four printable characters. A file that starts otherwise (an MPEG stream, a
// tag) holds no chunks to walk: a probe of it reads only its first bytes.
bool isChunkId(const BYTE* id)
{
    return std::all_of(id, id + 4, [](BYTE c) { return c >= 0x20 && c <= 0x7E; });
}

bool hasType(FOURCC id) { return id == FOURCC_RIFF || id == FOURCC_LIST; }

// An odd size is followed by a pad byte: data at 20 with size 5 ends at 26. The sum is made in 64
// bits because offset and size can each be close to 4 GB.
std::int64_t paddedEnd(const MMCKINFO& ck)
{
    return static_cast<std::int64_t>(ck.dwDataOffset) + ck.cksize + (ck.cksize & 1);
}

// Uses the first of these flags that is set, in this order; with none of them, the next chunk
// matches whatever its id.
bool matches(const MMCKINFO& found, const MMCKINFO& wanted, UINT flags)
{
    if (flags & MMIO_FINDRIFF) return found.ckid == FOURCC_RIFF && found.fccType == wanted.fccType;
    if (flags & MMIO_FINDLIST) return found.ckid == FOURCC_LIST && found.fccType == wanted.fccType;
    if (flags & MMIO_FINDCHUNK) return found.ckid == wanted.ckid;
    return true;
}

}  // namespace

FOURCC fourCCFromText(const char* text)
{
    // Short text is filled with spaces, so "WAV" becomes "WAV ", null gives four spaces, and
    // characters after the fourth are ignored.
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && text && text[i]; ++i) c[i] = text[i];
    return makeFourCC(c[0], c[1], c[2], c[3]);
}

std::string fourCCText(FOURCC id)
{
    std::string s(4, ' ');
    // The first character is in the lowest byte: 0x46464952 gives RIFF.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(id >> (8 * i));
    return s;
}

bool RiffChunkIo::open(const std::string& path, DWORD flags)
{
    close();
    OpenMode mode = OpenMode::Read;
    if (flags & MMIO_CREATE)
        mode = OpenMode::Create;
    else if (flags & (MMIO_WRITE | MMIO_READWRITE))
        mode = OpenMode::ReadWrite;
    const unsigned share = (flags & MMIO_SHARE_EXCLUSIVE) ? ShareNone : ShareRead;
    position_ = 0;
    forgetContents();
    if (!file_.open(path, mode, share)) return false;
    filePosition_ = 0;
    return true;
}

bool RiffChunkIo::open(File&& file)
{
    close();
    position_ = 0;
    forgetContents();
    filePosition_ = -1;  // a shared file may stand anywhere
    if (!file.isOpen()) return false;
    file_ = std::move(file);
    return true;
}

MMRESULT RiffChunkIo::close()
{
    if (!file_.isOpen()) return MMIOERR_CANNOTCLOSE;
    // The system can report at closing that written bytes did not reach the file.
    const bool closed = file_.close();
    position_ = 0;
    filePosition_ = -1;
    forgetContents();
    return closed ? MMSYSERR_NOERROR : MMIOERR_CANNOTCLOSE;
}

void RiffChunkIo::forgetContents()
{
    head_.reset();
    headBytes_ = 0;
    headRead_ = false;
    headIsWholeFile_ = false;
    size_ = -1;
}

std::int64_t RiffChunkIo::size() const
{
    if (!file_.isOpen()) return 0;
    if (size_ < 0) size_ = std::max<std::int64_t>(file_.size(), 0);
    return size_;
}

std::int64_t RiffChunkIo::readFrom(std::int64_t at, void* buffer, std::int64_t count)
{
    if (at < 0 || count < 0) return -1;
    if (!headRead_ && !file_.isMemory()) readHead();
    // The head ends where the file does, or the bytes asked for are inside it.
    if (at + count <= headBytes_ || (headIsWholeFile_ && at <= headBytes_)) {
        // Near the end of a fully cached file the count is cut: with 100 bytes cached, 20 bytes
        // asked for at 90 return 10.
        const std::int64_t n = std::min(count, headBytes_ - at);
        std::memcpy(buffer, head_.get() + at, static_cast<std::size_t>(n));
        return n;
    }
    if (count == 0) return 0;
    if (!moveFileTo(at)) return -1;
    const std::int64_t n = file_.read(buffer, count);
    filePosition_ = n < 0 ? -1 : at + n;
    return n;
}

// The form header first: a file that does not start with a chunk id is not measured, and only
// those bytes of it are kept.
void RiffChunkIo::readHead()
{
    // Set before the reads, so a failed attempt is not repeated and later reads go to the file.
    headRead_ = true;
    BYTE form[kFormHeaderBytes];
    const bool wholeForm = file_.readAt(0, form, kFormHeaderBytes);
    // A file too short for the 12 bytes is measured too, so that bytes does not exceed what it
    // holds.
    const bool measured = !wholeForm || isChunkId(form);
    const std::int64_t bytes = measured ? std::min(kHeadBytes, size()) : kFormHeaderBytes;
    head_ = std::make_unique_for_overwrite<BYTE[]>(static_cast<std::size_t>(bytes));
    const std::int64_t formHeader = std::min(kFormHeaderBytes, bytes);
    if (wholeForm && formHeader == kFormHeaderBytes)
        std::memcpy(head_.get(), form, sizeof form);
    else if (!file_.readAt(0, head_.get(), formHeader))
        return;
    // Counts only the form header at first; if the longer read fails, these bytes stay usable.
    headBytes_ = formHeader;
    if (bytes > formHeader && isChunkId(head_.get()) &&
        file_.readAt(formHeader, head_.get() + formHeader, bytes - formHeader))
        headBytes_ = bytes;
    headIsWholeFile_ = measured && headBytes_ > 0 && headBytes_ == size();
}

bool RiffChunkIo::moveFileTo(std::int64_t at)
{
    if (filePosition_ == at) return true;
    // A failed seek leaves -1, which no valid offset equals, so the next access seeks again.
    filePosition_ = file_.seek(at, Origin::Begin) == at ? at : -1;
    return filePosition_ == at;
}

bool RiffChunkIo::readChunkHeader(std::int64_t at, std::int64_t limit, MMCKINFO& ck)
{
    BYTE header[kHeaderBytes + kTypeBytes];
    // The second test keeps dwDataOffset within 32 bits.
    if (at + kHeaderBytes > limit || at + kHeaderBytes > kMaxOffset) return false;
    if (readFrom(at, header, kHeaderBytes) != kHeaderBytes) return false;
    ck.ckid = ReadLe32(header);
    ck.cksize = ReadLe32(header + 4);
    ck.fccType = 0;
    ck.dwDataOffset = static_cast<DWORD>(at + kHeaderBytes);
    ck.dwFlags = 0;
    if (hasType(ck.ckid)) {
        if (at + kHeaderBytes + kTypeBytes > limit) return false;
        if (readFrom(at + kHeaderBytes, header + kHeaderBytes, kTypeBytes) != kTypeBytes) return false;
        ck.fccType = ReadLe32(header + kHeaderBytes);
    }
    return true;
}

// Walks sibling chunks from the current position up to the parent's end or the file's end,
// whichever is nearer. position_ and ck change only on a match, so after a failed search another
// id can be tried from the same place.
MMRESULT RiffChunkIo::descend(MMCKINFO& ck, const MMCKINFO* parent, UINT flags)
{
    if (!file_.isOpen()) return MMIOERR_CHUNKNOTFOUND;
    std::int64_t limit = size();
    if (parent) limit = std::min(limit, static_cast<std::int64_t>(parent->dwDataOffset) + parent->cksize);
    std::int64_t at = position_;
    MMCKINFO found;
    while (readChunkHeader(at, limit, found)) {
        if (matches(found, ck, flags)) {
            // dwDataOffset stays at the form type, which counts in cksize, while the position
            // moves past it to the first inner chunk.
            const std::int64_t data = found.dwDataOffset + (hasType(found.ckid) ? kTypeBytes : 0);
            if (seek(data, SEEK_FROM_START) < 0) return MMIOERR_CANNOTSEEK;
            ck = found;
            return MMSYSERR_NOERROR;
        }
        // Advances by at least 8 bytes, so the walk ends even when sizes are zero.
        at = paddedEnd(found);
    }
    return MMIOERR_CHUNKNOTFOUND;
}

MMRESULT RiffChunkIo::ascend(MMCKINFO& ck)
{
    if (!file_.isOpen()) return MMIOERR_CANNOTSEEK;
    if (ck.dwFlags & MMIO_DIRTY) {
        // For a new chunk the current position is taken as its end, so the caller must stand
        // behind the last byte of data. A chunk created with size 0 and data from 20 up to 25 gets
        // length 5 in the field at 16 and a pad byte at 25.
        const std::int64_t end = position_;
        if (end < ck.dwDataOffset || end - ck.dwDataOffset > kMaxOffset) return MMIOERR_CANNOTWRITE;
        const auto length = static_cast<DWORD>(end - ck.dwDataOffset);
        if (length != ck.cksize) {
            BYTE field[4];
            PutLe32(field, length);
            if (!writeAt(static_cast<std::int64_t>(ck.dwDataOffset) - 4, field, 4)) return MMIOERR_CANNOTWRITE;
            ck.cksize = length;
        }
        if (length & 1) {
            const BYTE pad = 0;
            if (!writeAt(end, &pad, 1)) return MMIOERR_CANNOTWRITE;
        }
        ck.dwFlags &= ~MMIO_DIRTY;
    }
    return seek(paddedEnd(ck), SEEK_FROM_START) < 0 ? MMIOERR_CANNOTSEEK : MMSYSERR_NOERROR;
}

MMRESULT RiffChunkIo::createChunk(MMCKINFO& ck, UINT flags)
{
    if (!file_.isOpen()) return MMIOERR_CANNOTWRITE;
    if (flags & MMIO_CREATERIFF) ck.ckid = FOURCC_RIFF;
    if (flags & MMIO_CREATELIST) ck.ckid = FOURCC_LIST;
    const bool typed = (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
    const std::int64_t at = position_;
    if (at + kHeaderBytes > kMaxOffset) return MMIOERR_CANNOTWRITE;
    BYTE header[kHeaderBytes + kTypeBytes];
    PutLe32(header, ck.ckid);
    PutLe32(header + 4, ck.cksize);
    // The type is placed in the buffer in any case, but count includes it only when a flag asks
    // for a RIFF or LIST chunk.
    PutLe32(header + 8, ck.fccType);
    const std::int64_t count = kHeaderBytes + (typed ? kTypeBytes : 0);
    if (!writeAt(at, header, count)) return MMIOERR_CANNOTWRITE;
    ck.dwDataOffset = static_cast<DWORD>(at + kHeaderBytes);
    // Marks the size as provisional, for ascend to correct.
    ck.dwFlags = MMIO_DIRTY;
    return seek(at + count, SEEK_FROM_START) < 0 ? MMIOERR_CANNOTSEEK : MMSYSERR_NOERROR;
}

LONG RiffChunkIo::read(void* buffer, LONG count)
{
    if (!file_.isOpen() || count < 0 || (count > 0 && !buffer)) return -1;
    const std::int64_t n = readFrom(position_, buffer, count);
    if (n < 0) return -1;
    position_ += n;
    return static_cast<LONG>(n);
}

LONG RiffChunkIo::write(const void* buffer, LONG count)
{
    if (!file_.isOpen() || count < 0 || (count > 0 && !buffer)) return -1;
    // Written bytes may change the cached head or the size, so both are dropped even if the write
    // then fails.
    forgetContents();
    if (!moveFileTo(position_)) return -1;
    const std::int64_t n = file_.write(buffer, count);
    filePosition_ = n < 0 ? -1 : position_ + n;
    if (n < 0) return -1;
    position_ += n;
    return static_cast<LONG>(n);
}

std::int64_t RiffChunkIo::seek(std::int64_t offset, int origin)
{
    if (!file_.isOpen()) return -1;
    std::int64_t target = offset;
    if (origin == SEEK_FROM_CURRENT)
        target = position_ + offset;
    else if (origin == SEEK_FROM_END)
        target = size() + offset;
    else if (origin != SEEK_FROM_START)
        return -1;
    // The file itself moves when it is next read or written.
    if (target < 0) return -1;
    position_ = target;
    return target;
}

bool RiffChunkIo::truncate(std::int64_t length)
{
    forgetContents();
    filePosition_ = -1;
    return length >= 0 && file_.truncate(length);
}

// Leaves position_ alone, so ascend can patch the size field and the caller's position still marks
// the chunk's end.
bool RiffChunkIo::writeAt(std::int64_t at, const void* bytes, std::int64_t count)
{
    forgetContents();
    if (at < 0 || !moveFileTo(at)) return false;
    const bool ok = file_.write(bytes, count) == count;
    filePosition_ = ok ? at + count : -1;
    return ok;
}

}  // namespace orvi::platform
