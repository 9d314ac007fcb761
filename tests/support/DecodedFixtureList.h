// The coded fixtures with the Linux build's decoded samples beside them (NAME.pcm), and how far
// a decoder may stray from those samples, in steps of the output sample.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// A decoded file (NAME.pcm) is the first buffer's wave format block, then every sample read.
inline std::uint16_t decodedU16(const std::vector<unsigned char>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

inline std::size_t decodedBlockSize(const std::vector<unsigned char>& b)
{
    return b.size() < 18 ? b.size() : std::min<std::size_t>(b.size(), 18u + decodedU16(b, 16));
}

inline bool decodedIsFloat(const std::vector<unsigned char>& block)
{
    const std::uint16_t tag = decodedU16(block, 0);
    return tag == 3 || (tag == 0xFFFE && block.size() >= 28 && decodedU16(block, 24) == 3);
}

// The sample at p as an integer of its width (8-bit samples are unsigned); float samples in
// steps of a 24-bit sample.
inline long long decodedSampleAt(const unsigned char* p, int bytesPerSample, bool floats)
{
    if (floats) {
        float v;
        std::memcpy(&v, p, 4);
        return std::llround(static_cast<double>(v) * 8388608.0);
    }
    switch (bytesPerSample) {
    case 1: return p[0];
    case 2: return static_cast<std::int16_t>(p[0] | p[1] << 8);
    case 3: return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
    default: {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

}  // namespace orvi::test
