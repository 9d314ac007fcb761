// orviaudio: the command-line host of OrviAudioFile4.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <orvi/AudioFile4.h>

#include "Commands.h"

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: orviaudio --version\n"
                 "       orviaudio info FILE... [--json]\n"
                 "       orviaudio decode FILE -o OUT.wav [--start MS] [--duration MS]\n"
                 "       orviaudio selftest\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        usage();
        return 2;
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--version") {
        std::printf("orviaudio %s\n", ORVI_VERSION);
        return 0;
    }
    CoInitialize(nullptr);
    int status = 2;
    if (command == "info")
        status = orviaudio::runInfo(args);
    else if (command == "decode")
        status = orviaudio::runDecode(args);
    else if (command == "selftest")
        status = orviaudio::runSelfTest(args);
    else
        usage();
    CoUninitialize();
    return status;
}
