// What orviaudio needs from the operating system, with UTF-8 paths: the command line, files
// and their status, temporaries that an interruption removes, terminals. Failing calls leave
// the reason in errno.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orviaudio::sys {

// The arguments after the program's name, in UTF-8.
std::vector<std::string> commandArguments(int argc, char** argv);
// Standard input and output carry bytes unchanged (audio may go through them).
void useBinaryStandardStreams();

bool isTerminal(std::FILE* stream);

struct PathStatus {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    std::int64_t size = 0;
    unsigned mode = 0;  // permission bits; 0 where the system has none
    std::uint64_t device = 0, node = 0;  // the file's identity
};
PathStatus statusOf(const std::string& path);
PathStatus standardOutputStatus();
// False where the system gave no identity.
inline bool sameFile(const PathStatus& a, const PathStatus& b)
{
    return a.exists && b.exists && (a.device != 0 || a.node != 0) && a.device == b.device && a.node == b.node;
}
bool isReadable(const std::string& path);

// Whether c separates folders in a path.
bool isSeparator(char c);
// The position of the last separator, or npos.
std::size_t lastSeparator(const std::string& path);
// A name in a folder, joined by the system's separator unless the folder ends in one.
std::string inFolder(const std::string& folder, const std::string& name);

std::FILE* openFile(const std::string& path, const char* mode);
// An existing file opened for writing: truncated, or as it is (a pipe, a device), never made.
std::FILE* openExistingForWriting(const std::string& path, bool truncate);
enum class NewFileAccess {
    OwnerOnly,  // a private temporary
    AsNewFiles,  // the mode new files get: the file may become an output
};
// A new empty file named prefix + a unique part + suffix; its path, or empty when none can be
// made.
std::string createUniqueFile(const std::string& prefix, const std::string& suffix, NewFileAccess access);
bool removeFile(const std::string& path);

// A file read while another handle writes it: each read asks the system, so what was
// written since the last one is read next. The file may be removed while it is open.
class GrowingFile {
public:
    GrowingFile() = default;
    ~GrowingFile();
    GrowingFile(const GrowingFile&) = delete;
    GrowingFile& operator=(const GrowingFile&) = delete;

    bool open(const std::string& path);
    bool isOpen() const { return handle_ != kClosed; }
    // Bytes read; 0 at the end written so far, -1 on an error.
    std::int64_t read(void* buffer, std::size_t size);
    bool rewind();

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;  // a descriptor, or a Windows HANDLE
};
// Gives `from` the name `to`, replacing a file there.
bool replaceFile(const std::string& from, const std::string& to);
void setMode(const std::string& path, unsigned mode);
std::string temporaryFolder();
// A new folder named prefix + a unique suffix in the temporary folder; empty when none can be made.
std::string makeTemporaryFolder(const std::string& prefix);
// Makes a folder and the folders above it that are missing; true when it is there.
bool makeFolders(const std::string& path);
// Removes a folder with everything in it, as far as it can.
void removeFolderTree(const std::string& path);

// Runs `cleanup` when the process is interrupted (or its output pipe closes), then ends the
// process as the interruption would have. cleanup runs where only removeFileNow() is safe.
void onInterruption(void (*cleanup)());
// Removes a file from within the cleanup.
void removeFileNow(const char* path);
// Holds off the interruption cleanup for its scope, so that a temporary file is never made
// without being known to it.
class InterruptionsHeld {
public:
    InterruptionsHeld();
    ~InterruptionsHeld();
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

private:
    alignas(8) unsigned char previous_[128];
};

}  // namespace orviaudio::sys
