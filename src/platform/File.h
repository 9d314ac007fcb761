// Files as the component uses them: open modes and sharing flags, byte I/O, positions.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <orvi/Types.h>

namespace orvi::platform {

enum class OpenMode {
    Read,       // existing file, reading only
    ReadWrite,  // existing file, reading and writing
    Create,     // created or truncated, reading and writing
};

// Sharing flags: Windows enforces them; POSIX files only record them for the caller.
constexpr unsigned ShareNone = 0;
constexpr unsigned ShareRead = 1;
constexpr unsigned ShareWrite = 2;

enum class Origin { Begin, Current, End };

// The byte source under the handlers: an open file, or a block of memory that reads the same
// way (read only: writes, truncation and flushes fail), so that parsers, tests and fuzz
// targets can take bytes without a file.
class File {
public:
    File() = default;
    static File inMemory(std::vector<BYTE> bytes);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    bool open(const std::string& path, OpenMode mode, unsigned share = ShareRead);
    bool isOpen() const { return native_ != kNoFile || memory_ != nullptr; }
    bool isMemory() const { return memory_ != nullptr; }
    // Another File on the same open file or memory, so that one opened file can be handed to
    // a parser while its opener keeps it too. A file's shares have one position (memory: each
    // its own); the file closes when its last share closes. On POSIX the position is kept here,
    // not in the descriptor: reads and writes go to it by offset, and a seek or tell is no
    // system call (a pipe, which has no offsets, is read in order and cannot seek).
    File share() const;
    bool close();  // false when the system reports a failed write at closing

    // Bytes moved; fewer than asked at the end of the file, -1 on an error.
    std::int64_t read(void* buffer, std::int64_t count);
    std::int64_t write(const void* buffer, std::int64_t count);
    // Reads exactly count bytes at offset without moving the position; false when short.
    bool readAt(std::int64_t offset, void* buffer, std::int64_t count);

    // The new position, or -1 on an error.
    std::int64_t seek(std::int64_t offset, Origin origin = Origin::Begin);
    std::int64_t tell() const;
    std::int64_t size() const;
    bool truncate(std::int64_t length);
    bool flush();  // to disk

#ifndef _WIN32
    int descriptor() const { return native_; }
    // Takes over a descriptor just opened for reading and writing (at the start of its file).
    static File fromDescriptor(int fd, unsigned share);
#else
    // Takes over a HANDLE just opened for reading and writing.
    static File fromHandle(void* handle, unsigned share);
#endif
    unsigned sharing() const { return share_; }

private:
    std::int64_t readMemory(std::int64_t offset, void* buffer, std::int64_t count) const;
#ifndef _WIN32
    std::int64_t readInOrder(void* buffer, std::int64_t count);
#endif

    // What the shares of one open file have in common.
    struct OpenState {
        std::int64_t position = 0;
        bool inOrder = false;  // POSIX: no offsets (a pipe); the descriptor keeps the position
    };

#ifdef _WIN32
    using Native = void*;  // the file's HANDLE
    static constexpr Native kNoFile = nullptr;
#else
    using Native = int;  // the file's descriptor
    static constexpr Native kNoFile = -1;
#endif
    Native native_ = kNoFile;
    unsigned share_ = 0;
    std::shared_ptr<OpenState> shares_;  // one per open file, held by each of its shares
    std::shared_ptr<const std::vector<BYTE>> memory_;
    std::int64_t memoryPosition_ = 0;
};

// Puts the file back where it was when it goes out of scope: for readers that look at a
// source another reader is positioned on.
class KeptPosition {
public:
    explicit KeptPosition(File& file) : file_(file), position_(file.tell()) {}
    ~KeptPosition()
    {
        if (position_ >= 0) file_.seek(position_);
    }
    KeptPosition(const KeptPosition&) = delete;
    KeptPosition& operator=(const KeptPosition&) = delete;

private:
    File& file_;
    std::int64_t position_;
};

// Appends count bytes of `from`, read at offset (its position stays), to `to` at its position,
// which moves past them. Where the system can, the bytes go from file to file in the kernel;
// otherwise (another file system, a memory source) through a buffer. False on a read or write
// error (a full disk, a size limit) or when `from` ends before offset + count.
bool copyBytes(File& from, std::int64_t offset, std::int64_t count, File& to);
// The same through a buffer of the process, always.
bool copyBytesThroughBuffer(File& from, std::int64_t offset, std::int64_t count, File& to);

// File system paths are UTF-8; hosts hand the component UTF-16 names.
std::string toPath(const OLECHAR* text);
std::string toPath(const std::u16string& text);

bool fileExists(const std::string& path);
// What a path names, in one look: nothing, or something its owner may or may not write.
enum class PathState { Missing, Writable, ReadOnly };
PathState pathState(const std::string& path);
bool isRegularFile(const std::string& path);  // through symbolic links
std::int64_t fileSize(const std::string& path);  // -1 when it cannot be read
bool deleteFile(const std::string& path);
bool renameFile(const std::string& from, const std::string& to);  // replaces `to` atomically
bool isReadOnly(const std::string& path);
bool clearAttributes(const std::string& path);  // makes the file writable by its owner
bool setReadOnly(const std::string& path);      // takes the owner's write permission away
// Gives `to` the permission bits of `from`, so that a file written anew keeps them.
bool copyPermissions(const std::string& from, const std::string& to);

}  // namespace orvi::platform
