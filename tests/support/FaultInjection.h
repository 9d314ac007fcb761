// Failures of the file system on demand, for tests that check that a failed write is reported
// and loses nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvi::test {

// A full disk, as the process sees it: while the limit is set, a write that would take any file
// past `bytes` fails (EFBIG) instead of raising SIGXFSZ. Every file the process writes is held
// to it, through any library, so set it around the one operation under test only.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

// Limits from 0 to just below `size`: the first bytes one by one, then `count` steps across.
std::vector<std::uint64_t> limitsBelow(std::uint64_t size, int count);

// Runs `operation` in a child process that is killed the moment a file would grow past `bytes`,
// as a kill or a power cut in the middle of a write. True when the child was killed that way,
// false when the operation finished first.
bool runKilledAtByte(std::uint64_t bytes, const std::function<void()>& operation);

// The names in a folder, sorted; for checking that no temporary file is left behind.
std::vector<std::string> namesIn(const std::string& folder);

}  // namespace orvi::test
