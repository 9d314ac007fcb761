// orviaudio decode: decoded PCM through the reading path, written as WAVE through the writing
// path, or headerless with --raw.
#include "TranscodeCommand.h"

namespace orviaudio {
namespace {

// Settles usage before any work: parsing, help, the plan and the type check each return early, and
// runTranscode starts only after them. Problems found on the way go through usageError, whose
// result becomes the command's return value.
int runDecode(const std::vector<std::string>& arguments)
{
    Args args;
    if (std::string problem = args.parse(arguments, transcodeOptionSpecs()); !problem.empty())
        return usageError(kDecodeCommand, problem);
    if (args.help()) return showHelp(kDecodeCommand);
    TranscodeRun run;
    // The wav row goes in as the default type. The plan can still settle on another row, which is
    // why the type is checked again below.
    if (std::string problem = planTranscode(args, nullptr, typeNamed("wav"), run); !problem.empty())
        return usageError(kDecodeCommand, problem);
    // A type passes either by the RIFF file type or by Headerless writing, which the raw row has.
    // A plan that ended on the flac row, for instance, stops here with a pointer to convert --to
    // flac.
    if (run.options.type->fileType != FILETYPE_RIFF && run.options.type->writing != Writing::Headerless)
        return usageError(kDecodeCommand, "decode writes WAVE or headerless PCM (--raw); use convert --to " +
                                              std::string(run.options.type->name));
    // Set after planning, so it overrides whatever planTranscode left in the options.
    run.options.tags = false;
    return runTranscode(run, "decoded");
}

}  // namespace

// The help on pipes describes the UnknownWaveSizes streaming of the wav row in FileTypes.cpp, so
// the two have to change together.
const Command kDecodeCommand = {
    "decode",
    "decode to WAVE or headerless PCM",
    "orviaudio decode FILE... (-o OUT.wav | -o - | -d DIR) [--raw] [--start MS] [--duration MS]\n"
    "                        [--force] [--jobs N] [--progress | --quiet]\n",
    "\nDecodes each FILE to PCM in its own layout (rate, channels, sample width) and writes it as\n"
    "WAVE, or as headerless PCM with --raw (or an output named .raw or .pcm). FILE - reads\n"
    "standard input.\n\n"
    "  -o, --output OUT   the output file; - writes to standard output\n"
    "  -d, --dir DIR      write each FILE to DIR/NAME.wav (several inputs)\n"
    "      --raw          headerless PCM instead of WAVE\n"
    "      --start MS     begin this many milliseconds into the file\n"
    "      --duration MS  decode at most this many milliseconds\n"
    "  -f, --force        overwrite outputs that exist\n"
    "  -j, --jobs N       decode N files at a time (0: one per processor)\n"
    "      --progress     show the progress bar even when stderr is not a terminal\n"
    "  -q, --quiet        no progress bar\n\n"
    "Options take their value as --opt VALUE or --opt=VALUE. An output that exists is kept\n"
    "unless --force; the output is never the input. Files are written under a temporary name\n"
    "and renamed when complete; standard output, pipes and devices are written straight. A pipe\n"
    "gets the WAVE while it is made, its sizes marked unknown (0xFFFFFFFF, as ffmpeg writes them).\n",
    runDecode,
};

}  // namespace orviaudio
