// Opening a 100 MB MP3 from the page cache with CMpegFile, as OpenFile does (no tags asked).
// The streams are lame output repeated to 100 MB: CBR 128 kbit/s, and VBR behind one Xing
// frame. Neither has a frame count that the file vouches for (the Xing count is the first
// body's, the repeated CBR frames drift from their computed places), so opening counts their
// frames by walking them: target under 15 ms per open (9-10 ms measured). A real CBR stream, or a VBR one whose
// Xing count fits, opens without the walk in under 5 ms. Also seeks in them: the first VBR seek walks 90 MB of frame
// headers, later ones walk from the places it kept. The padding of the repeated CBR stream
// starts afresh with every repetition, so its frames drift from the computed places and its
// seeks walk too, after one first walk outside the timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/MpegFile.h"

namespace {

constexpr std::size_t kTargetSize = 100u * 1000 * 1000;

std::string workDir()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/orvi-bench-mpeg";
}

std::vector<char> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// head (may be empty) once, then body repeated until the file reaches 100 MB; read once more
// so that the benchmark runs on cached pages.
bool buildFile(const std::string& path, const std::vector<char>& head, const std::vector<char>& body,
               bool requireHead = false)
{
    if (body.empty() || (head.empty() && requireHead)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), std::streamsize(head.size()));
    for (std::size_t size = head.size(); size < kTargetSize; size += body.size())
        out.write(body.data(), std::streamsize(body.size()));
    out.close();
    return out.good() && !slurp(path).empty();
}

// The first frame of an MPEG-1 layer III file: the one carrying the Xing header.
std::vector<char> firstFrame(const std::vector<char>& mp3)
{
    if (mp3.size() < 4) return {};
    const auto header = orvi::formats::CMpegFile::CFrameHeader::FromBytes(
        reinterpret_cast<const std::uint8_t*>(mp3.data()));
    if (!header.IsValid() || header.GetVersion() != 1 || header.GetLayer() != 3) return {};
    const std::size_t padding = (header.Word() >> 9) & 1;
    const std::size_t length = std::size_t(144000) * header.GetBitrate() / header.GetSampleRate() + padding;
    if (length > mp3.size()) return {};
    return std::vector<char>(mp3.begin(), mp3.begin() + std::ptrdiff_t(length));
}

struct Files {
    std::string cbr;
    std::string vbr;
    std::string error;
};

const Files& files()
{
    static const Files made = [] {
        Files f;
        const std::string dir = workDir();
        const std::string wav = dir + "/src.wav";
        // 30 seconds of tone and noise; the repeated bodies carry no Xing/Info frame (-t).
        const std::string make =
            "mkdir -p '" + dir + "' && ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*440*t)+"
            "0.2*(random(0)-0.5)':d=30:s=44100\" -ac 2 '" + wav + "'" +
            " && lame --silent -t -b 128 '" + wav + "' '" + dir + "/cbr.mp3'" +
            " && lame --silent -t -V 2 '" + wav + "' '" + dir + "/vbr-body.mp3'" +
            " && lame --silent -V 2 '" + wav + "' '" + dir + "/vbr-head.mp3'";
        if (std::system(make.c_str()) != 0) {
            f.error = "needs ffmpeg and lame";
            return f;
        }
        f.cbr = dir + "/cbr-100MB.mp3";
        f.vbr = dir + "/vbr-100MB.mp3";
        if (!buildFile(f.cbr, {}, slurp(dir + "/cbr.mp3")) ||
            !buildFile(f.vbr, firstFrame(slurp(dir + "/vbr-head.mp3")), slurp(dir + "/vbr-body.mp3"), true))
            f.error = "cannot write the 100 MB files in " + dir;
        return f;
    }();
    return made;
}

void openAndClose(benchmark::State& state, const std::string& path)
{
    orvi::formats::CMpegFile mpeg;
    for (auto _ : state) {
        if (mpeg.Open(path, nullptr, orvi::formats::CMpegFile::ModeRead, 0) != 0 || mpeg.SampleRate() == 0) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(mpeg.TotalSamples());
        mpeg.Close();
    }
}

void BM_MpegOpenCbr100MB(benchmark::State& state)
{
    if (!files().error.empty()) return state.SkipWithError(files().error.c_str());
    openAndClose(state, files().cbr);
}

void BM_MpegOpenVbrXing100MB(benchmark::State& state)
{
    if (!files().error.empty()) return state.SkipWithError(files().error.c_str());
    openAndClose(state, files().vbr);
}

bool openForSeeking(benchmark::State& state, orvi::formats::CMpegFile& mpeg, const std::string& path)
{
    if (mpeg.Open(path, nullptr, orvi::formats::CMpegFile::ModeRead, 0) == 0 && mpeg.TotalSamples() > 0) return true;
    state.SkipWithError("open failed");
    return false;
}

// Seeks to ten places spread over the stream, in an order that jumps back and forth.
void seekAround(benchmark::State& state, const std::string& path)
{
    orvi::formats::CMpegFile mpeg;
    if (!openForSeeking(state, mpeg, path)) return;
    const auto total = static_cast<std::int64_t>(mpeg.TotalSamples());
    mpeg.Seek(total * 9 / 10);
    std::int64_t step = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mpeg.Seek(total / 10 * (step * 7 % 10) + step % 1152));
        ++step;
    }
}

void BM_MpegSeekCbr100MB(benchmark::State& state)
{
    if (!files().error.empty()) return state.SkipWithError(files().error.c_str());
    seekAround(state, files().cbr);
}

void BM_MpegFirstSeekVbr100MB(benchmark::State& state)
{
    if (!files().error.empty()) return state.SkipWithError(files().error.c_str());
    orvi::formats::CMpegFile mpeg;
    for (auto _ : state) {
        state.PauseTiming();
        const bool opened = openForSeeking(state, mpeg, files().vbr);
        state.ResumeTiming();
        if (!opened) break;
        benchmark::DoNotOptimize(mpeg.Seek(static_cast<std::int64_t>(mpeg.TotalSamples()) * 9 / 10));
    }
}

void BM_MpegSeekVbr100MB(benchmark::State& state)
{
    if (!files().error.empty()) return state.SkipWithError(files().error.c_str());
    seekAround(state, files().vbr);
}

}  // namespace

BENCHMARK(BM_MpegOpenCbr100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegOpenVbrXing100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegSeekCbr100MB)->Unit(benchmark::kMicrosecond);
// Each iteration opens the file outside the timing: a fixed count keeps the run short.
BENCHMARK(BM_MpegFirstSeekVbr100MB)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_MpegSeekVbr100MB)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
