#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orviaudio {
namespace {

// Paths of the live temporary files, readable from a signal handler.
constexpr int kSlots = 1024;
std::atomic<char*> g_temporaries[kSlots];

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

void unregisterTemporary(int slot)
{
    if (slot >= 0) std::free(g_temporaries[slot].exchange(nullptr));
}

extern "C" void removeTemporariesAndDie(int signal)
{
    for (auto& slot : g_temporaries)
        if (char* path = slot.load()) ::unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Holds back the signals that remove temporaries, so that a file is never created unregistered.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

Failure systemFailure(const std::string& path, const std::string& what)
{
    const int error = errno;
    Failure failure{what, S_OK, path};
    failure.reason = std::strerror(error);
    return failure;
}

void removeTemporariesOnSignals()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

TemporaryFile::TemporaryFile(std::string path) : path_(std::move(path)), slot_(registerTemporary(path_)) {}

TemporaryFile TemporaryFile::beside(const std::string& near)
{
    std::string pattern = folderOf(near) + "/." + nameOf(near) + ".XXXXXX";
    SignalsHeld held;
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw systemFailure(near, "cannot write here");
    ::fchmod(fd, newFileMode());
    ::close(fd);
    return TemporaryFile(pattern);
}

TemporaryFile TemporaryFile::inTempFolder(const std::string& extension)
{
    std::error_code ec;
    std::string folder = std::filesystem::temp_directory_path(ec).string();
    if (folder.empty()) folder = "/tmp";
    std::string pattern = folder + "/orviaudio-XXXXXX" + extension;
    SignalsHeld held;
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(extension.size()));
    if (fd < 0) throw systemFailure(folder, "cannot make a temporary file");
    ::close(fd);
    return TemporaryFile(pattern);
}

TemporaryFile::~TemporaryFile()
{
    if (!path_.empty() && slot_ != -2) ::unlink(path_.c_str());
    unregisterTemporary(slot_);
}

TemporaryFile::TemporaryFile(TemporaryFile&& o) noexcept : path_(std::move(o.path_)), slot_(o.slot_)
{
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
    struct stat target {};
    const bool exists = path_ != "-" && ::stat(path_.c_str(), &target) == 0;
    if (exists) {
        for (const auto& input : inputs) {
            struct stat in {};
            if (input != "-" && ::stat(input.c_str(), &in) == 0 && sameFile(in, target))
                throw Failure{"is the input file; give another output", S_OK, path_};
        }
    }
    stream_ = path_ == "-" || (exists && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode));
    struct stat out {};
    live_ = stream_ && (path_ != "-" || ::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode));
    if (stream_) {
        temporary_ = TemporaryFile::inTempFolder("");
        return;
    }
    if (exists && S_ISDIR(target.st_mode)) throw Failure{"is a folder; give a file name or use -d", S_OK, path_};
    if (exists && !force) throw Failure{"exists; --force overwrites it", S_OK, path_};
    if (exists) keepMode_ = static_cast<int>(target.st_mode & 07777);
    temporary_ = TemporaryFile::beside(path_);
}

OutputFile::~OutputFile()
{
    if (direct_ && ownsDirect_) std::fclose(direct_);
}

std::FILE* OutputFile::direct()
{
    if (direct_) return direct_;
    if (path_ == "-") {
        direct_ = stdout;
    } else {
        // A stream that exists is opened as it is; nothing creates or replaces it.
        const int fd = stream_ ? ::open(path_.c_str(), O_WRONLY | O_CLOEXEC) : ::open(writePath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0 || !(direct_ = ::fdopen(fd, "wb"))) {
            if (fd >= 0) ::close(fd);
            throw systemFailure(path_, "cannot write");
        }
        ownsDirect_ = true;
    }
    return direct_;
}

void OutputFile::writeBytes(const void* bytes, std::size_t size)
{
    std::FILE* out = direct();
    if (size > 0 && std::fwrite(bytes, 1, size, out) != size) throw systemFailure(path_, "cannot write");
}

void OutputFile::copyIntoStream()
{
    std::FILE* in = std::fopen(writePath().c_str(), "rb");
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
        direct();
    }
    if (stream_ && !direct_) copyIntoStream();
    if (direct_) {
        const bool flushed = std::fflush(direct_) == 0;
        if (ownsDirect_) {
            const bool closed = std::fclose(direct_) == 0;
            direct_ = nullptr;
            if (!closed) throw systemFailure(path_, "cannot write");
        }
        if (!flushed) throw systemFailure(path_, "cannot write");
    }
    if (stream_) return;
    if (keepMode_ >= 0) ::chmod(writePath().c_str(), static_cast<mode_t>(keepMode_));
    if (std::rename(writePath().c_str(), path_.c_str()) != 0) throw systemFailure(path_, "cannot rename the finished file");
    temporary_.keep();
}

}  // namespace orviaudio
