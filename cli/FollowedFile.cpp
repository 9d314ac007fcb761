/*
 * Passes a growing file on to a sink, each call of forward sending what was appended since the
 * last one. With UnknownWaveSizes the start is collected in held_ until the data chunk's header
 * has arrived, then leaves with both sizes set to 0xFFFFFFFF. A last call with closed set ends any
 * holding back.
 */
#include "FollowedFile.h"

#include <cerrno>
#include <cstring>

#include "OutputFile.h"

namespace orviaudio {
namespace {

constexpr std::size_t kChunk = 1 << 16;
// A WAVE start this long without a data chunk is sent as it is.
constexpr std::size_t kLongestWaveHeader = 1 << 20;

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

void putUnknown(std::uint8_t* p) { std::memset(p, 0xFF, 4); }

}  // namespace

bool MarkWaveSizesUnknown(std::vector<std::uint8_t>& start)
{
    if (start.size() < 12) return false;
    if (std::memcmp(start.data(), "RIFF", 4) != 0 || std::memcmp(start.data() + 8, "WAVE", 4) != 0) return true;
    // Walks the chunks, which are padded to even sizes. After a 16-byte fmt chunk the offset goes
    // from 12 to 36, and the data size lies at byte 40. Being 64 bits wide, the offset cannot wrap
    // on a huge chunk size.
    for (std::uint64_t at = 12; at + 8 <= start.size();) {
        if (std::memcmp(start.data() + at, "data", 4) == 0) {
            putUnknown(start.data() + 4);
            putUnknown(start.data() + at + 4);
            return true;
        }
        const std::uint32_t size = le32(start.data() + at + 4);
        at += 8 + std::uint64_t(size) + (size & 1);
    }
    return false;
}

FollowedFile::FollowedFile(const std::string& path, Streaming how) : path_(path)
{
    headerSent_ = how != Streaming::UnknownWaveSizes;
    if (!file_.open(path) && errno != EACCES) throw systemFailure(path, "cannot read back");
}

FollowedFile::~FollowedFile() = default;

void FollowedFile::forward(const Send& send, bool closed)
{
    if (!file_.isOpen() && !file_.open(path_)) {
        // A file that the component keeps to itself while writing it goes when it is closed.
        if (!closed && errno == EACCES) return;
        throw systemFailure(path_, "cannot read back");
    }
    // Rewinding makes the loop below read the held bytes again, so held_ is emptied first.
    if (closed && !headerSent_) {
        // Nothing sent yet: the complete file goes, with the sizes closing gave it.
        held_ = {};
        if (!file_.rewind()) throw systemFailure(path_, "cannot read back");
        headerSent_ = true;
    }
    std::vector<std::uint8_t> chunk(kChunk);
    for (;;) {
        const auto got = file_.read(chunk.data(), chunk.size());
        if (got < 0) throw systemFailure(path_, "cannot read back");
        if (got == 0) break;
        if (headerSent_) {
            send(chunk.data(), static_cast<std::size_t>(got));
        } else {
            held_.insert(held_.end(), chunk.begin(), chunk.begin() + got);
            sendWaveHeaderOnceKnown(send);
        }
    }
}

void FollowedFile::sendWaveHeaderOnceKnown(const Send& send)
{
    // Sending starts once the sizes are marked, the bytes prove not to be WAVE, or the limit is
    // reached.
    if (!MarkWaveSizesUnknown(held_) && held_.size() < kLongestWaveHeader) return;
    headerSent_ = true;
    send(held_.data(), held_.size());
    held_ = {};
}

}  // namespace orviaudio
