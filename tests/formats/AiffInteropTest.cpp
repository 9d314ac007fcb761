// CAiffFile on AIFF, AIFC and Sun files made by ffmpeg and sox, and AIFC files it writes read
// by ffprobe, ffmpeg and sox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/AiffFile.h"
#include "formats/FormatTable.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CAiffFile;
using orvi::test::haveTool;
using orvi::test::readAll;
using orvi::test::run;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The double quote opened after -i is closed by each command, so {sine}8000\" ends as
// sample_rate=8000" in the shell. Anything put between the rate and that quote would become part
// of the lavfi source.
const char* const kSine = "-f lavfi -i \"sine=frequency=440:duration=0.75:sample_rate=";

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // searched text is not replaced again. The searched text must not be empty, since an empty
    // string is found at each position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

Bytes commandOutput(const std::string& command)
{
    std::string out;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return no value and so fit only
    // void functions. After a failed command the caller still gets whatever bytes arrived.
    EXPECT_EQ(run(command, &out), 0) << command;
    return Bytes(out.begin(), out.end());
}

long long ffprobeSamples(const std::string& path)
{
    std::string out;
    run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of default=nw=1:nk=1 '" + path + "'",
        &out);
    // duration_ts counts ticks of the stream's time base, which here is one per sample frame
    // whatever the channel count. The exit code is not looked at: empty output parses as 0 and
    // then fails the caller's comparison.
    return std::atoll(out.c_str());
}

WAVEFORMATEX header(const CAiffFile& f)
{
    WAVEFORMATEX wf;
    // Copied out rather than cast, so alignment and aliasing do not matter; Format must hold at
    // least sizeof wf bytes.
    std::memcpy(&wf, f.Format.data(), sizeof wf);
    return wf;
}

struct Made {
    // Also the gtest name of the row, so it may hold only letters, digits and underscores and must
    // be unique in the table.
    const char* name;
    const char* command;  // {out} is the file, {sine} an ffmpeg sine source up to its rate
    // The extension picks the container wherever the command gives no -f or -t.
    const char* file;
    WORD tag;
    WORD bits;
    const char* decode;  // ffmpeg output options giving what Read should return; null: refused
};

// The decode options describe the sound as a WAVE file would hold it: big-endian samples are
// expected as little-endian, and signed 8-bit AIFF samples as unsigned. Rows with -c copy expect
// the coded bytes themselves, since u-law, A-law and ima4 data is to be passed on undecoded.
const Made kMade[] = {
    {"ffmpeg_aiff16_tags",
     "ffmpeg -v error -y {sine}44100\" -ac 2 -metadata title=Tone -metadata artist=Someone -metadata comment=hi "
     "-c:a pcm_s16be {out}",
     "a.aiff", WAVE_FORMAT_PCM, 16, "-f s16le"},
    {"ffmpeg_aiff24", "ffmpeg -v error -y {sine}48000\" -c:a pcm_s24be {out}", "a.aiff", WAVE_FORMAT_PCM, 24,
     "-f s24le"},
    {"ffmpeg_aiff32", "ffmpeg -v error -y {sine}22050\" -ac 2 -c:a pcm_s32be {out}", "a.aiff", WAVE_FORMAT_PCM, 32,
     "-f s32le"},
    {"sox_aiff8", "sox -R -n -r 11025 -c 1 -b 8 {out} synth 0.75 sine 440", "a.aiff", WAVE_FORMAT_PCM, 8, "-f u8"},
    {"sox_aiff16_comment", "sox -R -n -r 8000 -c 2 -b 16 {out} synth 0.75 sine 440", "a.aiff", WAVE_FORMAT_PCM, 16,
     "-f s16le"},
    {"sox_aifc_none", "sox -R -n -r 8000 -c 1 -b 16 -t aifc {out} synth 0.75 sine 440", "a.aifc", WAVE_FORMAT_PCM, 16,
     "-f s16le"},
    {"ffmpeg_aifc_sowt", "ffmpeg -v error -y {sine}8000\" -ac 2 -c:a pcm_s16le -f aiff {out}", "a.aifc",
     WAVE_FORMAT_PCM, 16, "-f s16le"},
    {"ffmpeg_aifc_fl32", "ffmpeg -v error -y {sine}44100\" -c:a pcm_f32be -f aiff {out}", "a.aifc",
     WAVE_FORMAT_IEEE_FLOAT, 32, "-f f32le"},
    {"ffmpeg_aifc_fl64", "ffmpeg -v error -y {sine}22050\" -ac 2 -c:a pcm_f64be -f aiff {out}", "a.aifc",
     WAVE_FORMAT_IEEE_FLOAT, 64, "-f f64le"},
    {"sox_au_float", "sox -R -n -r 8000 -c 2 -e floating-point -b 32 {out} synth 0.75 sine 440", "a.au",
     WAVE_FORMAT_IEEE_FLOAT, 32, "-f f32le"},
    {"ffmpeg_au_double", "ffmpeg -v error -y {sine}16000\" -c:a pcm_f64be {out}", "a.au", WAVE_FORMAT_IEEE_FLOAT, 64,
     "-f f64le"},
    {"ffmpeg_aifc_ulaw", "ffmpeg -v error -y {sine}8000\" -c:a pcm_mulaw -f aiff {out}", "a.aifc", WAVE_FORMAT_MULAW,
     8, "-c copy -f mulaw"},
    {"ffmpeg_aifc_alaw", "ffmpeg -v error -y {sine}8000\" -ac 2 -c:a pcm_alaw -f aiff {out}", "a.aifc",
     WAVE_FORMAT_ALAW, 8, "-c copy -f alaw"},
    {"ffmpeg_aifc_ima4", "ffmpeg -v error -y {sine}22050\" -ac 2 -c:a adpcm_ima_qt -f aiff {out}", "a.aifc",
     WAVE_FORMAT_AIFC_IMA4, 4, "-map 0:a -c copy -f data"},
    {"sox_au16", "sox -R -n -r 8000 -c 1 -b 16 -e signed {out} synth 0.75 sine 440", "a.au", WAVE_FORMAT_PCM, 16,
     "-f s16le"},
    {"sox_au_ulaw", "sox -R -n -r 8000 -c 1 -e u-law {out} synth 0.75 sine 440", "a.au", WAVE_FORMAT_MULAW, 8,
     "-c copy -f mulaw"},
    {"ffmpeg_au16", "ffmpeg -v error -y {sine}16000\" -ac 2 -c:a pcm_s16be {out}", "a.au", WAVE_FORMAT_PCM, 16,
     "-f s16le"},
    {"ffmpeg_au_alaw", "ffmpeg -v error -y {sine}8000\" -c:a pcm_alaw {out}", "a.au", WAVE_FORMAT_ALAW, 8,
     "-c copy -f alaw"},
};

// Found by gtest through argument-dependent lookup; without it a failing row would be printed as
// the raw bytes of the struct.
void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

class AiffMadeByTools : public ::testing::TestWithParam<Made> {};

TEST_P(AiffMadeByTools, ReadsLikeFfmpeg)
{
    if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("sox")) GTEST_SKIP() << "ffmpeg or sox missing";
    const Made& m = GetParam();
    TempDir dir;
    std::string path = dir.file(m.file);
    // The path goes in single quotes, so a temporary directory with spaces in its name stays one
    // shell argument.
    std::string command = replaceAll(replaceAll(m.command, "{sine}", kSine), "{out}", "'" + path + "'");
    ASSERT_EQ(run(command), 0) << command;

    CAiffFile f;
    if (!m.decode) {
        EXPECT_EQ(f.Open(path, CAiffFile::ModeRead), 4);
        EXPECT_NE(orvi::formats::DetectFormat(path).Code, orvi::formats::kDetectAiff);
        return;
    }
    ASSERT_EQ(f.Open(path, CAiffFile::ModeRead), 0);
    WAVEFORMATEX wf = header(f);
    EXPECT_EQ(wf.wFormatTag, m.tag);
    EXPECT_EQ(wf.wBitsPerSample, m.bits);
    // TotalSamples counts sample frames, not samples over all channels: 0.75 s of stereo at 8000
    // Hz is 6000.
    EXPECT_EQ(static_cast<long long>(f.TotalSamples), ffprobeSamples(path));
    Bytes expected = commandOutput("ffmpeg -v error -i '" + path + "' " + m.decode + " -");
    Bytes got = readAll(f);
    // The sizes are compared on their own first, so that a short or long read shows as two
    // numbers. The contents go through EXPECT_TRUE, which keeps gtest from dumping both buffers.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "sound bytes differ from ffmpeg's";
}

INSTANTIATE_TEST_SUITE_P(Files, AiffMadeByTools, ::testing::ValuesIn(kMade),
                         [](const auto& info) { return std::string(info.param.name); });

// Interleaved samples in WAVE byte order, for bits of 8, 16, 24 or 32.
Bytes sineBytes(std::size_t frames, WORD channels, WORD bits)
{
    Bytes out;
    for (std::size_t i = 0; i < frames; ++i) {
        for (WORD c = 0; c < channels; ++c) {
            // Each channel is shifted by one radian, so swapped or merged channels change the
            // bytes.
            double v = std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100 + c) * 0.5;
            auto s = static_cast<std::int32_t>(v * 2147483647.0);
            if (bits == 8) {
                // WAVE keeps 8-bit samples unsigned around 128: at half amplitude s >> 24 runs
                // from -64 to 63, giving 64 to 191.
                out.push_back(static_cast<std::uint8_t>((s >> 24) + 128));
            } else {
                // Takes the top bits of the 32-bit sample, lowest byte first. For 24 bits b is 8,
                // 16, 24, so 0x12345678 gives 56 34 12.
                for (int b = 32 - bits; b < 32; b += 8) out.push_back(static_cast<std::uint8_t>(s >> b));
            }
        }
    }
    return out;
}

// Works in the order the handler is used in: create, fill Format, write the header, write sound,
// close. Returns false at the first of the checked steps that fails.
bool writeAiffc(const std::string& path, WORD tag, WORD channels, DWORD rate, WORD bits, WORD blockAlign,
                const Bytes& sound)
{
    CAiffFile f;
    if (f.Open(path, CAiffFile::ModeCreate) != 0) return false;
    WAVEFORMATEX wf{tag, channels, rate, static_cast<DWORD>(blockAlign) * rate, blockAlign, bits, 0};
    std::memcpy(f.Format.data(), &wf, sizeof wf);
    if (!f.WriteHeader()) return false;
    // In pieces of an odd size, as a converter might hand them out.
    for (std::size_t at = 0; at < sound.size(); at += 1001) {
        // 1001 is no multiple of 2, 3, 4 or 68, so pieces end inside samples and packets and Write
        // has to carry on from there. For 88204 bytes there are 88 full pieces and a last one of
        // 116.
        auto n = static_cast<LONG>(std::min<std::size_t>(1001, sound.size() - at));
        if (f.Write(sound.data() + at, n) != n) return false;
    }
    // Callers hand the path to other programs as soon as this returns, so the file has to be
    // finished by then.
    f.Close();
    return true;
}

struct Written {
    const char* name;
    WORD tag;
    WORD channels;
    WORD bits;
    const char* ffmpegDecode;  // what gives back the bytes written
    const char* soxDecode;     // null where sox cannot read the compression type
};

// The u-law and A-law rows are checked with -c copy, so ffmpeg hands back the stored bytes without
// decoding them.
const Written kWritten[] = {
    {"pcm16_stereo", WAVE_FORMAT_PCM, 2, 16, "-f s16le", "-t raw -e signed -b 16 -L"},
    {"pcm8_mono", WAVE_FORMAT_PCM, 1, 8, "-f u8", "-t raw -e unsigned -b 8"},
    {"pcm24_stereo", WAVE_FORMAT_PCM, 2, 24, "-f s24le", "-t raw -e signed -b 24 -L"},
    {"pcm32_mono", WAVE_FORMAT_PCM, 1, 32, "-f s32le", "-t raw -e signed -b 32 -L"},
    {"ulaw", WAVE_FORMAT_MULAW, 1, 8, "-c copy -f mulaw", nullptr},
    {"alaw", WAVE_FORMAT_ALAW, 2, 8, "-c copy -f alaw", nullptr},
};

void PrintTo(const Written& w, std::ostream* os) { *os << w.name; }

class AiffWrittenForTools : public ::testing::TestWithParam<Written> {};

TEST_P(AiffWrittenForTools, ReadRightByFfmpegAndSox)
{
    if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("sox")) GTEST_SKIP() << "ffmpeg or sox missing";
    const Written& w = GetParam();
    TempDir dir;
    std::string path = dir.file("w.aifc");
    // An odd count, so the mono rows with 8 bits hold an odd number of sound bytes. IFF chunks are
    // padded to even length, and the pad byte must not turn up as sound.
    const std::size_t frames = 22051;
    WORD blockAlign = static_cast<WORD>(w.channels * w.bits / 8);
    Bytes sound = sineBytes(frames, w.channels, w.bits);
    // Coded sound is only copied, so arbitrary bytes will do. The i >> 7 term keeps the pattern
    // from repeating every 256 bytes: index 0 gives 0, index 256 gives 2.
    if (w.tag != WAVE_FORMAT_PCM)
        for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<std::uint8_t>(i * 37 + (i >> 7));
    ASSERT_TRUE(writeAiffc(path, w.tag, w.channels, 44100, w.bits, blockAlign, sound));

    EXPECT_EQ(ffprobeSamples(path), static_cast<long long>(frames));
    EXPECT_TRUE(commandOutput("ffmpeg -v error -i '" + path + "' " + w.ffmpegDecode + " -") == sound)
        << "ffmpeg decodes other samples";
    if (w.soxDecode) {
        std::string count;
        // ASSERT, since without soxi's output the count below would say nothing.
        ASSERT_EQ(run("soxi -s '" + path + "'", &count), 0);
        EXPECT_EQ(std::atoll(count.c_str()), static_cast<long long>(frames));
        EXPECT_TRUE(commandOutput("sox '" + path + "' " + w.soxDecode + " -") == sound) << "sox decodes other samples";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AiffWrittenForTools, ::testing::ValuesIn(kWritten),
                         [](const auto& info) { return std::string(info.param.name); });

// ima4 packets made by ffmpeg, written by the handler, read back by ffmpeg.
TEST(AiffWrittenForTools, Ima4PacketsKeepTheirLength)
{
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    std::string source = dir.file("s.aifc");
    ASSERT_EQ(run("ffmpeg -v error -y " + std::string(kSine) + "44100\" -ac 2 -c:a adpcm_ima_qt -f aiff '" + source +
                  "'"),
              0);
    // The data muxer writes the packets one after another with no container around them, which is
    // just what Write expects.
    Bytes packets = commandOutput("ffmpeg -v error -i '" + source + "' -map 0:a -c copy -f data -");
    // An ima4 packet is 34 bytes per channel and holds 64 samples of it, so a stereo block is 68
    // bytes. A remainder would mean that the dump is not made of whole blocks.
    ASSERT_EQ(packets.size() % 68, 0u);
    std::string path = dir.file("w.aifc");
    ASSERT_TRUE(writeAiffc(path, WAVE_FORMAT_AIFC_IMA4, 2, 44100, 4, 68, packets));

    // Each block stands for 64 sample frames: 680 bytes are 10 blocks, or 640 frames.
    EXPECT_EQ(ffprobeSamples(path), static_cast<long long>(packets.size() / 68 * 64));
    EXPECT_TRUE(commandOutput("ffmpeg -v error -i '" + path + "' -map 0:a -c copy -f data -") == packets);
    // Equal packets alone do not prove that the header describes them rightly, so the decoded
    // sound of both files is compared as well.
    EXPECT_TRUE(commandOutput("ffmpeg -v error -i '" + path + "' -f s16le -") ==
                commandOutput("ffmpeg -v error -i '" + source + "' -f s16le -"));
}

}  // namespace
