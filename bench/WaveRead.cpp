// Reading a 16-bit stereo WAVE from the page cache through ReadAudioSamples in reads of 4096
// frames, as a host does (public interface only). Target: at least 1.5 GB/s of PCM for the
// 100 MB file, and memory that does not grow with the file: rssGrowthKiB, the resident size
// gained while reading, stays the same for 25 MB and 100 MB. BM_CatSameFile is the limit to
// compare with: `cat FILE > /dev/null` of the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <orvi/AudioFile4.h>

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint16_t kBlockAlign = 4;
constexpr LONG kFramesPerRead = 4096;
constexpr std::uint32_t kMiB = 1024 * 1024;

// Low byte first, as RIFF requires, whatever the byte order of the machine.
void put16(std::ofstream& out, std::uint16_t v) { out.put(static_cast<char>(v)).put(static_cast<char>(v >> 8)); }
void put32(std::ofstream& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void writeWave(const std::string& path, std::uint32_t dataBytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    // The RIFF size covers what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the
    // data header make 36, plus the samples.
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, kChannels);
    put32(out, kRate);
    // Bytes per second: 44100 * 4 = 176400.
    put32(out, kRate * kBlockAlign);
    put16(out, kBlockAlign);
    put16(out, 16);
    out.write("data", 4);
    put32(out, dataBytes);
    std::vector<char> block(kMiB);
    // The first term alone repeats every 256 bytes. The second adds 1 for each further 512 bytes,
    // so index 0 gives 0 and index 512 gives 1.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + (i >> 9));
    for (std::uint32_t written = 0; written < dataBytes; written += kMiB)
        out.write(block.data(), static_cast<std::streamsize>(std::min(kMiB, dataBytes - written)));
}

// The bench's files, in a temporary directory that goes when the program ends.
class BenchFiles {
public:
    ~BenchFiles()
    {
        // With an error_code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // Writes the file for a size once and hands out the stored path afterwards. An empty result
    // means that the directory could not be made; that is not stored, so the next call tries
    // again.
    const std::string& wave(std::uint32_t mib)
    {
        auto found = files_.find(mib);
        if (found != files_.end()) return found->second;
        if (dir_.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "orvi-wave-read-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) return empty_;
            dir_ = pattern;
        }
        std::string path = dir_ + "/pcm16-" + std::to_string(mib) + "mib.wav";
        writeWave(path, mib * kMiB);
        return files_[mib] = path;
    }

private:
    std::string dir_, empty_;
    std::map<std::uint32_t, std::string> files_;
};

BenchFiles files;

// Serves twice: it brings the file into the page cache before the read benchmark, and it is the
// timed work of BM_CatSameFile.
bool readThrough(const std::string& path) { return std::system(("cat '" + path + "' > /dev/null").c_str()) == 0; }

long residentKiB()
{
    long pages = 0, resident = 0;
    // The second field of statm is the resident size in pages. With 4 KiB pages, 2560 pages come
    // out as 10240 KiB. If the file cannot be read, the result is 0.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Returns a reference that the caller must release, or null when the object lacks the interface.
template <class I>
I* queried(IUnknown* object, REFIID iid)
{
    I* out = nullptr;
    object->QueryInterface(iid, reinterpret_cast<void**>(&out));
    return out;
}

// Payload bytes of one decoded buffer.
std::int64_t payloadOf(IUnknown* out)
{
    IMediaAudioBuffer* buffer = queried<IMediaAudioBuffer>(out, IID_IMediaAudioBuffer);
    if (!buffer) return 0;
    LONG size = 0, header = 0;
    buffer->get_DataSize(&size);
    buffer->get_HeaderSize(&header);
    buffer->Release();
    return size - header;
}

// The file is made and read through once before the loop, so the timed part runs on cached pages.
// Each iteration opens the file anew and reads it to the end.
void BM_ReadWave16Stereo(benchmark::State& state)
{
    const std::string& path = files.wave(static_cast<std::uint32_t>(state.range(0)));
    if (path.empty() || !readThrough(path)) {
        state.SkipWithError("cannot make or read the file");
        return;
    }
    std::u16string wide(path.begin(), path.end());
    BSTR name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    std::int64_t bytes = 0;
    long growth = 0;
    for (auto _ : state) {
        IAudioFile4* file = nullptr;
        if (CoCreateInstance(CLSID_AudioFile4, nullptr, CLSCTX_ALL, IID_IAudioFile4, reinterpret_cast<void**>(&file)) != S_OK ||
            file->OpenFile(name) != S_OK) {
            state.SkipWithError("cannot open the file");
            if (file) file->Release();
            break;
        }
        long baseline = 0, peak = 0;
        for (long reads = 0;; ++reads) {
            IUnknown* out = nullptr;
            file->ReadAudioSamples(kFramesPerRead, &out);
            if (!out) break;
            bytes += payloadOf(out);
            out->Release();
            // The baseline is taken at the 17th read, when the allocations of opening and the
            // first reads are already in it and do not count as growth.
            if (reads == 16) baseline = residentKiB();
            // Sampling is sparse because each sample opens a file under /proc. At 16384 bytes a
            // read, 100 MiB take 6400 reads and seven samples, and 25 MiB take 1600 reads and two.
            if (reads % 1024 == 0) peak = std::max(peak, residentKiB());
        }
        // Keeps the largest growth of all iterations. As growth starts at 0, a resident size that
        // shrank is reported as 0.
        growth = std::max(growth, peak - baseline);
        file->CloseFile();
        file->Release();
    }
    SysFreeString(name);
    state.SetBytesProcessed(bytes);
    state.counters["rssGrowthKiB"] = static_cast<double>(growth);
}
BENCHMARK(BM_ReadWave16Stereo)->Arg(25)->Arg(100)->ArgName("MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

// Starting the shell and cat is part of each timed iteration, besides the reading itself.
void BM_CatSameFile(benchmark::State& state)
{
    const std::string& path = files.wave(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state)
        if (!readThrough(path)) state.SkipWithError("cat failed");
    // The byte count is computed from the file's nominal size, here 100 * 1048576 per iteration,
    // and leaves out the 44 header bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * kMiB);
}
BENCHMARK(BM_CatSameFile)->Arg(100)->ArgName("MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
