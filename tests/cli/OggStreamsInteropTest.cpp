// Ogg Opus, FLAC and Speex files made by opusenc, speexenc and ffmpeg: layout and length as
// ffprobe gives them, the samples as ffmpeg decodes them (cut to that length), seeks, and the
// comments as mutagen reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "cli/CliTesting.h"

namespace orvi::test {
namespace {

using nlohmann::json;

struct OggStream {
    const char* name;
    const char* file;
    const char* make;  // $W is a WAVE source of `rate` Hz and `channels` channels, $F the file
    // The rate of the source, not always that of the decoded stream: the opusenc row starts from
    // 44100 Hz and is decoded at 48000.
    int rate;
    int channels;
    const char* codec;  // orviaudio's codec name
    // Largest sample difference after a seek: Opus re-converges within its pre-roll, where a
    // seek one sample off differs by thousands; -1: Speex resumes with another decoder state.
    int seekStep;
};

// FLAC rows allow no difference after a seek because the codec is lossless, Opus rows allow 32
// steps of a 16-bit sample, and Speex rows have only the length of the part checked. Between them
// the rows cover one, two and six channels.
const OggStream kStreams[] = {
    {"opusenc", "a.opus", "opusenc --quiet --artist One --artist Two --title Song $W $F", 44100, 2, "Opus", 32},
    {"ffmpeg_opus_5_1", "a.opus",
     "ffmpeg -v error -i $W -c:a libopus -b:a 192k -metadata artist=One -metadata title=Song $F", 48000, 6, "Opus", 32},
    {"ffmpeg_flac_oga", "a.oga", "ffmpeg -v error -i $W -c:a flac -metadata artist=One -metadata title=Song $F", 44100,
     2, "FLAC", 0},
    {"ffmpeg_flac_24bit_ogg", "a.ogg",
     "ffmpeg -v error -i $W -c:a flac -sample_fmt s32 -metadata artist=One $F", 96000, 1, "FLAC", 0},
    {"speexenc", "a.spx", "speexenc --quiet --author One --title Song $W $F", 16000, 1, "Speex", -1},
    {"ffmpeg_speex", "a.spx", "ffmpeg -v error -i $W -c:a libspeex -metadata artist=One -metadata title=Song $F", 8000,
     1, "Speex", -1},
};

void PrintTo(const OggStream& s, std::ostream* os) { *os << s.name; }

// Runs a command that has to succeed and returns what it printed. Trailing line ends are dropped
// so that a printed "48000" with its newline equals std::to_string(48000).
std::string output(const std::string& command)
{
    std::string out;
    EXPECT_EQ(run(command, &out), 0) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Asks ffprobe for one entry of the first audio stream. nw=1 and nk=1 leave out the section
// wrapper and the key, so the bare value is returned.
std::string probe(const std::string& path, const std::string& entry)
{
    return output("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry + " -of default=nw=1:nk=1 " +
                  shellQuoted(path));
}

// Reads the bytes as little-endian 16-bit samples, channels still interleaved; an odd last byte is
// ignored.
std::vector<std::int16_t> samples(const std::string& bytes)
{
    std::vector<std::int16_t> s(bytes.size() / 2);
    // The casts to uint8_t keep a low byte of 0x80 or more from being sign-extended over the high
    // byte. Bytes 34 FF give 0xFF34, which is -204.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                         static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    return s;
}

// mutagen's comments: the values of each key, lower-cased.
json mutagenComments(const std::string& path)
{
    // as_dict() gathers repeated comments under one key, so two artists arrive as one list of two.
    // Keys are lower-cased because the tagging tools differ in the case they write.
    const std::string out =
        output(mutagenPython() +
               " -c 'import sys, json, mutagen; t = mutagen.File(sys.argv[1]).tags; "
               "print(json.dumps({k.lower(): list(v) for k, v in t.as_dict().items()}))' " + shellQuoted(path));
    return parseJson(out);
}

// Puts mutagen's separate values into the form info uses for a field: ["One", "Two"] becomes "One;
// Two", and an empty list becomes "".
std::string joined(const json& values)
{
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : "; ") + v.get<std::string>();
    return out;
}

// Builds the source and the Ogg file anew for each test, in a directory of that test's own, so the
// test bodies can start from path_.
class OggStreamsInterop : public ::testing::TestWithParam<OggStream> {
protected:
    // A skip or a failed ASSERT in SetUp also keeps the test body from running, so the bodies may
    // rely on path_ having been made.
    void SetUp() override
    {
        for (const char* tool : {"ffmpeg", "ffprobe", "sox", "opusenc", "speexenc"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        if (mutagenPython().empty()) GTEST_SKIP() << "mutagen is not installed";
        const OggStream& s = GetParam();
        wave_ = dir_.file("source.wav");
        path_ = dir_.file(s.file);
        // Two different tones let swapped channels show up as different samples. Three seconds are
        // needed because the latest seek starts at 2500 ms and reads 300 ms more.
        ASSERT_EQ(run("sox -R -n -r " + std::to_string(s.rate) + " -c " + std::to_string(s.channels) + " -b 16 " +
                      shellQuoted(wave_) + " synth 3 sine 440 sine 660 gain -6"),
                  0);
        ASSERT_EQ(run(withFiles(s.make, wave_, path_)), 0);
    }
    // Decodes to standard output as headerless samples and returns the bytes. Further options,
    // such as --start and --duration, are appended to the same command, so a part and the whole
    // come from the same settings.
    std::string decoded(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args = {"decode", path_, "-o", "-", "--raw", "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        const CliResult r = orviaudio(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    TempDir dir_;
    std::string wave_;
    std::string path_;
};

TEST_P(OggStreamsInterop, LayoutLengthAndSamplesAreFfmpegs)
{
    const OggStream& s = GetParam();
    const CliResult r = orviaudio({"info", "--json", path_});
    ASSERT_EQ(r.status, 0) << r.err;
    const json described = parseJson(r.out);
    ASSERT_TRUE(described.is_array() && described.size() == 1) << r.out;
    const json& d = described[0];
    // The same value is expected in every row, whichever codec the stream carries; the codec is
    // checked in the plain text output below.
    EXPECT_EQ(d["fileType"], 4);
    EXPECT_EQ(std::to_string(d["channels"].get<int>()), probe(path_, "channels"));
    EXPECT_EQ(std::to_string(d["sampleRate"].get<int>()), probe(path_, "sample_rate"));
    const std::string info = orviaudio({"info", path_}).out;
    EXPECT_NE(info.find(std::string("Ogg, ") + s.codec + ","), std::string::npos) << info;

    // ffprobe's length counts an Opus stream's pre-skip; ffmpeg's decode drops it but keeps a
    // Speex stream's last packet whole. The samples are ffmpeg's, cut to the stream's length.
    const long long total = d["totalSamples"].get<long long>();
    const std::string ours = decoded();
    const std::string theirs = output("ffmpeg -v error -i " + shellQuoted(path_) + " -f s16le -");
    // A frame is one 16-bit sample for each channel: 4 bytes in stereo, 12 with six channels.
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(s.channels);
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(total) * frameBytes);
    if (std::string(s.codec) == "Opus") {
        // For Ogg Opus duration_ts counts 48 kHz samples, so the surplus over our total is the
        // pre-skip. If ffprobe said 144312 and the total were 144000, it would be 312. Zero or
        // less would mean the pre-skip was counted as audio.
        const long long preSkip = std::stoll(probe(path_, "duration_ts")) - total;
        EXPECT_GT(preSkip, 0);
        EXPECT_EQ(ours.size(), theirs.size());
    } else {
        // These streams have a time base of one sample, so duration_ts can be compared with the
        // sample count directly.
        EXPECT_EQ(std::to_string(total), probe(path_, "duration_ts"));
    }
    // substr stops at the end of shorter data, so missing samples on ffmpeg's side fail here and
    // don't throw. EXPECT_TRUE keeps a mismatch from printing both buffers.
    EXPECT_TRUE(ours == theirs.substr(0, ours.size())) << "decoded samples differ";
}

TEST_P(OggStreamsInterop, SeeksLandOnTheirSample)
{
    const OggStream& s = GetParam();
    const CliResult r = orviaudio({"info", "--json", path_});
    ASSERT_EQ(r.status, 0) << r.err;
    const int rate = parseJson(r.out).at(0).at("sampleRate").get<int>();  // Opus decodes at 48 kHz
    // The full decode is the reference that every part is compared with, so this test needs no
    // other decoder.
    const std::vector<std::int16_t> whole = samples(decoded());
    for (const int startMs : {0, 1234, 2500}) {
        SCOPED_TRACE(startMs);
        const std::vector<std::int16_t> part =
            samples(decoded({"--start", std::to_string(startMs), "--duration", "300"}));
        // Index of the part's first value in the interleaved whole. At 44100 Hz in stereo, 1234 ms
        // is 54419.4 frames, rounded to 54419, and so index 108838. Multiplying by the channel
        // count after rounding keeps the index on a frame boundary.
        const std::size_t from = static_cast<std::size_t>(std::llround(startMs * rate / 1000.0)) *
                                 static_cast<std::size_t>(s.channels);
        // 300 ms at 48000 Hz in stereo is 14400 frames or 28800 values; near the end of the stream
        // only what is left is expected. This has to stop the test on a mismatch, as the loop
        // below indexes whole by part's size.
        ASSERT_EQ(part.size(), std::min<std::size_t>(whole.size() - from, 300 * rate / 1000 * s.channels));
        // Comes after the length check, so Speex parts still have to have the right size.
        if (s.seekStep < 0) continue;
        int worst = 0;
        // The subtraction is done in int, so even -32768 against 32767 doesn't wrap.
        for (std::size_t i = 0; i < part.size(); ++i) worst = std::max(worst, std::abs(part[i] - whole[from + i]));
        EXPECT_LE(worst, s.seekStep);
    }
}

TEST_P(OggStreamsInterop, CommentsAreMutagens)
{
    const json comments = mutagenComments(path_);
    const CliResult r = orviaudio({"info", "--json", path_});
    ASSERT_EQ(r.status, 0) << r.err;
    const json described = parseJson(r.out);
    const json& tags = described.at(0).at("tags");
    // A key mutagen doesn't find has to be an empty string in info, as with the title of the
    // 24-bit row, whose command sets none.
    EXPECT_EQ(tags["artist"], comments.contains("artist") ? joined(comments["artist"]) : "") << comments.dump();
    EXPECT_EQ(tags["title"], comments.contains("title") ? joined(comments["title"]) : "");
}

INSTANTIATE_TEST_SUITE_P(Files, OggStreamsInterop, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OggStreamsInteropEditor, CommentsOfOtherStreamsAreNotRewritten)
{
    // This test doesn't use the fixture, so it checks for the two tools it needs itself.
    if (!haveTool("opusenc") || !haveTool("sox")) GTEST_SKIP() << "opusenc and sox are needed";
    TempDir dir;
    const std::string wave = dir.file("source.wav");
    const std::string path = dir.file("a.opus");
    ASSERT_EQ(run("sox -R -n -r 48000 -c 1 -b 16 " + shellQuoted(wave) + " synth 0.5 sine 440"), 0);
    ASSERT_EQ(run("opusenc --quiet --title Song " + shellQuoted(wave) + " " + shellQuoted(path)), 0);
    // Taken before the edit so that the whole file can be compared afterwards; a refused save must
    // not have changed a single byte.
    const auto before = readFile(path);
    const CliResult r = orviaudio({"tags", path, "--set", "title=Other"});
    EXPECT_NE(r.status, 0) << "a save that did not happen is not a success";
    EXPECT_EQ(readFile(path), before);
}

}  // namespace
}  // namespace orvi::test
