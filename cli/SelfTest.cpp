// orviaudio selftest: a short sine written as WAVE through the writing path, read back
// through the reading path, compared sample for sample, then described.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "Commands.h"
#include "Host.h"

namespace orviaudio {
namespace {

constexpr LONG kRate = 44100;
constexpr LONG kChannels = 2;
constexpr LONG kFrames = kRate / 2;
constexpr LONG kFramesPerBuffer = 4410;

std::vector<std::int16_t> sine()
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kFrames) * kChannels);
    for (LONG i = 0; i < kFrames; ++i) {
        double t = static_cast<double>(i) / kRate;
        samples[static_cast<std::size_t>(i) * 2] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * t)));
        samples[static_cast<std::size_t>(i) * 2 + 1] = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 660 * t)));
    }
    return samples;
}

std::vector<BYTE> blockOf(IMediaAudioFormat* format)
{
    BYTE* block = nullptr;
    LONG size = 0;
    check(format->GetWaveFormat(&block, &size));
    std::vector<BYTE> out(block, block + size);
    HeapFree(GetProcessHeap(), 0, block);
    return out;
}

void writeSine(const std::string& path, const std::vector<std::int16_t>& samples)
{
    auto file = newAudioFile();
    check(file->put_FileType(FILETYPE_RIFF));
    auto format = pcmFormat(kRate, kChannels, 16, 0);
    check(file->put_audioFormat(format.get()));
    Text name(path);
    check(file->CreateVideoFile(name.get()));
    const auto block = blockOf(format.get());
    for (LONG first = 0; first < kFrames; first += kFramesPerBuffer) {
        LONG frames = std::min(kFramesPerBuffer, kFrames - first);
        Ptr<IMediaAudioBuffer> buffer;
        check(CoCreateInstance(CLSID_MediaAudioBuffer, nullptr, CLSCTX_ALL, IID_IMediaAudioBuffer, buffer.putVoid()));
        const auto* payload = reinterpret_cast<const BYTE*>(samples.data() + static_cast<std::size_t>(first) * kChannels);
        check(buffer->SetData(block.data(), static_cast<LONG>(block.size()), payload, frames * kChannels * 2));
        check(file->WriteAudio(buffer.get()));
    }
    check(file->CloseFile());
}

std::vector<std::int16_t> readBack(const std::string& path)
{
    auto file = openForReading(path, false);
    std::vector<std::int16_t> samples;
    for (;;) {
        Ptr<IUnknown> out;
        check(file->ReadAudioSamples(4096, out.put()));
        auto buffer = out.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
        if (!buffer) break;
        BYTE* bytes = nullptr;
        LONG size = 0, header = 0;
        buffer->get_Buffer(&bytes);
        buffer->get_DataSize(&size);
        buffer->get_HeaderSize(&header);
        std::size_t count = static_cast<std::size_t>(size - header) / 2;
        std::size_t at = samples.size();
        samples.resize(at + count);
        std::memcpy(samples.data() + at, bytes + header, count * 2);
    }
    return samples;
}

}  // namespace

int runSelfTest(const std::vector<std::string>&)
{
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec) / ("orviaudio-selftest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir, ec);
    const std::string path = (dir / "sine.wav").string();
    int status = 0;
    try {
        const auto written = sine();
        writeSine(path, written);
        const auto read = readBack(path);
        if (read != written) {
            std::fprintf(stderr, "orviaudio: selftest: read %zu samples that differ from the %zu written\n", read.size(),
                         written.size());
            status = 1;
        } else {
            std::printf("selftest: wrote and read back %ld frames of %ld Hz stereo PCM bit for bit\n",
                        static_cast<long>(kFrames), static_cast<long>(kRate));
            status = runInfo({path});
        }
    } catch (const Failure& failure) {
        printFailure(path, failure);
        status = 1;
    }
    std::filesystem::remove_all(dir, ec);
    return status;
}

}  // namespace orviaudio
