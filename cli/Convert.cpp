// orviaudio convert: any readable file to any writable type, through the reading path and the
// writing path; with --copy the coded stream moves as it is.
#include <algorithm>
#include <cmath>
#include <thread>

#include "TranscodeCommand.h"

namespace orviaudio {
namespace {

// A positive whole number within `limit`, for --rate, --channels, --bits, --bitrate.
std::optional<LONG> parseCount(const std::string& text, long limit)
{
    auto n = parseInteger(text);
    if (!n || *n <= 0 || *n > limit) return std::nullopt;
    return static_cast<LONG>(*n);
}

// Base 0 lets strtol read the prefix: "0x0055" and "85" both give 85, while a leading zero alone
// means octal, so "055" gives 45. Text after the number, zero, negative values and anything above
// 0xFFFF give none.
std::optional<LONG> parseTag(const std::string& text)
{
    char* end = nullptr;
    const long tag = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || !end || *end != '\0' || tag <= 0 || tag > 0xFFFF) return std::nullopt;
    return static_cast<LONG>(tag);
}

// Fills run.options from the arguments and returns what is wrong, or an empty string. It reads
// options.type without a null check, as well as the start and duration, so planTranscode has to
// succeed first. Options read before a problem stay set, so the run must not be used after one.
std::string readEncoderOptions(const Args& args, TranscodeRun& run)
{
    TranscodeOptions& o = run.options;
    // Each row ties an option to its upper limit and to the field that receives it, so another
    // whole-number option needs just a row here and an entry in the specs of runConvert.
    struct Count {
        const char* name;
        long limit;
        std::optional<LONG> TranscodeOptions::*field;
    };
    const Count counts[] = {{"rate", 768000, &TranscodeOptions::sampleRate},
                            {"channels", 8, &TranscodeOptions::channels},
                            {"bits", 32, &TranscodeOptions::bits},
                            {"bitrate", 6144, &TranscodeOptions::bitrate}};
    for (const auto& c : counts) {
        auto v = args.value(c.name);
        if (!v) continue;
        auto n = parseCount(*v, c.limit);
        if (!n) return "--" + std::string(c.name) + " needs a whole number from 1 to " + std::to_string(c.limit) + ", not " + *v;
        o.*c.field = n;
    }
    // The table has already limited the value to 1 to 32, so being a multiple of 8 leaves exactly
    // the four widths named.
    if (o.bits && *o.bits % 8 != 0) return "--bits needs 8, 16, 24 or 32";
    // The option is in kbit/s and the field in bit/s: 192 becomes 192000. This comes after the
    // range check, whose limit of 6144 is in kbit/s.
    if (o.bitrate) *o.bitrate *= 1000;
    if (auto v = args.value("format-tag")) {
        o.formatTag = parseTag(*v);
        if (!o.formatTag) return "--format-tag needs a format tag such as 0x0055 or 85, not " + *v;
    }
    if (auto v = args.value("quality")) {
        auto q = parseNumber(*v);
        // The finite test keeps out infinities and NaN, should the parser accept them as numbers.
        if (!q || !std::isfinite(*q)) return "--quality needs a number, not " + *v;
        o.quality = q;
    }
    if (auto v = args.value("level")) {
        auto level = parseInteger(*v);
        if (!level || *level < 0 || *level > 8) return "--level needs a FLAC compression level from 0 to 8, not " + *v;
        if (o.type->fileType != FILETYPE_FLAC) return "--level is for flac";
        o.level = level;
    }
    for (const auto& param : args.values("param")) {
        // Splits at the first equals sign, so the value may hold more of them: A=b=c gives the
        // name A and the value b=c. An empty value passes, an empty name does not. Repeated
        // parameters are all kept, in the order given.
        const auto eq = param.find('=');
        if (eq == std::string::npos || eq == 0) return "--param needs NAME=VALUE, not " + param;
        o.params.emplace_back(param.substr(0, eq), param.substr(eq + 1));
    }
    o.tags = !args.has("no-tags");
    o.copy = args.has("copy");
    // From here on the checks compare options with each other, so they have to follow the reading
    // of all of them, above all of --copy.
    if (o.type->writing == Writing::CopyOnly && !o.copy)
        return std::string(o.type->name) + " streams cannot be encoded here; " + o.type->name +
               " files are written with --copy from a stream of that format";
    // A start of 0 is the same as none and passes with --copy, whereas a duration is refused
    // whatever its value.
    if (o.copy && (o.startMs > 0 || o.durationMs)) return "--copy moves the whole stream; --start and --duration need decoding";
    // Values from --param are not among the settings refused here, so they go along with a copy.
    if (o.copy && (o.sampleRate || o.channels || o.bits || o.bitrate || o.quality || o.level || o.formatTag))
        return "--copy keeps the stream as it is; leave out the encoder settings";
    // --level needs no mention, because it has already been refused for every type but flac.
    if (o.type->writing == Writing::Headerless && (o.copy || o.bitrate || o.quality || o.formatTag))
        return "raw output is PCM: it takes --rate, --channels and --bits only";
    return "";
}

// Files converted side by side share the processors with the FLAC encoder's coding threads,
// unless --param sets their number.
void shareProcessorsWithJobs(TranscodeRun& run)
{
    // The files that can really run side by side: 8 jobs for 2 inputs give 2. Below two there is
    // nothing to share, and no parameter is added.
    const std::size_t atOnce = std::min<std::size_t>(static_cast<std::size_t>(std::max(run.jobs, 1)), run.inputs.size());
    if (run.options.copy || !run.options.type || run.options.type->fileType != FILETYPE_FLAC || atOnce < 2) return;
    // A number given by the user wins. The name has to match exactly, including case.
    for (const auto& param : run.options.params)
        if (param.first == "AudioCompress::Threads") return;
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    // Rounded down, but at least one thread each: 8 processors and 3 files give 2 threads per
    // file, 2 processors and 4 files give 1.
    run.options.params.emplace_back("AudioCompress::Threads", std::to_string(std::max<std::size_t>(1, processors / atOnce)));
}

// Checks everything before any file is converted: each problem found on the way returns through
// usageError, and runTranscode is reached only with a complete plan. Help is answered right after
// parsing, so it works without any FILE or --to.
int runConvert(const std::vector<std::string>& arguments)
{
    // The options shared by the transcoding commands come first, then those of convert alone. Args
    // knows only the names listed here, so a new option needs an entry as well as the code that
    // reads it.
    auto specs = transcodeOptionSpecs();
    specs.insert(specs.end(), {{"to", 't', true},
                               {"format-tag", 0, true},
                               {"rate", 'r', true},
                               {"channels", 'c', true},
                               {"bits", 'b', true},
                               {"bitrate", 0, true},
                               {"quality", 0, true},
                               {"level", 0, true},
                               {"param", 0, true},
                               {"no-tags", 0, false},
                               {"copy", 0, false}});
    Args args;
    if (std::string problem = args.parse(arguments, specs); !problem.empty()) return usageError(kConvertCommand, problem);
    if (args.help()) return showHelp(kConvertCommand);
    // Stays null without --to, and planTranscode is then called without a type.
    const FileTypeRow* type = nullptr;
    if (auto to = args.value("to")) {
        type = typeNamed(*to);
        if (!type) return usageError(kConvertCommand, "no type " + *to + "; the types are " + writableTypeNames());
        // --raw may accompany --to only when the type named is written without a header; any other
        // pair contradicts itself.
        if (args.has("raw") && type->writing != Writing::Headerless) return usageError(kConvertCommand, "--raw and --to " + *to + " differ");
    }
    TranscodeRun run;
    if (std::string problem = planTranscode(args, type, nullptr, run); !problem.empty()) return usageError(kConvertCommand, problem);
    if (std::string problem = readEncoderOptions(args, run); !problem.empty()) return usageError(kConvertCommand, problem);
    // Runs last because it looks at the final type, the copy flag and the parameters from --param,
    // which the two calls above fill in.
    shareProcessorsWithJobs(run);
    return runTranscode(run, "converted");
}

}  // namespace

// Fields in the order of Command: name, summary, usage, help, function. The ranges and defaults in
// the help are plain text that nothing compares with the code, so a changed limit in
// readEncoderOptions, such as that of --level, has to be changed here too.
const Command kConvertCommand = {
    "convert",
    "convert to another format (wav, flac, mp3, ogg, aac, ...)",
    "orviaudio convert FILE... (-o OUT | -o - | -d DIR) [--to TYPE] [--format-tag TAG]\n"
    "                         [--rate HZ] [--channels N] [--bits N] [--bitrate KBPS] [--quality Q]\n"
    "                         [--level N] [--param NAME=VALUE]... [--no-tags] [--copy]\n"
    "                         [--start MS] [--duration MS] [--force] [--jobs N] [--progress | --quiet]\n",
    "\nReads each FILE, decodes it and encodes it as TYPE, carrying its tags and picture over.\n"
    "TYPE is one of wav, aiff, mp3, mp2, aac, ogg, flac, ac3, dts, amr, awb, qcp, orvif, raw;\n"
    "without --to, the extension of OUT picks it, and an extension that names another type is an\n"
    "error. FILE - reads standard input; -o - writes standard output.\n\n"
    "  -t, --to TYPE         the type to write\n"
    "  -o, --output OUT      the output file; - writes to standard output\n"
    "  -d, --dir DIR         write each FILE to DIR/NAME.EXT (several inputs)\n"
    "      --format-tag TAG  the stream format inside the container (WAVE: 0x0001 PCM, 0x0002,\n"
    "                        0x0006, 0x0007, 0x0011, 0x0031, 0x0055; AIFF: 0x0001, 0x0006, 0x0007)\n"
    "  -r, --rate HZ         resample to this rate\n"
    "  -c, --channels N      mix to N channels\n"
    "  -b, --bits N          PCM and FLAC sample width (default: the input's)\n"
    "      --bitrate KBPS    the encoder's bit rate (mp3: 192 by default)\n"
    "      --quality Q       variable bit rate quality: mp3 0 (best) to 9, ogg -1 to 10\n"
    "      --level N         FLAC compression level 0 to 8 (default 5)\n"
    "      --param NAME=VALUE  an additional parameter of the audio file object, such as\n"
    "                        AudioCompress::Bitrate=256000 or RiffWriteBroadcastMpeg=1\n"
    "      --no-tags         leave the tags and picture out\n"
    "      --copy            move the coded stream without decoding, where TYPE holds it\n"
    "      --start MS        begin this many milliseconds into the file\n"
    "      --duration MS     convert at most this many milliseconds\n"
    "  -f, --force           overwrite outputs that exist\n"
    "  -j, --jobs N          convert N files at a time (0: one per processor)\n"
    "      --progress        show the progress bar even when stderr is not a terminal\n"
    "  -q, --quiet           no progress bar\n\n"
    "Defaults: mp3 layer 3 at 192 kbit/s, flac level 5, ogg the encoder's quality, aac and ac3\n"
    "the encoder's bit rate, amr 8000 Hz mono, awb 16000 Hz mono, wav and aiff PCM at the\n"
    "input's width. qcp is written only with --copy from a QCELP stream.\n\n"
    "A pipe or a device gets the output while it is made, without what only closing a file can\n"
    "write: wav gives its sizes as unknown (0xFFFFFFFF), mp3 has no VBR header, and wav, flac and\n"
    "ogg carry no tags. aiff, qcp and orvif go out when complete, as they do to standard output\n"
    "redirected to a file.\n",
    runConvert,
};

}  // namespace orviaudio
