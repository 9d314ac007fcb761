// Where a command's output goes. A regular file (or a new name) is written under a temporary
// name in its folder and takes its own name only when complete, so an interrupted or failed
// run never leaves a partial file under it. Standard output (`-`), pipes and devices are
// written straight through: never renamed over, never replaced. A pipe or a device gets the
// bytes while they are made where the file type allows it; standard output redirected to a
// regular file gets the finished file.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FileTypes.h"
#include "FollowedFile.h"
#include "Host.h"

namespace orviaudio {

// Removes the registered temporary files when the process is interrupted (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE; on Windows Ctrl+C, Ctrl+Break, a closed console), then ends as the
// interruption would have ended it.
void removeTemporariesOnSignals();

// A temporary file that is removed unless it is kept; registered for the interruption cleanup.
class TemporaryFile {
public:
    TemporaryFile() = default;
    // A new empty file named after `neighbour` ("DIR/.NAME.XXXXXX") with the mode a new file gets;
    // throws Failure.
    static TemporaryFile beside(const std::string& neighbour);
    // A new empty file in the temporary folder, with the extension given.
    static TemporaryFile inTempFolder(const std::string& extension);
    ~TemporaryFile();
    TemporaryFile(TemporaryFile&& o) noexcept;
    TemporaryFile& operator=(TemporaryFile&& o) noexcept;

    const std::string& path() const { return path_; }
    // No longer removed: the file has been renamed or must stay.
    void keep();

private:
    explicit TemporaryFile(std::string path);
    std::string path_;
    int slot_ = -1;
};

class OutputFile {
public:
    // Refuses (throws Failure) an existing file unless `force`, a folder, and a file that is
    // one of `inputs`.
    OutputFile(std::string path, bool force, const std::vector<std::string>& inputs);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    bool toStream() const { return stream_; }
    // The file that the component writes: the temporary one beside a regular file, or a
    // private one whose bytes are copied into the stream.
    const std::string& writePath() const { return temporary_.path(); }
    // Bytes written by the command itself (headerless PCM): straight into the stream, or
    // into the temporary file.
    void writeBytes(const void* bytes, std::size_t size);
    // Whether a file of this kind goes to the stream while it is written.
    bool streamsWhileWritten(Streaming how) const { return live_ && how != Streaming::WhenComplete; }
    // Once the component has created writePath(): from now on forward() passes on what it
    // writes, when the stream takes files of this kind while they are written.
    void follow(Streaming how);
    void forward();
    // Gives the file its name, or sends it (the rest of it) into the stream; throws Failure.
    void commit();

private:
    std::FILE* direct();
    void copyIntoStream();

    std::string path_;
    bool stream_ = false;
    bool live_ = false;  // a stream that is no regular file: a pipe, a socket, a device
    std::unique_ptr<FollowedFile> followed_;
    TemporaryFile temporary_;
    std::FILE* direct_ = nullptr;
    bool ownsDirect_ = false;
    int keepMode_ = -1;  // the mode of the file replaced with --force
};

// The failure for a system call on `path` that set errno.
Failure systemFailure(const std::string& path, const std::string& what);

}  // namespace orviaudio
