// orviaudio: the command-line host of OrviAudioFile4.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <orvi/AudioFile4.h>

#include "Commands.h"
#include "Host.h"
#include "OutputFile.h"
#include "System.h"

namespace orviaudio {

// Built on first use and shared by lookup and usage text, so a command added here appears in both,
// listed in this order.
const std::vector<const Command*>& commands()
{
    static const std::vector<const Command*> table = {
        &kInfoCommand,     &kDecodeCommand,   &kConvertCommand,    &kTagsCommand,
        &kFormatsCommand,  &kRegisterCommand, &kUnregisterCommand, &kSelfTestCommand,
    };
    return table;
}

// The match is exact and case-sensitive; null means no such command, which callers must test.
const Command* findCommand(const std::string& name)
{
    for (const Command* command : commands())
        if (name == command->name) return command;
    return nullptr;
}

// Goes to stdout when help was asked for and to stderr after a wrong call, so piped output stays
// free of it.
void printUsage(std::FILE* to)
{
    std::fputs("usage: orviaudio COMMAND [OPTIONS] [FILE...]\n"
               "       orviaudio help COMMAND | orviaudio COMMAND --help\n"
               "       orviaudio --version\n\n"
               "Reads and writes audio files through the OrviAudioFile4 component.\n\n"
               "Commands:\n",
               to);
    for (const Command* command : commands()) std::fprintf(to, "  %-12s %s\n", command->name, command->summary);
    std::fputs("\nExamples:\n"
               "  orviaudio info song.mp3\n"
               "  orviaudio decode song.mp3 -o song.wav\n"
               "  orviaudio convert *.wav -d flac/ --to flac --jobs 4\n"
               "  orviaudio decode song.mp3 -o - | sox -t wav - -n stat\n\n"
               "Exit status: 0 done, 1 a file was refused or could not be written, 2 wrong usage.\n",
               to);
}

// No line break is added after the usage text, so command.usage must end with its own;
// usageError() relies on the same.
int showHelp(const Command& command)
{
    std::printf("usage: %s\n%s", command.usage, command.help);
    return 0;
}

int usageError(const Command& command, const std::string& problem)
{
    std::fprintf(stderr, "orviaudio: %s: %s\nusage: %sTry 'orviaudio help %s' for more.\n", command.name, problem.c_str(),
                 command.usage, command.name);
    return 2;
}

}  // namespace orviaudio

namespace {

int topLevelUsageError(const std::string& problem)
{
    std::fprintf(stderr, "orviaudio: %s\n", problem.c_str());
    orviaudio::printUsage(stderr);
    return 2;
}

// args holds what follows the help word: "help convert" arrives as {"convert"}, and a bare
// "--help" as an empty list, which prints the general usage.
int help(const std::vector<std::string>& args)
{
    if (args.empty()) {
        orviaudio::printUsage(stdout);
        return 0;
    }
    const orviaudio::Command* command = orviaudio::findCommand(args[0]);
    if (!command || args.size() > 1) return topLevelUsageError("help: no command " + args[0]);
    return orviaudio::showHelp(*command);
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before anything is read or printed: in text mode Windows would alter line-end bytes in
    // audio on the standard streams.
    orviaudio::sys::useBinaryStandardStreams();
    std::vector<std::string> args = orviaudio::sys::commandArguments(argc, argv);
    if (args.empty()) return topLevelUsageError("no command given");
    const std::string name = args.front();
    args.erase(args.begin());
    // Version and general help are answered before the component is reached, so they do not depend
    // on it. COMMAND --help is left to the command and does pass that check.
    if (name == "--version") {
        std::printf("orviaudio %s\n", ORVI_VERSION);
        return 0;
    }
    if (name == "--help" || name == "-h" || name == "help") return help(args);
    const orviaudio::Command* command = orviaudio::findCommand(name);
    if (!command) return topLevelUsageError("unknown command " + name);

    orviaudio::removeTemporariesOnSignals();
    // Declared outside the try block, so it outlives the command and what the command holds.
    orviaudio::ComApartment apartment;
    if (const HRESULT hr = orviaudio::reachComponentClasses(); FAILED(hr)) {
        orviaudio::printFailure("the component's classes", orviaudio::failureOf(hr));
        return 1;
    }
    // Only running out of memory is caught here; a command must turn its other failures into an
    // exit status itself.
    try {
        return command->run(args);
    } catch (const std::bad_alloc&) {
        std::fputs("orviaudio: out of memory\n", stderr);
        return 1;
    }
}
