// Win32 form of the crash-safe replacement: MoveFileEx with write-through replaces the target
// in one step, and NTFS journals the rename itself, so no folder is flushed.
#include "platform/FileReplacement.h"

#include "platform/Win32Api.h"

namespace orvi::platform {
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

bool flushFolder(const std::string& folder) { return win32::IsDirectory(folder); }

FileReplacement::FileReplacement(std::string target) : target_(std::move(target)) {}

FileReplacement::~FileReplacement()
{
    if (!committed_) abandon();
}

bool FileReplacement::begin()
{
    abandon();
    committed_ = false;
    // A replacement must not get around a file's write protection, nor replace a folder.
    if (win32::PathExists(target_) && (win32::IsDirectory(target_) || win32::IsReadOnlyPath(target_))) return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = target_ + "." + UniqueSuffix() + ".tmp";
        bool taken = false;
        if (win32::Handle created = win32::CreateNewFile(candidate, ShareRead, taken)) {
            temporary_ = candidate;
            file_ = File::fromHandle(created, ShareRead);
            return true;
        }
        if (!taken) return false;
    }
    return false;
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
    return true;
}

bool FileReplacement::flushTemporary()
{
    if (!file_.isOpen() && !file_.open(temporary_, OpenMode::ReadWrite)) return false;
    const bool flushed = takeTargetAttributes() && file_.flush();
    return file_.close() && flushed;
}

// The target is writable (begin checked it) and Windows access rights come from the folder:
// nothing travels from the old file.
bool FileReplacement::takeTargetAttributes() { return true; }

void FileReplacement::abandon()
{
    file_.close();
    if (!temporary_.empty()) deleteFile(temporary_);
    temporary_.clear();
}

}  // namespace orvi::platform
