// orviaudio decode FILE -o OUT.wav [--start MS] [--duration MS]: decoded PCM through the
// reading path, written as WAVE through the writing path.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Commands.h"
#include "Host.h"

namespace orviaudio {
namespace {

constexpr LONG kFramesPerRead = 16384;

struct DecodeOptions {
    std::string input, output;
    double startMs = 0;
    double durationMs = -1;  // negative: to the end
};

bool parseMs(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && !text.empty() && std::isfinite(out) && out >= 0;
}

bool parse(const std::vector<std::string>& args, DecodeOptions& options)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool hasValue = i + 1 < args.size();
        if (arg == "-o" && hasValue)
            options.output = args[++i];
        else if (arg == "--start" && hasValue) {
            if (!parseMs(args[++i], options.startMs)) return false;
        } else if (arg == "--duration" && hasValue) {
            if (!parseMs(args[++i], options.durationMs)) return false;
        } else if (options.input.empty() && !arg.empty() && arg[0] != '-')
            options.input = arg;
        else
            return false;
    }
    return !options.input.empty() && !options.output.empty();
}

class WaveWriter {
public:
    explicit WaveWriter(std::string path) : path_(std::move(path)) {}

    void start(const DecodedLayout& layout)
    {
        file_ = newAudioFile();
        check(file_->put_FileType(FILETYPE_RIFF));
        auto format = pcmFormat(layout.sampleRate, layout.channels, layout.bitsPerSample, layout.channelMask);
        check(file_->put_audioFormat(format.get()));
        Text name(path_);
        SetErrorInfo(0, nullptr);
        check(file_->CreateVideoFile(name.get()));
    }
    bool started() const { return static_cast<bool>(file_); }
    void write(IUnknown* buffer)
    {
        SetErrorInfo(0, nullptr);
        check(file_->WriteAudio(buffer));
    }
    void finish()
    {
        if (file_) file_->CloseFile();
    }

private:
    std::string path_;
    Ptr<IAudioFile4> file_;
};

DecodedLayout layoutOf(IMediaAudioBuffer* buffer, LONG mask)
{
    DecodedLayout layout;
    buffer->get_SampleRate(&layout.sampleRate);
    buffer->get_Channels(&layout.channels);
    buffer->get_BitsPerSample(&layout.bitsPerSample);
    layout.channelMask = mask;
    return layout;
}

void decode(const DecodeOptions& options)
{
    auto reader = openForReading(options.input, false);
    Ptr<IUnknown> unknown;
    reader->get_audioFormat(unknown.put());
    auto format = unknown.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
    const LONG rate = formatValue(format.get(), &IMediaAudioFormat::get_SampleRate);
    const LONG mask = formatValue(format.get(), &IMediaAudioFormat::get_ChannelMask);
    if (options.startMs > 0) check(reader->Seek(options.startMs));

    long long left = std::numeric_limits<long long>::max();
    if (options.durationMs >= 0) left = std::llround(options.durationMs * rate / 1000.0);

    WaveWriter writer(options.output);
    while (left > 0) {
        Ptr<IUnknown> out;
        check(reader->ReadAudioSamples(static_cast<LONG>(std::min<long long>(left, kFramesPerRead)), out.put()));
        auto buffer = out.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
        if (!buffer) break;
        if (!writer.started()) writer.start(layoutOf(buffer.get(), mask));
        LONG frames = 0;
        buffer->get_SampleCount(&frames);
        writer.write(buffer.get());
        left -= frames;
    }
    if (!writer.started()) {
        DecodedLayout layout{rate, formatValue(format.get(), &IMediaAudioFormat::get_Channels), 16, mask};
        writer.start(layout);
    }
    writer.finish();
}

}  // namespace

int runDecode(const std::vector<std::string>& args)
{
    DecodeOptions options;
    if (!parse(args, options)) {
        std::fprintf(stderr, "usage: orviaudio decode FILE -o OUT.wav [--start MS] [--duration MS]\n");
        return 2;
    }
    try {
        decode(options);
    } catch (const Failure& failure) {
        printFailure(options.input, failure);
        return 1;
    }
    return 0;
}

}  // namespace orviaudio
