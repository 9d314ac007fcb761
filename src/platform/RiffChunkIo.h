// RIFF chunk I/O with descend/ascend semantics, for WAVE and QCP files.
//
// A chunk record (MMCKINFO) holds the id, the declared size, the form or list type and the
// file offset of the chunk data. For "RIFF" and "LIST" chunks the data begins with the
// four-character type, so the size counts it and the position after descending is the data
// offset + 4. Chunks made by createChunk, or marked MMIO_DIRTY, get their size rewritten
// from the current position when ascended, and a zero pad byte after odd-sized data.
//
// Walks never leave the file or the parent chunk: a descent fails when the next chunk header
// does not lie whole inside both. The declared size of the chunk found is not clipped; the
// caller bounds what it reads by size().
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <orvi/Types.h>

#include "platform/File.h"

namespace orvi::platform {

using FOURCC = DWORD;
using MMRESULT = UINT;

constexpr FOURCC makeFourCC(char a, char b, char c, char d)
{
    return static_cast<FOURCC>(static_cast<BYTE>(a)) | (static_cast<FOURCC>(static_cast<BYTE>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<BYTE>(c)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(d)) << 24);
}
// Four characters of text (shorter text is padded with spaces).
FOURCC fourCCFromText(const char* text);
std::string fourCCText(FOURCC id);

constexpr FOURCC FOURCC_RIFF = makeFourCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = makeFourCC('L', 'I', 'S', 'T');

struct MMCKINFO {
    FOURCC ckid = 0;
    DWORD cksize = 0;
    FOURCC fccType = 0;
    DWORD dwDataOffset = 0;
    DWORD dwFlags = 0;
};

// Open flags.
constexpr DWORD MMIO_READ = 0x0000;
constexpr DWORD MMIO_WRITE = 0x0001;
constexpr DWORD MMIO_READWRITE = 0x0002;
constexpr DWORD MMIO_SHARE_EXCLUSIVE = 0x0010;
constexpr DWORD MMIO_CREATE = 0x1000;

// Descend flags.
constexpr UINT MMIO_FINDCHUNK = 0x0010;
constexpr UINT MMIO_FINDRIFF = 0x0020;
constexpr UINT MMIO_FINDLIST = 0x0040;
// Create flags.
constexpr UINT MMIO_CREATERIFF = 0x0020;
constexpr UINT MMIO_CREATELIST = 0x0040;
// Chunk record flag.
constexpr DWORD MMIO_DIRTY = 0x10000000;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 265;
constexpr MMRESULT MMIOERR_CANNOTSEEK = 263;
constexpr MMRESULT MMIOERR_CANNOTREAD = 259;
constexpr MMRESULT MMIOERR_CANNOTWRITE = 260;
constexpr MMRESULT MMIOERR_CANNOTCLOSE = 258;

// Seek origins.
constexpr int SEEK_FROM_START = 0;
constexpr int SEEK_FROM_CURRENT = 1;
constexpr int SEEK_FROM_END = 2;

class RiffChunkIo {
public:
    RiffChunkIo() = default;
    RiffChunkIo(const RiffChunkIo&) = delete;
    RiffChunkIo& operator=(const RiffChunkIo&) = delete;

    // flags: MMIO_READ, MMIO_READWRITE, or MMIO_CREATE with MMIO_WRITE or MMIO_READWRITE (the
    // file is created or truncated). False when the file cannot be opened.
    bool open(const std::string& path, DWORD flags);
    // Takes an open file or block of memory, from its start. False when it is not open.
    bool open(File&& file);
    bool isOpen() const { return file_.isOpen(); }
    // The open file, for readers of its other chunks, which leave its position as they found
    // it; reading it moves no chunk position.
    File& source() { return file_; }
    // 0 on success.
    MMRESULT close();

    // Fills ck with the next chunk at the current position, inside parent when given, and
    // leaves the position at its data (after the type for RIFF and LIST chunks).
    // MMIO_FINDRIFF / MMIO_FINDLIST: the first "RIFF" / "LIST" chunk whose type is ck.fccType;
    // MMIO_FINDCHUNK: the first chunk whose id is ck.ckid; 0: the next chunk.
    MMRESULT descend(MMCKINFO& ck, const MMCKINFO* parent, UINT flags);
    // Moves past the end of ck (and its pad byte); a created or dirty chunk first gets its
    // size and pad byte written.
    MMRESULT ascend(MMCKINFO& ck);
    // Writes a chunk header at the current position from ck.ckid and ck.cksize (id "RIFF" or
    // "LIST" and the type ck.fccType with MMIO_CREATERIFF / MMIO_CREATELIST) and records the
    // data offset; the record is marked dirty.
    MMRESULT createChunk(MMCKINFO& ck, UINT flags);

    // Bytes moved, -1 on failure.
    LONG read(void* buffer, LONG count);
    LONG write(const void* buffer, LONG count);
    // The new file offset, -1 on failure.
    std::int64_t seek(std::int64_t offset, int origin);
    std::int64_t tell() const { return position_; }
    std::int64_t size() const;
    // Cuts or extends the file; the position stays.
    bool truncate(std::int64_t length);

private:
    bool readChunkHeader(std::int64_t at, std::int64_t limit, MMCKINFO& ck);
    bool writeAt(std::int64_t at, const void* bytes, std::int64_t count);
    // Reads at most count bytes at `at` from the head when it holds them, else from the file;
    // bytes read, -1 on an error. The chunk position stays.
    std::int64_t readFrom(std::int64_t at, void* buffer, std::int64_t count);
    bool moveFileTo(std::int64_t at);
    void readHead();
    void forgetContents();  // after a write: the head and the size are read again

    File file_;
    std::int64_t position_ = 0;
    // The file's own position as this object left it; -1 when not known.
    std::int64_t filePosition_ = -1;
    // The first bytes of the file, read in one go when first needed: the chunk headers of
    // most files are in them, so that walking the chunks costs no further reads. Of a file
    // that does not start with a chunk id only the form header's bytes are kept.
    std::unique_ptr<BYTE[]> head_;  // not zeroed first: it is read over at once
    std::int64_t headBytes_ = 0;
    bool headRead_ = false;
    bool headIsWholeFile_ = false;  // known only where the file was measured for the head
    mutable std::int64_t size_ = -1;  // cached until a write
};

}  // namespace orvi::platform
