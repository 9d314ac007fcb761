// The coded fixtures with the Linux build's decoded samples beside them (NAME.pcm), and how far
// a decoder may stray from those samples, in steps of the output sample.
#pragma once

namespace orvi::test {

struct DecodedFixture {
    const char* file;
    int tolerance;
};

inline constexpr DecodedFixture kDecodedFixtures[] = {
    {"codecs/pcm16.wav", 0},   {"codecs/pcm24.wav", 0},     {"codecs/float.wav", 0},
    {"codecs/alaw.wav", 0},    {"codecs/mulaw.wav", 0},     {"codecs/msadpcm.wav", 0},
    {"codecs/imaadpcm.wav", 0}, {"codecs/gsm.wav", 0},      {"aiff/pcm8_mono.aiff", 0},
    {"aiff/ima4.aifc", 0},     {"aiff/ulaw.au", 0},         {"codecs/flac.flac", 0},
    {"codecs/mp2.mp2", 0},     {"codecs/amrnb.amr", 0},     {"codecs/amrwb.awb", 0},
    {"codecs/oggflac.oga", 0}, {"codecs/opus.opus", 1},     {"codecs/speex.spx", 1},
    {"codecs/mp3.mp3", 1},     {"codecs/vorbis.ogg", 1},    {"codecs/aac.aac", 1},
    {"codecs/ac3.ac3", 1},     {"codecs/eac3.eac3", 1},     {"codecs/dts.dts", 1},
    {"codecs/musepack.mpc", 1}, {"qcelp/variable.qcp", 1},
};

}  // namespace orvi::test
