// orviaudio: the command-line host of OrviAudioFile4.
#include <cstdio>
#include <cstring>

#include <orvi/AudioFile4.h>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("orviaudio %s\n", ORVI_VERSION);
        return 0;
    }
    std::fprintf(stderr, "usage: orviaudio --version\n");
    return 2;
}
