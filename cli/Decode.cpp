// orviaudio decode FILE -o OUT.wav [--start MS] [--duration MS]: decoded PCM through the
// reading path, written as WAVE through the writing path.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "Commands.h"
#include "Progress.h"
#include "Source.h"
#include "WaveOutput.h"

namespace orviaudio {
namespace {

constexpr LONG kFramesPerRead = 16384;

struct DecodeOptions {
    std::string input, output;
    double startMs = 0;
    std::optional<double> durationMs;  // none: to the end
};

bool parseMs(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(out) && out >= 0;
}

// An empty string when the arguments are right, else what is wrong.
std::string parse(const std::vector<std::string>& args, DecodeOptions& options)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "-o" || arg == "--start" || arg == "--duration";
        if (takesValue && i + 1 == args.size()) return arg + " needs a value";
        if (arg == "-o") {
            options.output = args[++i];
        } else if (arg == "--start") {
            if (!parseMs(args[++i], options.startMs)) return "--start needs a time in ms, not " + args[i];
        } else if (arg == "--duration") {
            double ms = 0;
            if (!parseMs(args[++i], ms)) return "--duration needs a time in ms, not " + args[i];
            options.durationMs = ms;
        } else if (!arg.empty() && arg[0] == '-') {
            return "unknown option " + arg;
        } else if (options.input.empty()) {
            options.input = arg;
        } else {
            return "more than one input file";
        }
    }
    if (options.input.empty()) return "no input file";
    if (options.output.empty()) return "no output file (-o OUT.wav)";
    return "";
}

long long framesIn(double ms, LONG rate) { return std::llround(ms * rate / 1000.0); }

int bitCount(LONG mask) { return std::popcount(static_cast<std::uint32_t>(mask)); }

// The WAVE layout for decoded audio: extensible, with the speaker mask, where the channels or
// the sample width need it.
std::vector<BYTE> outputLayout(const Layout& decoded, LONG mask)
{
    if (bitCount(mask) != decoded.channels) mask = 0;
    if (decoded.channels <= 2 && decoded.bitsPerSample <= 16) mask = 0;
    auto format = pcmFormat(decoded.sampleRate, decoded.channels, decoded.bitsPerSample, mask);
    return blockOf(format.get());
}

// The layout of an empty output, when the stream gives no decoded buffer to take it from.
std::vector<BYTE> layoutWithoutAudio(IMediaAudioFormat* format)
{
    const LONG tag = formatValue(format, &IMediaAudioFormat::get_FormatTag);
    LONG bits = formatValue(format, &IMediaAudioFormat::get_BitsPerSample);
    const bool pcm = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_EXTENSIBLE;
    if (!pcm || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) bits = 16;
    auto pcmLayout = pcmFormat(formatValue(format, &IMediaAudioFormat::get_SampleRate),
                               formatValue(format, &IMediaAudioFormat::get_Channels), bits, 0);
    return blockOf(pcmLayout.get());
}

void decode(const DecodeOptions& options)
{
    Source source(options.input, false);
    auto format = source.format();
    const LONG rate = formatValue(format.get(), &IMediaAudioFormat::get_SampleRate);
    const LONG mask = formatValue(format.get(), &IMediaAudioFormat::get_ChannelMask);
    if (options.startMs > 0) source.moveTo(options.startMs);

    const long long available = std::max(0LL, framesIn(source.durationMs(), rate) - framesIn(options.startMs, rate));
    long long left = options.durationMs ? framesIn(*options.durationMs, rate) : std::numeric_limits<long long>::max();
    Progress progress(static_cast<double>(std::min(left, available)));
    long long done = 0;

    WaveOutput output(options.output);
    while (left > 0) {
        auto buffer = source.read(static_cast<LONG>(std::min<long long>(left, kFramesPerRead)));
        BufferView view;
        if (!buffer || !viewBuffer(buffer.get(), view) || view.layout.blockAlign <= 0) break;
        const LONG frames = view.payloadSize / view.layout.blockAlign;
        if (frames <= 0) break;
        if (!output.begun()) output.begin(outputLayout(view.layout, mask));
        output.write(buffer.get());
        left -= frames;
        done += frames;
        progress.update(static_cast<double>(done));
    }
    if (!output.begun()) output.begin(layoutWithoutAudio(format.get()));
    output.finish();
}

}  // namespace

int runDecode(const std::vector<std::string>& args)
{
    DecodeOptions options;
    const std::string problem = parse(args, options);
    if (!problem.empty()) return usageError("decode: " + problem);
    try {
        decode(options);
    } catch (const Failure& failure) {
        printFailure(options.input, failure);
        return 1;
    }
    return 0;
}

}  // namespace orviaudio
