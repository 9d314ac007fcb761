/*
 * Turns parsed arguments into a checked plan, then carries it out over the inputs. planTranscode()
 * settles one output path per input and one type for the whole run, and returns at the first
 * problem, before any file is opened. runTranscode() relies on this: outputs[i] belongs to
 * inputs[i]. After a message the run may be half filled and must not be started.
 */
#include "TranscodeCommand.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "Batch.h"
#include "InputFile.h"
#include "System.h"

namespace orviaudio {
namespace {

// Milliseconds for --start and --duration: finite, not negative.
std::optional<double> parseMs(const std::string& text)
{
    auto ms = parseNumber(text);
    // Zero passes. The finite test also turns away NaN, which the comparison with zero would let
    // through.
    if (!ms || !std::isfinite(*ms) || *ms < 0) return std::nullopt;
    return ms;
}

// The name an input lends its output under -d: "music/a.b.wav" gives "a.b", since just the last
// extension goes. A name like ".wav" stays whole, because cutting at its leading dot would leave
// nothing.
std::string stemOf(const std::string& input)
{
    if (input == "-") return "stdin";
    const auto slash = sys::lastSeparator(input);
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// The type that an output's extension names, and whether it fits the type asked for.
std::string settleType(const std::string& output, const FileTypeRow*& type, const FileTypeRow* fallback, bool named)
{
    // Standard output has no extension, so it is handled like an unknown one: the type asked for
    // stands, and the fallback steps in when there is none.
    const FileTypeRow* byExtension = output == "-" ? nullptr : typeForExtension(extensionOf(output));
    if (!byExtension) {
        if (!type) type = fallback;
        return type ? "" : "cannot tell the type from " + output + "; give --to TYPE (" + writableTypeNames() + ")";
    }
    if (!type) {
        type = byExtension;
        return "";
    }
    if (byExtension != type)
        return output + " has the extension of " + byExtension->name + " files, not " + type->name +
               (named ? "" : " (use convert --to " + std::string(byExtension->name) + ")");
    return "";
}

}  // namespace

std::vector<OptionSpec> transcodeOptionSpecs()
{
    return {{"output", 'o', true}, {"dir", 'd', true}, {"start", 0, true}, {"duration", 0, true}, {"raw", 0, false},
            {"force", 'f', false}, {"jobs", 'j', true}, {"progress", 0, false}, {"quiet", 'q', false}};
}

std::string planTranscode(const Args& args, const FileTypeRow* type, const FileTypeRow* fallback, TranscodeRun& run)
{
    run.inputs = args.operands();
    if (run.inputs.empty()) return "no input file";
    if (args.has("raw")) type = typeNamed("raw");
    const bool named = type != nullptr;

    const auto output = args.value("output");
    const auto dir = args.value("dir");
    if (output && dir) return "give -o OUT or -d DIR, not both";
    if (!output && !dir) return "no output (-o OUT, -o - for standard output, or -d DIR)";
    if (output && run.inputs.size() > 1) return "-o takes one input; use -d DIR for several";
    // The set serves only to look for "-": standard input can be read once, so it may be neither
    // repeated nor mixed with files.
    if (run.inputs.size() > 1 && std::set<std::string>(run.inputs.begin(), run.inputs.end()).count("-"))
        return "standard input (-) can only be the one input";

    if (output) {
        // Standard output cannot name a type, so WAVE is assumed unless the caller brought a
        // fallback; a type asked for still wins in settleType().
        if (*output == "-" && !fallback) fallback = typeNamed("wav");
        if (std::string problem = settleType(*output, type, fallback, named); !problem.empty()) return problem;
        run.outputs = {*output};
    } else {
        if (!type) type = fallback;
        if (!type) return "-d DIR needs --to TYPE (" + writableTypeNames() + ")";
        run.dir = *dir;
        // Folders are dropped from the names, so a/x.mp3 and b/x.mp3 lead to the same path.
        // Finding this here keeps parallel jobs from writing one file twice.
        std::set<std::string> seen;
        for (const auto& input : run.inputs) {
            std::string path = sys::inFolder(*dir, stemOf(input) + outputExtension(*type));
            if (!seen.insert(path).second) return "two inputs would both be written to " + path;
            run.outputs.push_back(path);
        }
    }
    // Tested this late because the type may have come from the extension or the fallback; both
    // branches above leave it non-null.
    if (type->writing == Writing::Never)
        return std::string(type->name) + " files are read, not written; write aiff or wav instead";
    run.options.type = type;

    if (auto v = args.value("start")) {
        auto ms = parseMs(*v);
        if (!ms) return "--start needs a time in ms, not " + *v;
        run.options.startMs = *ms;
    }
    if (auto v = args.value("duration")) {
        auto ms = parseMs(*v);
        if (!ms) return "--duration needs a finite time in ms, not " + *v;
        run.options.durationMs = *ms;
    }
    if (auto v = args.value("jobs")) {
        auto jobs = parseJobs(*v);
        if (!jobs) return "--jobs needs a count from 1 to 256 (0: one per processor), not " + *v;
        run.jobs = *jobs;
    }
    run.force = args.has("force");
    // --quiet wins when both are given; with neither, the mode already in the run stays.
    if (args.has("quiet")) run.progress = Progress::Mode::Off;
    else if (args.has("progress")) run.progress = Progress::Mode::On;
    return "";
}

int runTranscode(const TranscodeRun& run, const char* verb)
{
    if (!run.dir.empty()) {
        if (!sys::makeFolders(run.dir)) {
            std::fprintf(stderr, "orviaudio: %s: cannot make the folder: %s\n", run.dir.c_str(), std::strerror(errno));
            return 1;
        }
    }
    const bool toStdout = run.outputs.size() == 1 && run.outputs[0] == "-";
    Progress progress(run.progress, run.inputs.size());
    // May run for several inputs at once, so it shares just the run, which it does not change, and
    // the progress. The input is opened first, so a Failure there comes before the output is
    // touched. A Failure goes into this input's report instead of leaving the job.
    auto work = [&](std::size_t i, const std::string& given, JobReport& report) {
        try {
            InputFile input(given);
            OutputFile output(run.outputs[i], run.force, {input.path()});
            transcode(input.path(), output, run.options, progress);
        } catch (const Failure& failure) {
            report.fail(failureText(given, failure));
        }
    };
    const BatchOutcome outcome = runBatch(run.inputs, toStdout ? 1 : run.jobs, work, [&progress] { progress.clear(); });
    progress.finish();
    printSummary(outcome, run.inputs.size(), verb);
    return outcome.status();
}

}  // namespace orviaudio
