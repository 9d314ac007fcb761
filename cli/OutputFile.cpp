/*
 * Stages output in temporary files and delivers it on commit. OutputFile's constructor classifies
 * the target as a stream or a regular file and creates the temporary file; bytes then arrive
 * through writeBytes or from the component writing to writePath(), and forward() passes the latter
 * on to a live stream. commit() finishes the stream or renames the temporary file over the target.
 * Without a successful commit the TemporaryFile destructor removes the file, and a process-wide
 * slot table lets the interruption cleanup do the same.
 */
#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "System.h"

namespace orviaudio {
namespace {

// Paths of the live temporary files, readable from the interruption cleanup.
constexpr int kSlots = 1024;
// A null slot is free. Each other slot owns a C string from strdup, so the cleanup needs no access
// to a TemporaryFile object.
std::atomic<char*> g_temporaries[kSlots];

// Claims the first null slot by compare-and-exchange, so two threads cannot take the same one.
// Returns -1 when memory or slots run out; the file is then still removed by its destructor, but
// not on an interruption.
int registerTemporary(const std::string& path)
{
    char* copy = ::strdup(path.c_str());
    if (!copy) return -1;
    for (int i = 0; i < kSlots; ++i) {
        char* expected = nullptr;
        if (g_temporaries[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);
    return -1;
}

// The exchange empties the slot before the string is freed. The negative values -1 (not
// registered) and -2 (kept) are ignored.
void unregisterTemporary(int slot)
{
    if (slot >= 0) std::free(g_temporaries[slot].exchange(nullptr));
}

void removeTemporaries()
{
    for (auto& slot : g_temporaries)
        if (char* path = slot.load()) sys::removeFileNow(path);
}

// "out.wav" gives ".", "/out.wav" gives "/" and "music/out.wav" gives "music".
std::string folderOf(const std::string& path)
{
    const auto slash = sys::lastSeparator(path);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = sys::lastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Failure systemFailure(const std::string& path, const std::string& what)
{
    // errno is saved first, because building the strings below may change it.
    const int error = errno;
    Failure failure{what, S_OK, path};
    failure.reason = std::strerror(error);
    return failure;
}

void removeTemporariesOnSignals() { sys::onInterruption(removeTemporaries); }

// slot_ is initialised from path_, so path_ must stay declared before it in the class.
TemporaryFile::TemporaryFile(std::string path) : path_(std::move(path)), slot_(registerTemporary(path_)) {}

TemporaryFile TemporaryFile::beside(const std::string& neighbour)
{
    // Held from before the file is created until it is registered; an interruption in between
    // would leave a file the cleanup does not know.
    sys::InterruptionsHeld held;
    std::string path = sys::createUniqueFile(sys::inFolder(folderOf(neighbour), "." + nameOf(neighbour) + "."), "", sys::NewFileAccess::AsNewFiles);
    if (path.empty()) throw systemFailure(neighbour, "cannot write here");
    return TemporaryFile(path);
}

TemporaryFile TemporaryFile::inTempFolder(const std::string& extension)
{
    const std::string folder = sys::temporaryFolder();
    sys::InterruptionsHeld held;
    std::string path = sys::createUniqueFile(sys::inFolder(folder, "orviaudio-"), extension, sys::NewFileAccess::OwnerOnly);
    if (path.empty()) throw systemFailure(folder, "cannot make a temporary file");
    return TemporaryFile(path);
}

// A moved-from object has an empty path and slot -1, so nothing happens here; a kept one has slot
// -2, which spares the file.
TemporaryFile::~TemporaryFile()
{
    if (!path_.empty() && slot_ != -2) sys::removeFile(path_);
    unregisterTemporary(slot_);
}

TemporaryFile::TemporaryFile(TemporaryFile&& o) noexcept : path_(std::move(o.path_)), slot_(o.slot_)
{
    // A moved-from string has an unspecified value, so it is cleared explicitly. Otherwise the
    // source's destructor might remove the file that now belongs to this object.
    o.path_.clear();
    o.slot_ = -1;
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& o) noexcept
{
    if (this != &o) {
        this->~TemporaryFile();
        path_ = std::move(o.path_);
        slot_ = o.slot_;
        o.path_.clear();
        o.slot_ = -1;
    }
    return *this;
}

void TemporaryFile::keep()
{
    unregisterTemporary(slot_);
    slot_ = -2;
}

OutputFile::OutputFile(std::string path, bool force, const std::vector<std::string>& inputs) : path_(std::move(path))
{
    const sys::PathStatus target = path_ == "-" ? sys::PathStatus{} : sys::statusOf(path_);
    // Comes before the test of `force`, so even --force cannot overwrite an input. Files are
    // compared by status, not by name, so another spelling of the same path is caught too.
    if (target.exists) {
        for (const auto& input : inputs) {
            if (input != "-" && sys::sameFile(sys::statusOf(input), target))
                throw Failure{"is the input file; give another output", S_OK, path_};
        }
    }
    // An existing target that is neither a regular file nor a folder, such as a pipe or a device,
    // counts as a stream.
    stream_ = path_ == "-" || (target.exists && !target.regular && !target.directory);
    live_ = stream_ && (path_ != "-" || !sys::standardOutputStatus().regular);
    if (stream_) {
        temporary_ = TemporaryFile::inTempFolder("");
        return;
    }
    if (target.directory) throw Failure{"is a folder; give a file name or use -d", S_OK, path_};
    if (target.exists && !force) throw Failure{"exists; --force overwrites it", S_OK, path_};
    if (target.exists) keepMode_ = static_cast<int>(target.mode);
    temporary_ = TemporaryFile::beside(path_);
}

OutputFile::~OutputFile()
{
    if (direct_ && ownsDirect_) std::fclose(direct_);
}

// Opens the destination on first use and returns the same handle afterwards. Stdout is borrowed,
// so ownsDirect_ stays false and it is never closed here.
std::FILE* OutputFile::direct()
{
    if (direct_) return direct_;
    if (path_ == "-") {
        direct_ = stdout;
    } else {
        // A stream that exists is opened as it is; nothing creates or replaces it.
        direct_ = stream_ ? sys::openExistingForWriting(path_, false) : sys::openExistingForWriting(writePath(), true);
        if (!direct_) throw systemFailure(path_, "cannot write");
        ownsDirect_ = true;
    }
    return direct_;
}

void OutputFile::writeBytes(const void* bytes, std::size_t size)
{
    // Called even for size 0, so an empty write still opens the destination.
    std::FILE* out = direct();
    if (size > 0 && std::fwrite(bytes, 1, size, out) != size) throw systemFailure(path_, "cannot write");
}

// Used by commit() when nothing has gone to the stream directly: sends the finished temporary file
// in chunks of 64 KiB.
void OutputFile::copyIntoStream()
{
    std::FILE* in = sys::openFile(writePath(), "rb");
    if (!in) throw systemFailure(writePath(), "cannot read back");
    std::vector<char> chunk(1 << 16);
    std::size_t got = 0;
    try {
        while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) writeBytes(chunk.data(), got);
    } catch (...) {
        std::fclose(in);
        throw;
    }
    std::fclose(in);
}

void OutputFile::follow(Streaming how)
{
    if (streamsWhileWritten(how)) followed_ = std::make_unique<FollowedFile>(writePath(), how);
}

void OutputFile::forward()
{
    if (followed_) followed_->forward([this](const std::uint8_t* bytes, std::size_t size) { writeBytes(bytes, size); });
}

void OutputFile::commit()
{
    if (followed_) {
        followed_->forward([this](const std::uint8_t* bytes, std::size_t size) { writeBytes(bytes, size); }, true);
        followed_.reset();
        // Makes sure direct_ is set even if forwarding delivered no bytes; otherwise the next step
        // would copy the whole file into the stream.
        direct();
    }
    if (stream_ && !direct_) copyIntoStream();
    if (direct_) {
        const bool flushed = std::fflush(direct_) == 0;
        if (ownsDirect_) {
            const bool closed = std::fclose(direct_) == 0;
            // Cleared before the throw, so the destructor does not close the handle a second time.
            direct_ = nullptr;
            if (!closed) throw systemFailure(path_, "cannot write");
        }
        if (!flushed) throw systemFailure(path_, "cannot write");
    }
    if (stream_) return;
    // The mode is set before the rename, so the file already has the replaced file's mode when it
    // appears under its final name.
    if (keepMode_ >= 0) sys::setMode(writePath(), static_cast<unsigned>(keepMode_));
    if (!sys::replaceFile(writePath(), path_)) throw systemFailure(path_, "cannot rename the finished file");
    // Reached only after the rename; an earlier throw leaves the temporary file to its destructor.
    temporary_.keep();
}

}  // namespace orviaudio
