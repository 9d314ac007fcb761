/*
 * Uses the process limit on file size (RLIMIT_FSIZE) to break off writes at a chosen byte.
 * FileSizeLimit ignores SIGXFSZ so that the write returns an error, while runKilledAtByte() lets
 * the signal kill a forked child. limitsBelow() supplies byte positions to try and namesIn() shows
 * what a folder holds afterwards.
 */
#include "support/FaultInjection.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvi::test {
namespace {

void setFileSizeLimit(rlim_t bytes)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
    // Changes the soft limit alone. The hard limit stays, so the destructor may raise the soft one
    // again without privileges.
    limit.rlim_cur = std::min(bytes, limit.rlim_max);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

}  // namespace

FileSizeLimit::FileSizeLimit(std::uint64_t bytes)
{
    // Ignored before the limit is set, or an early write could kill the process. The destructor
    // does not undo this.
    std::signal(SIGXFSZ, SIG_IGN);
    setFileSizeLimit(static_cast<rlim_t>(bytes));
}

FileSizeLimit::~FileSizeLimit() { setFileSizeLimit(RLIM_INFINITY); }

std::vector<std::uint64_t> limitsBelow(std::uint64_t size, int count)
{
    // For size 100 and count 4 the result is 0, 1, 2, 3, 25, 50, 75, 99. Small sizes produce
    // duplicates, which are removed after sorting: size 2 gives 0, 1.
    std::vector<std::uint64_t> limits;
    for (std::uint64_t b = 0; b < std::min<std::uint64_t>(size, 4); ++b) limits.push_back(b);
    for (int i = 1; i < count; ++i) limits.push_back(size * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(count));
    if (size > 0) limits.push_back(size - 1);
    std::sort(limits.begin(), limits.end());
    limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
    return limits;
}

bool runKilledAtByte(std::uint64_t bytes, const std::function<void()>& operation)
{
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // A child inherits ignored signals, so an earlier FileSizeLimit would otherwise keep it
        // alive.
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // If this returns, _exit ends the child without running the parent's exit handlers or
        // flushing its copied stdio buffers.
        operation();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orvi::test
