#include "platform/FileReplacement.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#ifdef _WIN32
#include <process.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace orvi::platform {
namespace {

#ifdef _WIN32
std::uint64_t processId() { return static_cast<std::uint64_t>(::_getpid()); }
#else
// Asked once per process rather than on every name; a forked child asks again.
std::atomic<std::uint64_t> knownProcessId{0};

void forgetProcessId() { knownProcessId.store(0, std::memory_order_relaxed); }

std::uint64_t processId()
{
    static const bool forgottenInChildren = ::pthread_atfork(nullptr, nullptr, forgetProcessId) == 0;
    std::uint64_t id = knownProcessId.load(std::memory_order_relaxed);
    if (id == 0 || !forgottenInChildren) {
        id = static_cast<std::uint64_t>(::getpid());
        knownProcessId.store(id, std::memory_order_relaxed);
    }
    return id;
}
#endif

// Seeded once: a random device can cost more than the whole save it names a file for.
std::uint64_t processSeed()
{
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (std::uint64_t(device()) << 32 | device()) ^ now;
}

std::uint64_t mixed(std::uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

std::string UniqueSuffix()
{
    static const std::uint64_t seed = processSeed();
    static std::atomic<std::uint64_t> counter{0};
    // The process id keeps the names of a forked child apart from its parent's.
    std::uint64_t x = mixed(seed ^ mixed(counter.fetch_add(1) ^ (processId() << 40)));
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(8, ' ');
    for (char& c : suffix) {
        c = kLetters[x % (sizeof kLetters - 1)];
        x /= sizeof kLetters - 1;
    }
    return suffix;
}

}  // namespace orvi::platform
