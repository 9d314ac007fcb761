/*
 * Does file I/O on POSIX descriptors, along with the path queries and changes that go with it.
 * Reads and writes go by offset, through pread and pwrite, at a position held in the OpenState
 * that the shares of one open file have in common, so a move made through one share is seen by the
 * others. Once a descriptor proves to have no offsets, inOrder is set there and plain read, write
 * and lseek take over. Memory forms are answered before the descriptor is looked at. copyBytes
 * lets the kernel copy first and hands what remains to the buffered loop.
 */
#include "platform/File.h"

#include "com/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvi::platform {

bool File::open(const std::string& path, OpenMode mode, unsigned share)
{
    // The old file goes first, so a failed open leaves this File closed instead of still on its
    // previous file.
    close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    // A signal can interrupt an open that waits, as on a FIFO. The umask narrows 0666 for a
    // created file: 022 gives 0644.
    do {
        native_ = ::open(path.c_str(), flags, 0666);
    } while (native_ < 0 && errno == EINTR);
    if (native_ < 0) return false;
    // Wherever native_ is valid, shares_ must be set: read, write, seek and tell dereference it
    // without a check.
    shares_ = std::make_shared<OpenState>();
    // Opening a folder for writing fails by itself (EISDIR); for reading it has to be asked.
    if (mode == OpenMode::Read) {
        struct stat st {};
        if (::fstat(native_, &st) != 0 || S_ISDIR(st.st_mode)) {
            close();
            return false;
        }
        // Settled before the first call, so that tell does not answer with an offset the pipe does
        // not have.
        shares_->inOrder = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    }
    share_ = share;
    return true;
}

// The position starts at 0 whatever offset the descriptor has, so it has to be freshly opened. A
// negative fd gives a closed File.
File File::fromDescriptor(int fd, unsigned share)
{
    File file;
    if (fd < 0) return file;
    file.native_ = fd;
    file.share_ = share;
    file.shares_ = std::make_shared<OpenState>();
    return file;
}

bool File::close()
{
    memory_.reset();
    memoryPosition_ = 0;
    // Counted before the reset drops this File's own reference. With two shares, the first close
    // sees 2 and merely forgets the descriptor; the second sees 1 and really closes it.
    const bool lastShare = !shares_ || shares_.use_count() == 1;
    shares_.reset();
    if (native_ < 0) return true;
    if (!lastShare) {
        native_ = -1;
        return true;
    }
    // The descriptor is released even when close reports an error; it must not be closed again.
    const bool closed = ::close(native_) == 0 || errno == EINTR;
    native_ = -1;
    return closed;
}

std::int64_t File::read(void* buffer, std::int64_t count)
{
    if (memory_ && count >= 0) {
        const std::int64_t n = readMemory(memoryPosition_, buffer, count);
        memoryPosition_ += n;
        return n;
    }
    // A negative count on a memory File also ends here, as its native_ is -1.
    if (native_ < 0 || count < 0) return -1;
    if (shares_->inOrder) return readInOrder(buffer, count);
    auto* p = static_cast<char*>(buffer);
    // A reference into the shared state: advancing it moves the other shares too.
    std::int64_t& position = shares_->position;
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(native_, p + done, static_cast<size_t>(count - done), position);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The descriptor has no offsets after all. Nothing has been read yet, so the whole
            // request can start again in order, and later calls go there directly.
            if (errno == ESPIPE && done == 0) {
                shares_->inOrder = true;
                return readInOrder(buffer, count);
            }
            // Bytes already delivered are reported in place of the error, since the position has
            // moved past them.
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
        position += n;
    }
    return done;
}

// A pipe may hand over less than asked, so this loops until count bytes have come, the writers
// have closed (0) or an error stops it.
std::int64_t File::readInOrder(void* buffer, std::int64_t count)
{
    auto* p = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(native_, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::int64_t File::write(const void* buffer, std::int64_t count)
{
    if (native_ < 0 || count < 0) return -1;
    const auto* p = static_cast<const char*>(buffer);
    std::int64_t& position = shares_->position;
    std::int64_t done = 0;
    while (done < count) {
        const size_t left = static_cast<size_t>(count - done);
        ssize_t n = shares_->inOrder ? ::write(native_, p + done, left) : ::pwrite(native_, p + done, left, position);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Setting inOrder makes the retry take ::write. The check on it keeps a second ESPIPE
            // from looping forever.
            if (errno == ESPIPE && !shares_->inOrder) {
                shares_->inOrder = true;
                continue;
            }
            return done > 0 ? done : -1;
        }
        done += n;
        position += n;
    }
    return done;
}

// Leaves the shared position alone, because pread takes its own offset. A pipe fails here, and so
// does a range that runs past the end.
bool File::readAt(std::int64_t offset, void* buffer, std::int64_t count)
{
    if (memory_ && offset >= 0 && count >= 0) return readMemory(offset, buffer, count) == count;
    if (native_ < 0 || offset < 0 || count < 0) return false;
    auto* p = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(native_, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += n;
    }
    return true;
}

std::int64_t File::seek(std::int64_t offset, Origin origin)
{
    if (memory_) {
        const std::int64_t base = origin == Origin::Begin     ? 0
                                  : origin == Origin::Current ? memoryPosition_
                                                              : static_cast<std::int64_t>(memory_->size());
        // The first test keeps base + offset from overflowing; the second refuses a place before
        // the start. With 10 bytes, End and -3 give 7, while End and -11 give -1 and the position
        // stays.
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
        return memoryPosition_ = base + offset;
    }
    if (native_ < 0) return -1;
    if (shares_->inOrder) {
        const int whence = origin == Origin::Begin ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
        const off_t r = ::lseek(native_, static_cast<off_t>(offset), whence);
        return r < 0 ? -1 : static_cast<std::int64_t>(r);
    }
    // Only End costs a system call, and a failed size() arrives as a base of -1. A place past the
    // end is accepted: reads there return 0 bytes.
    const std::int64_t base = origin == Origin::Begin ? 0 : origin == Origin::Current ? shares_->position : size();
    if (base < 0 || (offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    return shares_->position = base + offset;
}

std::int64_t File::tell() const
{
    if (memory_) return memoryPosition_;
    if (native_ < 0) return -1;
    if (!shares_->inOrder) return shares_->position;
    const off_t r = ::lseek(native_, 0, SEEK_CUR);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t File::size() const
{
    if (memory_) return static_cast<std::int64_t>(memory_->size());
    struct stat st {};
    if (native_ < 0 || ::fstat(native_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// The position is not moved, so it may lie past the new end afterwards.
bool File::truncate(std::int64_t length)
{
    return native_ >= 0 && ::ftruncate(native_, static_cast<off_t>(length)) == 0;
}

bool File::flush() { return native_ >= 0 && ::fsync(native_) == 0; }

namespace {

// NotHere means the kernel cannot do the rest but a buffer might; Failed means trying again would
// not help.
enum class KernelCopy { Done, Failed, NotHere };

// Copies file to file in the kernel as far as the files allow, writing at *out; offset, count
// and *out are left at what remains for a buffer to copy (NotHere).
KernelCopy copyInKernel(int from, std::int64_t& offset, std::int64_t& count, int to, std::int64_t& out)
{
    while (count > 0) {
        // copy_file_range advances the offsets it is given and leaves the descriptors' own alone,
        // so the caller's values move only by what was really copied.
        loff_t in = static_cast<loff_t>(offset);
        loff_t at = static_cast<loff_t>(out);
        const ssize_t n = ::copy_file_range(from, &in, to, &at, static_cast<size_t>(count), 0);
        if (n > 0) {
            offset += n;
            count -= n;
            out += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Another file system, an old kernel, or 0 before the end (some file systems copy
        // nothing; a source that really ends early fails in the buffer's read).
        if (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            return KernelCopy::NotHere;
        return KernelCopy::Failed;  // a read error, a full disk, a size limit
    }
    return KernelCopy::Done;
}

}  // namespace

bool copyBytes(File& from, std::int64_t offset, std::int64_t count, File& to)
{
    if (offset < 0 || count < 0 || !from.isOpen() || !to.isOpen() || to.isMemory()) return false;
    // -1 here means an output without offsets, such as a pipe, which goes straight to the buffer.
    std::int64_t out = to.tell();
    if (!from.isMemory() && out >= 0) {
        const KernelCopy copied = copyInKernel(from.descriptor(), offset, count, to.descriptor(), out);
        // The kernel copy did not touch the position of `to`, so it is set past the copied bytes
        // before the buffer goes on. If 60000 of 100000 bytes from offset 10 were copied, the
        // buffer takes 40000 from 60010.
        if (to.seek(out) != out) return false;
        if (copied != KernelCopy::NotHere) return copied == KernelCopy::Done;
    }
    return copyBytesThroughBuffer(from, offset, count, to);
}

std::string toPath(const OLECHAR* text) { return text ? com::toUtf8(text) : std::string(); }

std::string toPath(const std::u16string& text) { return toPath(text.c_str()); }

// Follows symbolic links, so a link whose file is gone counts as missing.
bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Judges by the owner's write bit alone, not by what this process may do: 0644 is Writable, 0444
// ReadOnly. Any failure of stat reads as Missing.
PathState pathState(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathState::Missing;
    return (st.st_mode & S_IWUSR) != 0 ? PathState::Writable : PathState::ReadOnly;
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t fileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Removes a symbolic link itself, not the file it names.
bool deleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool renameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool isReadOnly(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

// The mask drops the file type from st_mode and keeps the permission bits: 0444 becomes 0644.
bool clearAttributes(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

// Group and others keep their write bits: 0664 becomes 0464.
bool setReadOnly(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return ::chmod(path.c_str(), (st.st_mode & 07777) & ~S_IWUSR) == 0;
}

bool copyPermissions(const std::string& from, const std::string& to)
{
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return false;
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

}  // namespace orvi::platform
