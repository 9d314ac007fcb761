// Replays the inputs that once crashed or hung a parser (tests/fixtures/fuzz/<target>/) through
// the fuzz targets' own entry points. Each input runs in a child process, so one that still
// crashes fails its case by name instead of ending the test program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "../../fuzz/FuzzEntries.h"
#include "support/TestSupport.h"

namespace orvi::test {
namespace {

namespace fs = std::filesystem;
using Entry = void (*)(const std::uint8_t*, std::size_t);

// The keys double as folder names under the inputs root, so renaming one means renaming its
// folder.
const std::map<std::string, Entry>& entries()
{
    static const std::map<std::string, Entry> table = {
        {"mpeg", fuzz::FuzzMpeg},       {"id3v2_header", fuzz::FuzzId3v2Header},
        {"riff", fuzz::FuzzRiff},       {"aiff", fuzz::FuzzAiff},
        {"orvif", fuzz::FuzzOrvif},     {"id3tag", fuzz::FuzzId3Tag},
        {"image", fuzz::FuzzImage},     {"audiofile", fuzz::FuzzAudioFile},
        {"tageditor", fuzz::FuzzTagEditor}, {"flac", fuzz::FuzzFlac},
        {"streams", fuzz::FuzzStreamParsers}, {"vorbiscomments", fuzz::FuzzVorbisComments},
#ifdef ORVI_FUZZ_HAVE_QCELP
        {"qcelp", fuzz::FuzzQcelp},
#endif
    };
    return table;
}

constexpr unsigned kSecondsPerInput = 30;

// "" when the entry returned; otherwise how the child ended.
std::string runInChild(Entry entry, const std::vector<std::uint8_t>& bytes)
{
    pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        // SIGALRM ends a process that doesn't handle it, so a hung entry stops by itself and the
        // parent's wait below needs no timeout.
        alarm(kSecondsPerInput);
        entry(bytes.data(), bytes.size());
        // Leaves without exit handlers or a flush of output buffers copied from the parent, and
        // keeps the child from running on into the remaining tests.
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return "waitpid failed";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // The alarm is the one signal reported as a hang; others, such as SIGSEGV or SIGABRT, are
    // reported by number.
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "hung (no return within " + std::to_string(kSecondsPerInput) + " s)"
                                           : "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

fs::path inputsRoot() { return fs::path(fixture("fuzz")); }

TEST(FuzzRegression, EveryFolderNamesAnEntryPoint)
{
    if (!fs::is_directory(inputsRoot())) GTEST_SKIP() << "no saved inputs";
    for (const auto& folder : fs::directory_iterator(inputsRoot()))
        if (folder.is_directory()) {
            // The replay below goes through the table and would pass over a folder with an unknown
            // name in silence, so the names are checked from this side.
            EXPECT_TRUE(entries().count(folder.path().filename().string()))
                << folder.path() << " has no fuzz entry point to replay it";
        }
}

TEST(FuzzRegression, SavedInputsNoLongerCrashOrHang)
{
    if (!fs::is_directory(inputsRoot())) GTEST_SKIP() << "no saved inputs";
    int replayed = 0;
    for (const auto& [target, entry] : entries()) {
        fs::path folder = inputsRoot() / target;
        if (!fs::is_directory(folder)) continue;
        for (const auto& input : fs::directory_iterator(folder)) {
            if (!input.is_regular_file()) continue;
            std::string failure = runInChild(entry, readFile(input.path().string()));
            // EXPECT and not ASSERT, so that one failing input doesn't hide the ones after it.
            EXPECT_EQ(failure, "") << target << "/" << input.path().filename().string();
            ++replayed;
        }
    }
    // Folders without files would otherwise pass as if something had been replayed.
    if (replayed == 0) GTEST_SKIP() << "no saved inputs";
}

}  // namespace
}  // namespace orvi::test
