// CRiffFile on WAVE files made by ffmpeg and sox, and WAVE files it writes read by ffprobe,
// ffmpeg and sox.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/RiffFile.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CRiffFile;
using orvi::formats::EstimateAcmSizes;
using orvi::test::haveTool;
using orvi::test::readAll;
using orvi::test::readFile;
using orvi::test::run;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// A nonzero exit fails the test without ending it, so the caller compares whatever the command had
// printed by then.
Bytes commandOutput(const std::string& command)
{
    std::string out;
    EXPECT_EQ(run(command, &out), 0) << command;
    return Bytes(out.begin(), out.end());
}

// Drops the line end so that the output can be compared with std::to_string. The exit status is
// not checked here; a failed tool shows up as text that does not match.
std::string trimmed(const std::string& command)
{
    std::string out;
    run(command, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The output options print the bare value, without section wrappers or the key name, for the first
// audio stream.
std::string probe(const std::string& path, const std::string& entry)
{
    return trimmed("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                   " -of default=nw=1:nk=1 '" + path + "'");
}

// Decoded samples in their own layout (rawFormat) or the coded packets (rawFormat "data").
Bytes ffmpegBytes(const std::string& path, const std::string& rawFormat)
{
    const std::string codec = rawFormat == "data" ? " -c copy" : "";
    // The map option keeps streams other than audio out of the output, and the chosen raw format
    // has no header, so the result holds only sample or packet bytes.
    return commandOutput("ffmpeg -v error -i '" + path + "' -map 0:a" + codec + " -f " + rawFormat + " -");
}

WAVEFORMATEX header(const CRiffFile& f)
{
    WAVEFORMATEX wf;
    std::memcpy(&wf, f.Format.data(), sizeof wf);
    return wf;
}

// The mask follows the 18 bytes of WAVEFORMATEX and the 2-byte valid-bits field of the extensible
// layout, hence offset 20.
DWORD channelMask(const CRiffFile& f)
{
    DWORD mask;
    std::memcpy(&mask, f.Format.data() + 20, 4);
    return mask;
}

// Copies an open file's format and audio into a new file, in pieces of odd sizes.
void copyInto(CRiffFile& source, const std::string& path, SHORT broadcastMpeg = 0)
{
    // An ASSERT in here leaves only this function. The calling test goes on and then fails on its
    // own checks of the output file.
    const Bytes audio = readAll(source);
    CRiffFile out;
    out.BroadcastMpeg = broadcastMpeg;
    ASSERT_EQ(out.Open(path, nullptr, CRiffFile::ModeCreate, 0), 0);
    // Set between Open and WriteHeader: Open starts from a cleared format, and the header is
    // written from this field.
    out.Format = source.Format;
    ASSERT_TRUE(out.WriteHeader());
    for (std::size_t at = 0; at < audio.size();) {
        // 1001 is no multiple of the usual frame sizes, so pieces end inside a frame. With 4-byte
        // frames the first one holds 250 frames and one byte.
        const std::size_t piece = std::min<std::size_t>(audio.size() - at, 1001);
        ASSERT_EQ(out.Write(audio.data() + at, static_cast<LONG>(piece)), static_cast<LONG>(piece));
        at += piece;
    }
    EXPECT_EQ(out.Close(static_cast<DWORD>(source.TotalSamples), nullptr), 0);
}

class RiffInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running at all, so no test here needs its own
        // check for the tools.
        if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("sox")) GTEST_SKIP() << "ffmpeg and sox needed";
    }
    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. The
    // path is returned even when ffmpeg failed, and opening it then fails in the test.
    std::string sine(const std::string& name, const std::string& codecArgs, int rate = 44100, double seconds = 0.5)
    {
        const std::string path = dir.file(name);
        EXPECT_EQ(run("ffmpeg -v error -y -f lavfi -i \"sine=frequency=440:duration=" + std::to_string(seconds) +
                      ":sample_rate=" + std::to_string(rate) + "\" " + codecArgs + " '" + path + "'"),
                  0);
        return path;
    }
    TempDir dir;
};

// The fields after the command are what the reader must report for the file that the command
// makes, not settings passed to the tool.
struct PcmCase {
    const char* name;
    std::string command;  // %s: the output path
    WORD tag;
    WORD channels;
    DWORD rate;
    WORD bits;
    const char* raw;  // ffmpeg's name for the sample layout
};

std::string withPath(std::string command, const std::string& path)
{
    // The command must contain the placeholder: without it find gives npos and replace throws. The
    // path is quoted here, so the commands leave it bare.
    const auto at = command.find("%s");
    return command.replace(at, 2, "'" + path + "'");
}

// Ends right after "sample_rate=" so that each case can append its rate. It has to stay above the
// table, because both are initialised at run time in order of definition.
const std::string kFfSine = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.5:sample_rate=";

// ffmpeg writes the extensible tag 0xFFFE for more than 16 bits or more than two channels, while
// sox keeps tag 3 for float mono. The streamed case writes to a pipe, where ffmpeg cannot seek
// back to fill in the sizes, so the reader must take the length from the file itself.
const PcmCase kPcmCases[] = {
    {"8-bit unsigned mono", kFfSine + "22050 -c:a pcm_u8 -ac 1 %s", 1, 1, 22050, 8, "u8"},
    {"16-bit stereo", kFfSine + "44100 -c:a pcm_s16le -ac 2 %s", 1, 2, 44100, 16, "s16le"},
    {"24-bit stereo", kFfSine + "44100 -c:a pcm_s24le -ac 2 %s", 0xFFFE, 2, 44100, 24, "s24le"},
    {"32-bit mono", kFfSine + "48000 -c:a pcm_s32le %s", 0xFFFE, 1, 48000, 32, "s32le"},
    {"float stereo", kFfSine + "44100 -c:a pcm_f32le -ac 2 %s", 0xFFFE, 2, 44100, 32, "f32le"},
    {"extensible 5.1", kFfSine + "48000 -c:a pcm_s16le -ac 6 %s", 0xFFFE, 6, 48000, 16, "s16le"},
    {"mono 8 kHz", kFfSine + "8000 -c:a pcm_s16le -ac 1 %s", 1, 1, 8000, 16, "s16le"},
    {"RF64 with a ds64 chunk", kFfSine + "44100 -c:a pcm_s16le -ac 2 -rf64 always %s", 1, 2, 44100, 16, "s16le"},
    {"streamed, sizes unset", kFfSine + "44100 -c:a pcm_s16le -f wav pipe:1 > %s", 1, 1, 44100, 16, "s16le"},
    {"sox 24-bit stereo", "sox -R -n -r 48000 -b 24 -c 2 %s synth 0.5 sine 440", 0xFFFE, 2, 48000, 24, "s24le"},
    {"sox float mono", "sox -R -n -e floating-point -b 32 -r 44100 %s synth 0.3 sine 300", 3, 1, 44100, 32, "f32le"},
};

TEST_F(RiffInterop, PcmFilesFromOtherToolsReadBitForBit)
{
    for (const PcmCase& c : kPcmCases) {
        SCOPED_TRACE(c.name);
        // The same name serves all cases. Each command overwrites the file of the round before.
        const std::string path = dir.file("in.wav");
        ASSERT_EQ(run(withPath(c.command, path)), 0);
        CRiffFile riff;
        ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeRead, 0), 0);
        const WAVEFORMATEX wf = header(riff);
        EXPECT_EQ(wf.wFormatTag, c.tag);
        EXPECT_EQ(wf.nChannels, c.channels);
        EXPECT_EQ(wf.nSamplesPerSec, c.rate);
        EXPECT_EQ(wf.wBitsPerSample, c.bits);
        // A frame is channels times bytes per sample, for example 2 * 24 / 8 = 6 for 24-bit
        // stereo.
        EXPECT_EQ(wf.nBlockAlign, c.channels * c.bits / 8);
        // 0x3F sets the six lowest speaker bits, one for each of the 5.1 channels.
        if (c.channels == 6) {
            EXPECT_EQ(channelMask(riff), 0x3Fu);
        }

        const Bytes expected = ffmpegBytes(path, c.raw);
        EXPECT_EQ(riff.TotalSamples, expected.size() / wf.nBlockAlign);
        // The streamed file has no length in its header, so ffprobe's duration is no reference for
        // it. The count from the decoded bytes above still applies.
        if (std::string(c.name).find("streamed") == std::string::npos) {
            EXPECT_EQ(std::to_string(riff.TotalSamples), probe(path, "duration_ts"));
        }
        EXPECT_TRUE(readAll(riff) == expected) << "audio bytes differ";
    }
}

TEST_F(RiffInterop, WrittenPcmFilesHaveTheRightLengthForFfprobeAndSox)
{
    for (const PcmCase& c : kPcmCases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("in.wav");
        const std::string out = dir.file("out.wav");
        ASSERT_EQ(run(withPath(c.command, in)), 0);
        CRiffFile source;
        ASSERT_EQ(source.Open(in, nullptr, CRiffFile::ModeRead, 0), 0);
        const ULONGLONG frames = source.TotalSamples;
        copyInto(source, out);

        EXPECT_EQ(probe(out, "duration_ts"), std::to_string(frames));
        EXPECT_EQ(probe(out, "channels"), std::to_string(c.channels));
        EXPECT_EQ(probe(out, "sample_rate"), std::to_string(c.rate));
        EXPECT_EQ(trimmed("sox --i -s '" + out + "' 2>/dev/null"), std::to_string(frames));
        EXPECT_TRUE(ffmpegBytes(out, c.raw) == ffmpegBytes(in, c.raw)) << "decoded samples differ";
        // An odd amount of audio needs a pad byte, which makes the whole file even. Half a second
        // of 8-bit mono at 22050 Hz is 11025 bytes, for example.
        if (frames * c.channels * c.bits / 8 % 2) {
            EXPECT_EQ(readFile(out).size() % 2, 0u) << "pad byte";
        }
    }
}

// The RF64 form a file takes past 4 GiB, forced on small files by a lowered threshold.
TEST_F(RiffInterop, FilesClosedAsRf64ReadWithFfprobeAndSox)
{
    // The threshold is static and shared by all CRiffFile objects, so the destructor puts it back
    // even when an ASSERT leaves the test early. Otherwise later tests would write RF64 files as
    // well.
    struct ThresholdLowered {
        std::int64_t saved = CRiffFile::Rf64Threshold;
        ThresholdLowered() { CRiffFile::Rf64Threshold = 0; }
        ~ThresholdLowered() { CRiffFile::Rf64Threshold = saved; }
    } lowered;
    for (const PcmCase& c : kPcmCases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("in.wav");
        const std::string out = dir.file("out.wav");
        ASSERT_EQ(run(withPath(c.command, in)), 0);
        CRiffFile source;
        ASSERT_EQ(source.Open(in, nullptr, CRiffFile::ModeRead, 0), 0);
        const ULONGLONG frames = source.TotalSamples;
        copyInto(source, out);
        const Bytes written = readFile(out);
        ASSERT_GE(written.size(), 4u);
        EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "RF64");

        EXPECT_EQ(probe(out, "duration_ts"), std::to_string(frames));
        EXPECT_EQ(probe(out, "channels"), std::to_string(c.channels));
        EXPECT_EQ(trimmed("sox --i -s '" + out + "' 2>/dev/null"), std::to_string(frames));
        EXPECT_TRUE(ffmpegBytes(out, c.raw) == ffmpegBytes(in, c.raw)) << "decoded samples differ";
    }
}

struct CodedCase {
    const char* name;
    std::string args;
    int rate;
    WORD tag;
    bool exactCount;  // the fact count is the number of frames ffmpeg decodes
    bool blockCodec;  // EstimateAcmSizes knows its blocks
};

// The last row turns off both checks: its frame count is only required to be above 0, and the
// cut-file part is skipped.
const CodedCase kCodedCases[] = {
    {"IMA ADPCM stereo", "-c:a adpcm_ima_wav -ac 2", 44100, 0x11, true, true},
    {"MS ADPCM mono", "-c:a adpcm_ms", 22050, 0x2, true, true},
    {"A-law 8 kHz", "-c:a pcm_alaw", 8000, 0x6, true, true},
    {"mu-law stereo", "-c:a pcm_mulaw -ac 2", 8000, 0x7, true, true},
    {"GSM 6.10", "-c:a libgsm_ms", 8000, 0x31, true, true},
    {"MPEG layer 3", "-c:a libmp3lame -b:a 128k", 44100, 0x55, false, false},
};

TEST_F(RiffInterop, CompressedFilesGiveTheirCodedBytesAndFrameCount)
{
    for (const CodedCase& c : kCodedCases) {
        SCOPED_TRACE(c.name);
        const std::string path = sine("coded.wav", c.args, c.rate);
        CRiffFile riff;
        ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeRead, 0), 0);
        const WAVEFORMATEX wf = header(riff);
        EXPECT_EQ(wf.wFormatTag, c.tag);
        // The s16le output has 2 bytes per sample, so dividing by 2 and then by the channel count
        // gives frames.
        const ULONGLONG decoded = ffmpegBytes(path, "s16le").size() / 2 / wf.nChannels;
        if (c.exactCount) {
            EXPECT_EQ(riff.TotalSamples, decoded);
        }
        EXPECT_GT(riff.TotalSamples, 0u);
        EXPECT_TRUE(readAll(riff) == ffmpegBytes(path, "data")) << "coded bytes differ";

        // A file cut to the estimated bytes for 4000 frames decodes to the frames it promised.
        if (!c.blockCodec) continue;
        LONGLONG promised = 0;
        // The estimate is rounded up to whole blocks, so more frames can be promised than were
        // asked for. GSM 6.10 stores 320 frames in 65 bytes: 4000 frames take 13 blocks, which are
        // 845 bytes and 4160 frames.
        const LONGLONG bytes = EstimateAcmSizes(riff.Format, 4000, &promised);
        ASSERT_GT(bytes, 0);
        EXPECT_GE(promised, 4000);
        // readAll has left the position at the end of the data, so the head has to be read from
        // the start again.
        riff.Seek(0, CRiffFile::OriginData);
        Bytes head(static_cast<std::size_t>(bytes));
        ASSERT_EQ(riff.Read(head.data(), static_cast<LONG>(bytes)), bytes);
        const std::string cut = dir.file("cut.wav");
        CRiffFile out;
        ASSERT_EQ(out.Open(cut, nullptr, CRiffFile::ModeCreate, 0), 0);
        out.Format = riff.Format;
        ASSERT_TRUE(out.WriteHeader());
        ASSERT_EQ(out.Write(head.data(), static_cast<LONG>(bytes)), bytes);
        // The promised count goes into the new header, and the decoder has to arrive at exactly
        // that number from the cut data.
        out.Close(static_cast<DWORD>(promised), nullptr);
        const auto cutFrames = static_cast<LONGLONG>(ffmpegBytes(cut, "s16le").size() / 2 / wf.nChannels);
        EXPECT_EQ(cutFrames, promised);
    }
}

TEST_F(RiffInterop, CopiedCompressedFilesDecodeAsTheOriginal)
{
    for (const CodedCase& c : kCodedCases) {
        SCOPED_TRACE(c.name);
        const std::string in = sine("coded.wav", c.args, c.rate);
        const std::string out = dir.file("copy.wav");
        CRiffFile source;
        ASSERT_EQ(source.Open(in, nullptr, CRiffFile::ModeRead, 0), 0);
        // The broadcast flag is on for all the codecs, but only the MPEG file is checked for the
        // extra chunk.
        copyInto(source, out, 1);
        if (c.tag == 0x55) {
            const Bytes b = readFile(out);
            ASSERT_GT(b.size(), 92u);
            // The chunk starts behind the form header (12 bytes), the fmt chunk (8 + 30) and the
            // fact chunk (12), which makes 62. Its 22 bytes and the data header take the file to
            // 92, where the audio begins.
            EXPECT_EQ(std::string(b.begin() + 62, b.begin() + 66), "mext");
        }
        EXPECT_EQ(probe(out, "codec_name"), probe(in, "codec_name"));
        EXPECT_TRUE(ffmpegBytes(out, "s16le") == ffmpegBytes(in, "s16le")) << "decoded samples differ";
        if (c.tag != 0x55) {  // sox reads no MPEG in WAVE
            EXPECT_EQ(trimmed("sox --i -s '" + out + "' 2>/dev/null"), trimmed("sox --i -s '" + in + "' 2>/dev/null"));
        }
    }
}

}  // namespace
