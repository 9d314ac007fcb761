// Reading a 100 MB 16-bit stereo WAVE through ReadAudioSamples in reads of 4096 frames, from
// the page cache. Target: at least 1.5 GB/s of PCM, with memory that does not grow with the
// file. "cat" of the same file is the limit to compare with.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "com/ComObject.h"
#include "core/AudioFile4.h"

namespace {

using orvi::com::ComPtr;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kDataBytes = 100u * 1024 * 1024;
constexpr LONG kFramesPerRead = 4096;

void put16(std::ofstream& out, std::uint16_t v) { out.put(static_cast<char>(v)).put(static_cast<char>(v >> 8)); }
void put32(std::ofstream& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A canonical 44-byte header and 100 MB of a changing pattern.
const std::string& benchFile()
{
    static const std::string path = [] {
        auto dir = std::filesystem::temp_directory_path() / "orvi-bench";
        std::filesystem::create_directories(dir);
        std::string p = (dir / "wave-read-100mb.wav").string();
        if (std::filesystem::exists(p) && std::filesystem::file_size(p) == 44 + kDataBytes) return p;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write("RIFF", 4);
        put32(out, 36 + kDataBytes);
        out.write("WAVEfmt ", 8);
        put32(out, 16);
        put16(out, 1);
        put16(out, 2);
        put32(out, kRate);
        put32(out, kRate * 4);
        put16(out, 4);
        put16(out, 16);
        out.write("data", 4);
        put32(out, kDataBytes);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + (i >> 9));
        for (std::uint32_t written = 0; written < kDataBytes; written += static_cast<std::uint32_t>(block.size()))
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return p;
    }();
    return path;
}

long maxResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ReadWave16Stereo(benchmark::State& state)
{
    const std::string& path = benchFile();
    std::string warm = "cat '" + path + "' > /dev/null";
    if (std::system(warm.c_str()) != 0) state.SkipWithError("cannot read the file");
    std::u16string wide(path.begin(), path.end());
    std::int64_t bytes = 0;
    long rssBefore = 0;
    for (auto _ : state) {
        ComPtr<IAudioFile4> file;
        if (orvi::core::CreateAudioFile4Instance(nullptr, IID_IAudioFile4, file.putVoid()) != S_OK) {
            state.SkipWithError("no audio file object");
            return;
        }
        BSTR name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        HRESULT hr = file->OpenFile(name);
        SysFreeString(name);
        if (hr != S_OK) {
            state.SkipWithError("cannot open the file");
            return;
        }
        for (int reads = 0;; ++reads) {
            IUnknown* out = nullptr;
            file->ReadAudioSamples(kFramesPerRead, &out);
            if (!out) break;
            out->Release();
            bytes += kFramesPerRead * 4;
            if (reads == 100 && rssBefore == 0) rssBefore = maxResidentKb();
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["maxRssGrowthKB"] = static_cast<double>(maxResidentKb() - rssBefore);
}
BENCHMARK(BM_ReadWave16Stereo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatSameFile(benchmark::State& state)
{
    const std::string& path = benchFile();
    std::string command = "cat '" + path + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kDataBytes);
}
BENCHMARK(BM_CatSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
