#include "platform/FileReplacement.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvi::platform {
namespace {

bool retryInterrupted(int result) { return result < 0 && errno == EINTR; }

}  // namespace

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool flushFolder(const std::string& folder)
{
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (retryInterrupted(fd));
    if (fd < 0) return false;
    // Some file systems cannot sync a folder (EINVAL); their renames are as durable as they get.
    const bool flushed = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return flushed;
}

FileReplacement::FileReplacement(std::string target) : target_(std::move(target)) {}

FileReplacement::~FileReplacement()
{
    if (!committed_) abandon();
}

bool FileReplacement::begin()
{
    abandon();
    committed_ = false;
    struct stat st {};
    targetExisted_ = findTarget(st);
    if (targetExisted_) {
        // A replacement must not get around a file's write protection, nor replace a device.
        if (!S_ISREG(st.st_mode) || ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return false;
        targetMode_ = st.st_mode & 07777;
        targetOwner_ = st.st_uid;
        targetGroup_ = st.st_gid;
    } else if (errno != ENOENT) {
        return false;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = target_ + "." + UniqueSuffix() + ".tmp";
        int fd;
        do {
            fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (retryInterrupted(fd));
        if (fd >= 0) {
            temporary_ = candidate;
            file_ = File::fromDescriptor(fd, ShareRead);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// A symbolic link at the target is followed (the file it names is replaced and the link
// stays; a link among the folders needs no resolving, the rename goes through it). False, with
// errno set, when nothing is there.
bool FileReplacement::findTarget(struct stat& st)
{
    if (::lstat(target_.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    char resolved[PATH_MAX];
    if (::realpath(target_.c_str(), resolved)) target_ = resolved;
    return ::stat(target_.c_str(), &st) == 0;
}

bool FileReplacement::commit()
{
    if (temporary_.empty() || committed_) return false;
    const bool ready = flushTemporary();
    if (!ready || !renameFile(temporary_, target_)) {
        abandon();
        return false;
    }
    temporary_.clear();
    committed_ = true;
    // The rename is done and cannot be taken back: the new version is the file now.
    flushFolder(folderOf(target_));
    return true;
}

bool FileReplacement::flushTemporary()
{
    if (!file_.isOpen() && !file_.open(temporary_, OpenMode::ReadWrite)) return false;
    const bool flushed = takeTargetAttributes() && file_.flush();
    return file_.close() && flushed;
}

bool FileReplacement::takeTargetAttributes()
{
    if (!targetExisted_) return true;
    const int fd = file_.descriptor();
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return false;
    mode_t mode = targetMode_;
    if (mine.st_uid != targetOwner_ || mine.st_gid != targetGroup_) {
        // Only a privileged process may give a file away; others keep at least the group if they can.
        if (::fchown(fd, targetOwner_, targetGroup_) != 0 && ::fchown(fd, static_cast<uid_t>(-1), targetGroup_) != 0)
            mode &= ~static_cast<mode_t>(S_ISGID);
        if (::fstat(fd, &mine) != 0) return false;
        if (mine.st_uid != targetOwner_) mode &= ~static_cast<mode_t>(S_ISUID);
    }
    return (mine.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

void FileReplacement::abandon()
{
    file_.close();
    if (!temporary_.empty()) deleteFile(temporary_);
    temporary_.clear();
}

}  // namespace orvi::platform
