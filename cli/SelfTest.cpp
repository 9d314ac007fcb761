// orviaudio selftest: one second of a sine written as WAVE through the writing path, read
// back through the reading path and compared sample for sample, then described.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "Args.h"
#include "Commands.h"
#include "Describe.h"
#include "Source.h"
#include "System.h"
#include "WaveOutput.h"

namespace orviaudio {
namespace {

int runSelfTest(const std::vector<std::string>& arguments);

constexpr LONG kRate = 44100;
constexpr LONG kChannels = 2;
constexpr LONG kBits = 16;
constexpr LONG kFrames = kRate;
// Written in ten buffers of 4410 frames but read in runs of up to 4096, so the two sides do not
// share their buffer bounds. With full runs, reading takes ten of 4096 frames and one of 3140.
constexpr LONG kFramesPerBuffer = 4410;
constexpr LONG kFramesPerRead = 4096;

// Interleaves the channels, left at even and right at odd positions. They differ in pitch and
// level, so swapped or doubled channels show up in the comparison. The peaks of 12000 and 8000
// stay within 16 bits, so the narrowing loses nothing. Frame 25 is about a quarter of the 440 Hz
// period, so samples[50] is 12000.
std::vector<std::int16_t> stereoSine()
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kFrames) * kChannels);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kFrames); ++i) {
        const double t = static_cast<double>(i) / kRate;
        samples[i * 2] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * 440 * t)));
        samples[i * 2 + 1] = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 660 * t)));
    }
    return samples;
}

// Sends the samples through WaveOutput in the order begin, write for each buffer, finish. A
// failure leaves as an exception for runSelfTest to report.
void writeWave(const std::string& path, const std::vector<std::int16_t>& samples)
{
    auto format = pcmFormat(kRate, kChannels, kBits, 0);
    WaveOutput output(path);
    output.begin(blockOf(format.get()));
    for (LONG first = 0; first < kFrames; first += kFramesPerBuffer) {
        // Keeps the last run inside the samples if the buffer size does not divide kFrames.
        const LONG frames = std::min(kFramesPerBuffer, kFrames - first);
        const auto* payload = reinterpret_cast<const BYTE*>(samples.data() + static_cast<std::size_t>(first) * kChannels);
        // The size is in bytes: 4410 frames of 2 channels and 2 bytes make 17640.
        output.write(payload, frames * kChannels * (kBits / 8));
    }
    output.finish();
}

// Collects the decoded runs until the source returns null. A buffer that cannot be viewed also
// ends the loop; the result is then short and fails the comparison in runSelfTest.
std::vector<std::int16_t> readWave(const std::string& path)
{
    Source source(path, false);
    std::vector<std::int16_t> samples;
    while (auto buffer = source.read(kFramesPerRead)) {
        BufferView view;
        if (!viewBuffer(buffer.get(), view)) break;
        const std::size_t at = samples.size();
        // payloadSize counts bytes: 4096 stereo frames are 16384 bytes, so the vector grows by
        // 8192 samples. The old size is kept in `at`, where the copy starts.
        samples.resize(at + static_cast<std::size_t>(view.payloadSize) / sizeof(std::int16_t));
        std::memcpy(samples.data() + at, view.payload, (samples.size() - at) * sizeof(std::int16_t));
    }
    return samples;
}

// What is wrong with the description of the written file, or nothing.
std::string checkDescription(const FileInfo& info)
{
    if (info.fileType != FILETYPE_RIFF) return "file type is not RIFF/WAVE";
    if (info.sampleRate != kRate || info.channels != kChannels || info.bitsPerSample != kBits)
        return "format differs from the one written";
    if (info.totalSamples != kFrames) return "length differs from the one written";
    return "";
}

// Ties the temporary folder to a scope, so that each return of runSelfTest removes it, with the
// file in it.
class TempDir {
public:
    TempDir()
    {
        path_ = sys::makeTemporaryFolder("orviaudio-selftest-");
    }
    ~TempDir()
    {
        if (!path_.empty()) sys::removeFolderTree(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int runSelfTest(const std::vector<std::string>& arguments)
{
    Args args;
    if (std::string problem = args.parse(arguments, {}); !problem.empty()) return usageError(kSelfTestCommand, problem);
    if (args.help()) return showHelp(kSelfTestCommand);
    if (!args.operands().empty()) return usageError(kSelfTestCommand, "takes no arguments");
    // Declared outside the try block, so the folder goes last, after the objects that had the file
    // open.
    TempDir dir;
    if (dir.path().empty()) {
        // makeTemporaryFolder leaves its reason in errno, so no other call that could change it
        // may come before this.
        std::fprintf(stderr, "orviaudio: selftest: cannot make a temporary directory: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string path = sys::inFolder(dir.path(), "sine.wav");
    try {
        const auto written = stereoSine();
        writeWave(path, written);
        const auto read = readWave(path);
        // Comparing the vectors covers length as well as values, so missing or surplus samples
        // fail too. The description is looked at only once the samples agree.
        if (read != written) {
            std::fprintf(stderr, "orviaudio: %s: read back %zu samples that differ from the %zu written\n",
                         path.c_str(), read.size(), written.size());
            return 1;
        }
        const FileInfo info = describe(path);
        const std::string problem = checkDescription(info);
        if (!problem.empty()) {
            std::fprintf(stderr, "orviaudio: %s: %s\n", path.c_str(), problem.c_str());
            return 1;
        }
        std::printf("%s\n", summaryLine(info).c_str());
        std::printf("selftest: wrote and read back %d frames bit for bit\n", static_cast<int>(kFrames));
    } catch (const Failure& failure) {
        printFailure(path, failure);
        return 1;
    }
    return 0;
}

}  // namespace

const Command kSelfTestCommand = {
    "selftest",
    "write, read back and describe a test tone",
    "orviaudio selftest\n",
    "\nWrites one second of a stereo sine as WAVE through the writing path into a temporary\n"
    "folder, reads it back through the reading path, compares it sample for sample and\n"
    "describes it. Exit status 0 when everything agrees.\n",
    runSelfTest,
};

}  // namespace orviaudio
