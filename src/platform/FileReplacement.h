// Crash-safe replacement of a file: the new version is written under a temporary name in the
// target's folder, flushed to disk and renamed over the target in one step, so that a crash,
// a kill or a failed write leaves either the old file or the new one, whole, never neither.
//
//     FileReplacement replacement(path);
//     if (!replacement.begin()) return error;
//     ... write the new version through replacement.file() (or by replacement.temporaryPath()) ...
//     if (!replacement.commit()) return error;   // the target is as it was
//
// The new file keeps the target's permission bits and, where the process may set it, its owner
// and group. A symbolic link is followed: the file it names is replaced and the link stays.
// Until commit() succeeds the target is untouched; the temporary file is removed on every
// failure and by the destructor unless the replacement was committed.
#pragma once
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include "platform/File.h"

namespace orvi::platform {

class FileReplacement {
public:
    explicit FileReplacement(std::string target);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the temporary file, open for reading and writing. False when it cannot be made.
    bool begin();
    // The temporary file. A caller whose library writes by name may close it and write to
    // temporaryPath() instead; commit() then flushes the file by name.
    File& file() { return file_; }
    const std::string& temporaryPath() const { return temporary_; }
    const std::string& targetPath() const { return target_; }  // a link's file once begun

    // Flushes the new version, gives it the target's permissions and owner, renames it over
    // the target and flushes the folder. False (and the temporary file removed, the target
    // untouched) when any step before the rename fails.
    bool commit();
    // Removes the temporary file; the target stays as it is.
    void abandon();
    bool committed() const { return committed_; }

private:
    bool flushTemporary();
    bool takeTargetAttributes();
#ifndef _WIN32
    bool findTarget(struct stat& st);
#endif

    std::string target_;
    std::string temporary_;
    File file_;
    bool committed_ = false;
#ifndef _WIN32
    // The target as begin() found it; a new file (none there) keeps the umask's bits.
    bool targetExisted_ = false;
    mode_t targetMode_ = 0;
    uid_t targetOwner_ = 0;
    gid_t targetGroup_ = 0;
#endif
};

// Eight letters and digits for a temporary name, different on every call in the process and
// unlikely to repeat in another one (names are created exclusively all the same).
std::string UniqueSuffix();

// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path);
// Flushes a folder's entries to disk, so that a rename in it survives a crash.
bool flushFolder(const std::string& folder);

}  // namespace orvi::platform
