// orviaudio info: a block of text per file, or a JSON array.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "Args.h"
#include "Batch.h"
#include "Commands.h"
#include "Describe.h"
#include "InputFile.h"
#include "TagsOutput.h"

namespace orviaudio {
namespace {

// Turns each operand into one description, either text or a JSON object. runInfo parses the
// options and hands a job per file to runBatch; the job opens the input, has describe() fill a
// FileInfo, and formats it with textBlock or infoJson. Text goes into the job's report, while JSON
// objects are collected in a vector shared by the jobs and printed as one array after the batch
// has ended. Both formats take their bit rate from bitRateOf, so they agree on it up to rounding.
int runInfo(const std::vector<std::string>& arguments);

using Json = nlohmann::ordered_json;

Json layoutJson(const std::optional<Layout>& layout)
{
    // A missing layout becomes JSON null, so the decodedFormat key is present in either case.
    if (!layout) return nullptr;
    return Json{{"sampleRate", layout->sampleRate},
                {"channels", layout->channels},
                {"bitsPerSample", layout->bitsPerSample},
                {"channelMask", layout->channelMask}};
}

// The HRESULT is cast to unsigned so that the code is written as a positive number: 0x80004005
// appears as 2147500037, not as a negative value. A refusal with S_OK has code 0.
Json failureJson(const std::string& file, const Failure& failure)
{
    return Json{{"file", file},
                {"error", {{"message", failure.message}, {"code", static_cast<std::uint32_t>(failure.hr)}, {"reason", failure.reason}}}};
}

// PCM runs at its byte rate; a coded stream's rate follows from the size and the length (the
// byte rate of some formats is the decoded one's, of others a nominal one).
long long bitRateOf(const FileInfo& info)
{
    const bool pcm = info.formatTag == WAVE_FORMAT_PCM || info.formatTag == 3 || info.formatTag == WAVE_FORMAT_EXTENSIBLE;
    // The byte rate also serves a coded stream whose size is unknown, as the better method below
    // needs the size. 8LL keeps the product in 64 bits.
    if ((pcm || info.fileSize <= 0) && info.avgBytesPerSec > 0) return info.avgBytesPerSec * 8LL;
    // The factor 8000 is 8 bits per byte times 1000 ms per second: 480000 bytes over 30000 ms give
    // 128000 bit/s. Tags and container overhead count too, since the whole file size is used.
    if (info.durationMs > 0 && info.fileSize > 0) return std::llround(info.fileSize * 8000.0 / info.durationMs);
    // Zero means unknown: textBlock then leaves the rate out, while infoJson writes the 0.
    return 0;
}

Json infoJson(const FileInfo& info)
{
    return Json{{"file", info.file},
                {"fileType", info.fileType},
                {"format", info.formatName},
                {"formatTag", info.formatTag},
                {"sampleRate", info.sampleRate},
                {"channels", info.channels},
                {"bitsPerSample", info.bitsPerSample},
                {"blockAlign", info.blockAlign},
                {"avgBytesPerSec", info.avgBytesPerSec},
                {"totalSamples", info.totalSamples},
                {"durationMs", info.durationMs},
                {"seekable", info.seekable},
                {"fileSize", info.fileSize},
                {"bitRate", bitRateOf(info)},
                {"decodedFormat", layoutJson(info.decoded)},
                {"tags", tagsJson(info.tags)}};
}

std::string plural(long long n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// "3.5 MB": decimal units, as file managers show them.
std::string sizeText(long long bytes)
{
    // The loop divides by 1000 until the value is below 1000 or the last unit is reached: 3500000
    // becomes 3500 kB, then 3.5 MB. Sizes beyond that stay in TB.
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1000 && unit < 4) value /= 1000, ++unit;
    char text[32];
    // Plain byte counts are printed from the integer, without a decimal place.
    if (unit == 0) std::snprintf(text, sizeof text, "%lld bytes", bytes);
    else std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// A compact block: the container and stream, the layout, the length and rate, then the tags.
std::string textBlock(const FileInfo& info)
{
    std::string out = info.file + "\n";
    std::string stream = std::string(containerName(info.fileType, info.formatTag)) + ", " + codecName(info.formatTag, info.formatName);
    // Values of zero or less are left out of the line here and below, so a stream without a sample
    // width, for example, shows no "0 bit".
    if (info.sampleRate > 0) stream += ", " + std::to_string(info.sampleRate) + " Hz";
    if (info.channels > 0) stream += ", " + plural(info.channels, "channel", "channels");
    if (info.bitsPerSample > 0) stream += ", " + std::to_string(info.bitsPerSample) + " bit";
    out += "  " + stream + "\n";
    std::string length = clockTime(info.durationMs);
    // Adding 500 before the integer division rounds to the nearest kbit/s: 1411200 gives 1411 and
    // 127999 gives 128.
    if (const long long rate = bitRateOf(info); rate > 0) length += ", " + std::to_string((rate + 500) / 1000) + " kbit/s";
    if (info.fileSize > 0) length += ", " + sizeText(info.fileSize);
    if (!info.seekable) length += ", not seekable";
    out += "  " + length + "\n";
    return out + tagLines(info.tags);
}

// File names and tags may hold bytes that are not valid UTF-8. The replace handler puts a
// replacement character there; the library's default would throw and lose the whole array.
std::string dump(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace); }

int runInfo(const std::vector<std::string>& arguments)
{
    Args args;
    if (std::string problem = args.parse(arguments, {{"json", 0, false}, {"jobs", 'j', true}}); !problem.empty())
        return usageError(kInfoCommand, problem);
    if (args.help()) return showHelp(kInfoCommand);
    const auto& files = args.operands();
    if (files.empty()) return usageError(kInfoCommand, "no file given");
    int jobs = 1;
    if (auto v = args.value("jobs")) {
        auto n = parseJobs(*v);
        if (!n) return usageError(kInfoCommand, "--jobs needs a count from 1 to 256 (0: one per processor), not " + *v);
        jobs = *n;
    }
    const bool json = args.has("json");

    // Sized before the batch starts, so that each job assigns only its own element and the vector
    // never reallocates under another job. The index also keeps the array in the order of the
    // operands, whichever job ends first.
    std::vector<Json> described(files.size());
    auto work = [&](std::size_t i, const std::string& given, JobReport& report) {
        try {
            // For standard input this owns the temporary copy, so it must live until describe()
            // has read the path; leaving the try block removes the copy.
            InputFile input(given);
            FileInfo info = describe(input.path());
            // Reports the name the user gave, "-" for standard input, instead of the path of the
            // temporary copy.
            info.file = given;
            if (json) described[i] = infoJson(info);
            else report.out = (i > 0 ? "\n" : "") + textBlock(info);
        } catch (const Failure& failure) {
            // A failure is reported in both modes; with --json the array also gets an error object
            // in the file's place, so its elements still match the operands one to one.
            report.fail(failureText(given, failure));
            if (json) described[i] = failureJson(given, failure);
        }
    };
    const BatchOutcome outcome = runBatch(files, jobs, work);
    if (json) std::printf("%s\n", dump(Json(described)).c_str());
    printSummary(outcome, files.size(), "described");
    return outcome.status();
}

}  // namespace

const Command kInfoCommand = {
    "info",
    "describe files: format, layout, length, tags",
    "orviaudio info FILE... [--json] [--jobs N]\n",
    "\nDescribes each FILE as the component reads it: container, stream format, rate, channels,\n"
    "sample width, duration (h:mm:ss.mmm), bit rate, size and tags. FILE - reads standard input.\n\n"
    "      --json     one JSON array with an object per FILE, in the order given; a file that\n"
    "                 cannot be read has {\"file\", \"error\": {\"message\", \"code\", \"reason\"}}\n"
    "  -j, --jobs N   read N files at a time (0: one per processor)\n",
    runInfo,
};

}  // namespace orviaudio
