// A file that the component is writing, passed on to a stream while it grows: a pipe gets the
// audio as it is made, not when the file is finished. Bytes are sent once; what closing later
// rewrites in bytes already sent is not sent again. A file that the system does not let others
// read while it is written (Windows sharing) is sent once it is closed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FileTypes.h"
#include "System.h"

namespace orviaudio {

class FollowedFile {
public:
    using Send = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

    // Opens the file the component has created; throws Failure.
    FollowedFile(const std::string& path, Streaming how);
    ~FollowedFile();
    FollowedFile(const FollowedFile&) = delete;
    FollowedFile& operator=(const FollowedFile&) = delete;

    // Sends what was written since the last call. `closed`: the file is complete, so nothing
    // is held back any longer.
    void forward(const Send& send, bool closed = false);

private:
    void sendWaveHeaderOnceKnown(const Send& send);

    std::string path_;
    sys::GrowingFile file_;
    std::vector<std::uint8_t> held_;  // the start of a WAVE file until its data chunk begins
    bool headerSent_ = false;  // no start of a WAVE file held back any longer
};

// Sets the RIFF and data chunk sizes of the start of a WAVE file to 0xFFFFFFFF, the
// convention for a stream whose length is not known. False while the bytes do not reach the
// data chunk's header yet; true without a change when they are no RIFF/WAVE start at all.
bool MarkWaveSizesUnknown(std::vector<std::uint8_t>& start);

}  // namespace orviaudio
