// What decode and convert share: where each input's output goes, the cut options, and the
// run over all inputs.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "Transcode.h"

namespace orviaudio {

struct TranscodeRun {
    std::vector<std::string> inputs, outputs;
    std::string dir;  // -d: made when missing
    TranscodeOptions options;
    bool force = false;
    int jobs = 1;
    Progress::Mode progress = Progress::Mode::Auto;
};

// The options both commands take.
std::vector<OptionSpec> transcodeOptionSpecs();

// Fills the run from the parsed arguments: `type` is the type named on the command line (or
// null), `fallback` the one for outputs whose extension names none (null: it must be named).
// Empty when right, else what is wrong.
std::string planTranscode(const Args& args, const FileTypeRow* type, const FileTypeRow* fallback, TranscodeRun& run);

// Runs every input (in parallel with --jobs); prints failures and the summary line.
int runTranscode(const TranscodeRun& run, const char* verb);

}  // namespace orviaudio
