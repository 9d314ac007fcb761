// Win32 form of the component's files.
#include "platform/File.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "com/Text.h"
#include "platform/Win32Api.h"

namespace orvi::platform {
namespace {

// Transfers are split so that each call's count fits a DWORD.
constexpr std::int64_t kMaxTransfer = 1 << 30;

// left must not be negative. A transfer of 3000000000 bytes goes as 1073741824, 1073741824 and
// 852516352.
std::uint32_t chunk(std::int64_t left) { return static_cast<std::uint32_t>(std::min(left, kMaxTransfer)); }

}  // namespace

// Closing first means a failed open leaves no old file behind. The position lives in the handle
// here, so OpenState serves only to count the shares.
bool File::open(const std::string& path, OpenMode mode, unsigned share)
{
    close();
    native_ = win32::OpenFile(path, mode != OpenMode::Read, mode == OpenMode::Create, share);
    if (!native_) return false;
    share_ = share;
    shares_ = std::make_shared<OpenState>();
    return true;
}

// A null handle gives a closed File; any other is owned from here on and closed with the last
// share.
File File::fromHandle(void* handle, unsigned share)
{
    File file;
    if (!handle) return file;
    file.native_ = handle;
    file.share_ = share;
    file.shares_ = std::make_shared<OpenState>();
    return file;
}

bool File::close()
{
    memory_.reset();
    memoryPosition_ = 0;
    // Has to be read before the reset, which gives up this File's own reference. While others
    // remain, the handle is only forgotten, since closing it would pull the file from under them.
    const bool lastShare = !shares_ || shares_.use_count() == 1;
    shares_.reset();
    if (native_ && !lastShare) {
        native_ = nullptr;
        return true;
    }
    const bool closed = win32::CloseFile(native_);
    native_ = nullptr;
    return closed;
}

std::int64_t File::read(void* buffer, std::int64_t count)
{
    if (memory_ && count >= 0) {
        const std::int64_t n = readMemory(memoryPosition_, buffer, count);
        memoryPosition_ += n;
        return n;
    }
    if (!native_ || count < 0) return -1;
    auto* p = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        std::uint32_t got = 0;
        // After a partial transfer the byte count is returned instead of the error, because the
        // file pointer has already moved.
        if (!win32::ReadFile(native_, p + done, chunk(count - done), got)) return done > 0 ? done : -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::int64_t File::write(const void* buffer, std::int64_t count)
{
    if (!native_ || count < 0) return -1;
    const auto* p = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        std::uint32_t put = 0;
        // A successful write of 0 bytes counts as a failure; otherwise the loop would never end.
        if (!win32::WriteFile(native_, p + done, chunk(count - done), put) || put == 0) return done > 0 ? done : -1;
        done += put;
    }
    return done;
}

bool File::readAt(std::int64_t offset, void* buffer, std::int64_t count)
{
    if (memory_ && offset >= 0 && count >= 0) return readMemory(offset, buffer, count) == count;
    if (!native_ || offset < 0 || count < 0) return false;
    // A positioned read moves the file pointer on Windows; it is put back.
    const std::int64_t keep = tell();
    // Without a known position to return to, nothing is read.
    if (keep < 0) return false;
    auto* p = static_cast<char*>(buffer);
    std::int64_t done = 0;
    bool ok = true;
    while (ok && done < count) {
        std::uint32_t got = 0;
        // Getting 0 bytes means the file ended before count was reached, which makes the whole
        // call fail.
        ok = win32::ReadFileAt(native_, static_cast<std::uint64_t>(offset + done), p + done, chunk(count - done), got) &&
             got > 0;
        done += got;
    }
    // The seek stands first so that it runs after a failed read too. The pointer belongs to the
    // handle, so the other shares would notice if it were left elsewhere.
    return seek(keep) == keep && ok;
}

std::int64_t File::seek(std::int64_t offset, Origin origin)
{
    if (memory_) {
        const std::int64_t base = origin == Origin::Begin     ? 0
                                  : origin == Origin::Current ? memoryPosition_
                                                              : static_cast<std::int64_t>(memory_->size());
        // Checked before adding, as base + offset could overflow. From position 4, Current and -4
        // give 0, while -5 gives -1 and leaves the position alone.
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
        return memoryPosition_ = base + offset;
    }
    if (!native_) return -1;
    // 0, 1 and 2 are the Win32 values FILE_BEGIN, FILE_CURRENT and FILE_END.
    return win32::SetFilePointer(native_, offset, origin == Origin::Begin ? 0 : origin == Origin::Current ? 1 : 2);
}

std::int64_t File::tell() const
{
    if (memory_) return memoryPosition_;
    // A move by 0 from the current place changes nothing and yields the position.
    return native_ ? win32::SetFilePointer(native_, 0, 1) : -1;
}

std::int64_t File::size() const
{
    if (memory_) return static_cast<std::int64_t>(memory_->size());
    return native_ ? win32::FileSize(native_) : -1;
}

bool File::truncate(std::int64_t length)
{
    if (!native_ || length < 0) return false;
    // Windows cuts or extends a file at its pointer, so the pointer goes to length for the call
    // and then back. After a cut it may lie past the new end.
    const std::int64_t keep = tell();
    const bool ok = seek(length) == length && win32::SetEndOfFile(native_);
    seek(keep);
    return ok;
}

bool File::flush() { return native_ && win32::FlushFile(native_); }

bool copyBytes(File& from, std::int64_t offset, std::int64_t count, File& to)
{
    // The negative count has to be refused here, because the buffered copy sizes its block from
    // it. A memory File cannot be written, so it is turned down as a target before any reading.
    if (offset < 0 || count < 0 || !from.isOpen() || !to.isOpen() || to.isMemory()) return false;
    return copyBytesThroughBuffer(from, offset, count, to);
}

std::string toPath(const OLECHAR* text) { return text ? com::toUtf8(com::u16(text)) : std::string(); }

std::string toPath(const std::u16string& text) { return com::toUtf8(text); }

bool fileExists(const std::string& path) { return win32::PathExists(path); }

// Whatever exists and is not a folder passes, while the POSIX form asks for a regular file.
bool isRegularFile(const std::string& path) { return win32::PathExists(path) && !win32::IsDirectory(path); }

std::int64_t fileSize(const std::string& path) { return win32::PathFileSize(path); }

bool deleteFile(const std::string& path) { return win32::DeletePath(path); }

// Unlike std::rename on Windows, this replaces an existing `to`.
bool renameFile(const std::string& from, const std::string& to) { return win32::MovePathReplacing(from, to); }

bool isReadOnly(const std::string& path) { return win32::IsReadOnlyPath(path); }

PathState pathState(const std::string& path)
{
    // Existence is settled first, so a missing path is not taken for a writable one.
    if (!win32::PathExists(path)) return PathState::Missing;
    return win32::IsReadOnlyPath(path) ? PathState::ReadOnly : PathState::Writable;
}

bool clearAttributes(const std::string& path) { return win32::SetReadOnly(path, false); }

bool setReadOnly(const std::string& path) { return win32::SetReadOnly(path, true); }

// Windows files take their access rights from the folder; only the read-only attribute travels.
bool copyPermissions(const std::string& from, const std::string& to)
{
    // When `from` is missing, `to` is left untouched. Otherwise the attribute is set or cleared to
    // match, so a read-only `to` becomes writable if `from` is.
    return win32::PathExists(from) && win32::SetReadOnly(to, win32::IsReadOnlyPath(from));
}

}  // namespace orvi::platform
