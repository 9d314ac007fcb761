// Musepack SV8 files made by mpcenc through the audio file object: the layout ffprobe sees,
// the length the stream header states (mpcdec's), and ffmpeg's samples up to that length.
#include "core/EndToEndTesting.h"

namespace orvi::test {
namespace {

using namespace e2e;

struct Encoded {
    const char* name;
    const char* source;  // sox output options and effects; $F is the WAVE file
    const char* options;  // mpcenc's
};

void PrintTo(const Encoded& e, std::ostream* os) { *os << e.name; }

const Encoded kEncoded[] = {
    {"stereo_44k", "-r 44100 -c 2 -b 16 $F synth 2.3 sine 440 sine 660", "--standard"},
    {"mono_48k_tagged", "-r 48000 -c 1 -b 16 $F synth 1.1 sine 300-3000 gain -3", "--radio --artist Someone --title Tone"},
    {"stereo_32k", "-r 32000 -c 2 -b 16 $F synth 0.4 pinknoise gain -6", "--quality 7"},
};

const std::initializer_list<std::string_view> kTools = {"mpcenc", "mpcdec", "sox", "ffmpeg", "ffprobe"};

class MusepackEndToEnd : public ::testing::TestWithParam<Encoded> {};

TEST_P(MusepackEndToEnd, OpensWithTheStatedLengthAndDecodesLikeFfmpeg)
{
    ORVI_SKIP_WITHOUT_TOOLS(kTools);
    const Encoded& e = GetParam();
    TempDir dir;
    const std::string wav = dir.file("source.wav");
    const std::string path = dir.file(std::string(e.name) + ".mpc");
    ASSERT_EQ(run("sox -R -n " + withPath(e.source, wav)), 0);
    ASSERT_EQ(run(std::string("mpcenc --silent ") + e.options + " " + shellQuoted(wav) + " " + shellQuoted(path)), 0);
    std::string stated;
    ASSERT_EQ(run("mpcdec " + shellQuoted(path) + " " + shellQuoted(dir.file("ref.wav")) + " >/dev/null 2>&1 && soxi -s " +
                      shellQuoted(dir.file("ref.wav")),
                  &stated),
              0);
    const long long frames = std::stoll(stated);

    auto file = openThroughComponent(path);
    ASSERT_TRUE(file);
    const OpenedFormat f = describe(file.get());
    EXPECT_EQ(f.fileType, FILETYPE_MPEG);
    EXPECT_EQ(f.formatTag, WAVE_FORMAT_MUSEPACK);
    EXPECT_EQ(f.sampleRate, std::stol(probeStream(path, "sample_rate")));
    EXPECT_EQ(f.channels, std::stol(probeStream(path, "channels")));
    EXPECT_EQ(std::llround(f.durationMs * f.sampleRate / 1000.0), frames);

    // ffmpeg hands out the last frame whole; the stream ends where its header says.
    const auto ours = readToEnd(file.get(), 4000);
    const auto theirs = ffmpegDecoding(path, "s16le");
    ASSERT_EQ(ours.size(), static_cast<std::size_t>(frames) * f.channels * 2);
    ASSERT_LE(ours.size(), theirs.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin())) << "decoded samples differ from ffmpeg's";
}

INSTANTIATE_TEST_SUITE_P(Tools, MusepackEndToEnd, ::testing::ValuesIn(kEncoded),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvi::test
