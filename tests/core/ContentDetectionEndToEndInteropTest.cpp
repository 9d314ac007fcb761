// Files whose name says nothing, or names another format: streams made by lame, ffmpeg and
// mpcenc open through the audio file object by their content, as they do under their own
// extension, with ffprobe's layout.
#include "core/EndToEndTesting.h"

namespace orvi::test {
namespace {

using namespace e2e;

// Makes a short sine tone with sox, encodes it with the command of one row of kMade, and checks
// that the result opens the same way whatever the file is called. The file under its own extension
// is opened first and gives the reference for format tag and duration. Copies with the same bytes,
// one under a bare name and two under names of other formats, must then agree with it, with the
// row's constants and with ffprobe. Each row becomes one test with a temporary directory of its
// own.
struct Made {
    const char* name;
    const char* command;  // $W is a WAVE source, $F the file with its own extension
    const char* extension;
    LONG fileType;
    LONG formatTag;
};

void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

const Made kMade[] = {
    {"mp3", "lame --quiet $W $F", ".mp3", FILETYPE_MPEG, WAVE_FORMAT_MPEGLAYER3},
    {"mp3_tagged", "lame --quiet --tt Title --ta Artist $W $F", ".mp3", FILETYPE_MPEG, WAVE_FORMAT_MPEGLAYER3},
    {"mp2", "ffmpeg -v error -i $W -c:a mp2 $F", ".mp2", FILETYPE_MPEG, WAVE_FORMAT_MPEG},
    {"adts", "ffmpeg -v error -i $W -c:a aac $F", ".aac", FILETYPE_MPEG, WAVE_FORMAT_AAC},
    {"ac3", "ffmpeg -v error -i $W -c:a ac3 $F", ".ac3", FILETYPE_AC3_DTS, WAVE_FORMAT_AC3},
    {"dts", "ffmpeg -v error -i $W -strict -2 -c:a dca $F", ".dts", FILETYPE_AC3_DTS, WAVE_FORMAT_DTS},
    {"ogg", "ffmpeg -v error -i $W -c:a libvorbis $F", ".ogg", FILETYPE_OGG, WAVE_FORMAT_OGG_VORBIS},
    {"musepack", "mpcenc --silent $W $F", ".mpc", FILETYPE_MPEG, WAVE_FORMAT_MUSEPACK},
};

class ContentDetectionEndToEnd : public ::testing::TestWithParam<Made> {};

TEST_P(ContentDetectionEndToEnd, OpensByContentAsUnderItsOwnExtension)
{
    // The whole set of tools is asked for in each row, so a machine without mpcenc skips the mp3
    // rows too.
    if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("lame") || !haveTool("sox") || !haveTool("mpcenc"))
        GTEST_SKIP() << "ffmpeg, lame, sox and mpcenc are needed";
    const Made& m = GetParam();
    TempDir dir;
    const std::string wave = dir.file("source.wav");
    const std::string named = dir.file(std::string("named") + m.extension);
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(wave) + " synth 1.5 sine 440 sine 660 gain -3"), 0);
    ASSERT_EQ(run(withFiles(m.command, wave, named)), 0);

    auto reference = openThroughComponent(named);
    ASSERT_TRUE(reference);
    const OpenedFormat expected = describe(reference.get());
    // Checked before the loop, so a row that is not recognised even under its own extension stops
    // here.
    ASSERT_EQ(expected.formatTag, m.formatTag);
    for (const char* name : {"noextension", "misnamed.wav", "misnamed.aif"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        ASSERT_EQ(run("cp " + shellQuoted(named) + " " + shellQuoted(path)), 0);
        auto file = openThroughComponent(path);
        ASSERT_TRUE(file);
        const OpenedFormat f = describe(file.get());
        EXPECT_EQ(f.fileType, m.fileType);
        EXPECT_EQ(f.formatTag, m.formatTag);
        EXPECT_EQ(f.sampleRate, std::stol(probeStream(path, "sample_rate")));
        EXPECT_EQ(f.channels, std::stol(probeStream(path, "channels")));
        EXPECT_DOUBLE_EQ(f.durationMs, expected.durationMs);
        // The limit is in bytes and is tested between reads: if a read yields 4096 stereo 16-bit
        // frames, 16384 bytes, the second read ends the loop at 32768.
        EXPECT_FALSE(readToEnd(file.get(), 4096, 20000).empty());
    }
}

// gtest takes only letters, digits and underscores in these suffixes, and no duplicates, which
// binds the names in kMade.
INSTANTIATE_TEST_SUITE_P(Tools, ContentDetectionEndToEnd, ::testing::ValuesIn(kMade),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvi::test
