/*
 * Implements the operating system calls on POSIX, handing paths on as the bytes they are and
 * leaving the reason for a failure in errno. Interruptions rest on one shared pointer:
 * onInterruption stores the cleanup and installs a handler, which runs it and then lets the signal
 * end the process. InterruptionsHeld blocks the same signals for a scope, so a caller can create a
 * temporary file and make it known to the cleanup without being interrupted in between. That
 * cleanup may remove files only through removeFileNow.
 */
#include "System.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orviaudio::sys {
namespace {

// Used both to install the handler and to block it; a signal handled but not blocked could run the
// cleanup inside a held scope.
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
void (*g_cleanup)() = nullptr;

extern "C" void cleanUpAndDie(int signal)
{
    if (g_cleanup) g_cleanup();
    // With the default action back, raising the signal again makes the parent see a death by that
    // signal, not an ordinary exit. The signal is blocked while its handler runs, so it takes
    // effect on return.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

mode_t newFileMode()
{
    // The mask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With the usual mask 022 this gives 0644.
    return 0666 & ~mask;
}

PathStatus fromStat(const struct stat& st)
{
    PathStatus status;
    status.exists = true;
    status.regular = S_ISREG(st.st_mode);
    status.directory = S_ISDIR(st.st_mode);
    status.size = st.st_size;
    status.mode = st.st_mode & 07777;
    status.device = st.st_dev;
    status.node = st.st_ino;
    return status;
}

}  // namespace

std::vector<std::string> commandArguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

void useBinaryStandardStreams() {}

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

PathStatus statusOf(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link is described by its target, and one that leads nowhere counts
    // as not existing.
    return ::stat(path.c_str(), &st) == 0 ? fromStat(st) : PathStatus{};
}

PathStatus standardOutputStatus()
{
    struct stat st {};
    return ::fstat(STDOUT_FILENO, &st) == 0 ? fromStat(st) : PathStatus{};
}

bool isReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool isSeparator(char c) { return c == '/'; }

std::size_t lastSeparator(const std::string& path) { return path.rfind('/'); }

std::string inFolder(const std::string& folder, const std::string& name)
{
    // An empty folder means the current one; a joined separator would turn the name into one at
    // the root.
    if (folder.empty()) return name;
    return folder + (isSeparator(folder.back()) ? "" : "/") + name;
}

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* openExistingForWriting(const std::string& path, bool truncate)
{
    // Without O_CREAT a missing file is an error and is not made.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor is still ours to close; afterwards fclose does it.
    if (!file) ::close(fd);
    return file;
}

std::string createUniqueFile(const std::string& prefix, const std::string& suffix, NewFileAccess access)
{
    std::string pattern = prefix + "XXXXXX" + suffix;
    // mkstemps replaces the six X in place, so pattern becomes the path. The suffix length tells
    // it where they end: 4 for "outXXXXXX.wav".
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));  // owner only
    if (fd < 0) return {};
    if (access == NewFileAccess::AsNewFiles) ::fchmod(fd, newFileMode());
    ::close(fd);
    return pattern;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

GrowingFile::~GrowingFile()
{
    if (isOpen()) ::close(static_cast<int>(handle_));
}

bool GrowingFile::open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

std::int64_t GrowingFile::read(void* buffer, std::size_t size)
{
    for (;;) {
        const auto got = ::read(static_cast<int>(handle_), buffer, size);
        // A signal that arrives before any byte was read is no error; the read is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool GrowingFile::rewind() { return ::lseek(static_cast<int>(handle_), 0, SEEK_SET) == 0; }

// rename works only within one file system, so `from` has to be made on the same one as `to`.
bool replaceFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

void setMode(const std::string& path, unsigned mode) { ::chmod(path.c_str(), static_cast<mode_t>(mode)); }

// The first of the usual variables that is set, when it names a folder.
std::string temporaryFolder()
{
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* folder = std::getenv(name);
        if (!folder || !*folder) continue;
        struct stat st {};
        // The first variable that is set decides: if TMPDIR names a missing folder the answer is
        // /tmp, and TMP is not consulted.
        return ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode) ? folder : "/tmp";
    }
    return "/tmp";
}

std::string makeTemporaryFolder(const std::string& prefix)
{
    std::string pattern = inFolder(temporaryFolder(), prefix + "XXXXXX");
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

void onInterruption(void (*cleanup)())
{
    // Stored before the handlers are installed, so a signal arriving in between finds it.
    g_cleanup = cleanup;
    for (int signal : kInterruptions) {
        struct sigaction action {};
        action.sa_handler = cleanUpAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

void removeFileNow(const char* path) { ::unlink(path); }

InterruptionsHeld::InterruptionsHeld()
{
    // The header keeps the signal mask as plain bytes; this checks that the platform's type fits
    // in them.
    static_assert(sizeof(sigset_t) <= sizeof previous_);
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kInterruptions) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(previous_));
}

// A signal that came in meanwhile is delivered now. Restoring the saved mask, and not just
// unblocking, keeps an outer hold in force. The mask belongs to the thread, so the object must end
// on the thread that made it.
InterruptionsHeld::~InterruptionsHeld() { ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous_), nullptr); }

bool makeFolders(const std::string& path)
{
    // Starting at 1 passes over a leading slash: "/a/b" makes "/a", then "/a/b". Levels that exist
    // already give EEXIST and are passed over.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (end == std::string::npos) break;
    }
    // EEXIST is also the answer when a plain file has the name, so only this check tells whether a
    // folder is there.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

namespace {

int removeEntry(const char* entry, const struct stat*, int, struct FTW*)
{
    // Removes files and empty folders alike; the depth-first walk has dealt with a folder's
    // contents before its turn. Returning 0 keeps the walk going past an entry that cannot be
    // removed.
    std::remove(entry);
    return 0;
}

}  // namespace

void removeFolderTree(const std::string& path)
{
    // Deepest first, links themselves rather than what they name.
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace orviaudio::sys
