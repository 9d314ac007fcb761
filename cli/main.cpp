// orviaudio: the command-line host of OrviAudioFile4.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <orvi/AudioFile4.h>

#include "Commands.h"

namespace orviaudio {

void printUsage(std::FILE* to)
{
    std::fputs("usage: orviaudio --version\n"
               "       orviaudio info FILE... [--json]\n"
               "       orviaudio decode FILE -o OUT.wav [--start MS] [--duration MS]\n"
               "       orviaudio selftest\n",
               to);
}

int usageError(const std::string& problem)
{
    std::fprintf(stderr, "orviaudio: %s\n", problem.c_str());
    printUsage(stderr);
    return 2;
}

}  // namespace orviaudio

namespace {

int runCommand(const std::string& command, const std::vector<std::string>& args)
{
    using namespace orviaudio;
    if (command == "info") return runInfo(args);
    if (command == "decode") return runDecode(args);
    if (command == "selftest") return runSelfTest(args);
    return usageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return orviaudio::usageError("no command given");
    const std::string command = argv[1];
    if (command == "--version") {
        std::printf("orviaudio %s\n", ORVI_VERSION);
        return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        orviaudio::printUsage(stdout);
        return 0;
    }
    CoInitialize(nullptr);
    int status = 1;
    try {
        status = runCommand(command, std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::bad_alloc&) {
        std::fputs("orviaudio: out of memory\n", stderr);
    }
    CoUninitialize();
    return status;
}
