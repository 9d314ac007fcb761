// PCM WAVE files from other tools open with their format and length and read the samples
// those tools decode; files the object writes are read back by them with the right length.
#include <cmath>
#include <cstring>

#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

// Each row of a table names a command that makes one WAVE file and the properties the object must
// report for it. The parameterized tests run that command in a fresh directory, open the file
// through the object and compare the bytes it hands out with ffmpeg's raw decoding of the same
// file. They do so from the start, after a seek, and after a copy through the writing path.
// ffprobe and sox supply the frame counts, so the expected lengths do not come from the object
// under test.
struct Made {
    const char* name;
    const char* command;  // makes $F
    LONG formatTag;
    LONG sampleRate;
    LONG channels;
    LONG bitsPerSample;   // of the stream
    // Sizes and seek offsets are worked out from this width, not the stored one. The sox float row
    // stores 32 bits and reads as 16, so a stereo frame of it counts as 4 bytes.
    LONG decodedBits;     // of what reading hands out
    // Has to agree with decodedBits, or the two decodings differ in length before a sample is
    // compared.
    const char* rawFormat;  // ffmpeg's raw sample format of the decoded layout
};

// googletest finds this by argument lookup and prints the row's name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

// The names also become test names and file names, so they have to be unique and made of letters,
// digits and underscores.
const Made kFiles[] = {
    {"u8_mono_11k", "ffmpeg -v error -f lavfi -i sine=f=300:d=1.3:r=11025 -c:a pcm_u8 $F", 1, 11025, 1, 8, 8, "u8"},
    {"s16_stereo_44k", "ffmpeg -v error -f lavfi -i sine=f=440:d=2:r=44100 -ac 2 -c:a pcm_s16le $F", 1, 44100, 2, 16, 16,
     "s16le"},
    {"s24_stereo_48k", "ffmpeg -v error -f lavfi -i sine=f=1000:d=1:r=48000 -ac 2 -c:a pcm_s24le $F", 0xFFFE, 48000, 2, 24, 24,
     "s24le"},
    {"s32_stereo_96k", "ffmpeg -v error -f lavfi -i sine=f=523:d=0.5:r=96000 -ac 2 -c:a pcm_s32le $F", 0xFFFE, 96000, 2, 32, 32,
     "s32le"},
    // ffmpeg stores float in the extensible layout, which keeps its width: it reads as 32-bit PCM.
    {"f32_ext_44k", "ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=44100 -ac 2 -c:a pcm_f32le $F", 0xFFFE, 44100, 2, 32, 32,
     "s32le"},
    {"f32_sox_44k", "sox -R -n -r 44100 -c 2 -e floating-point -b 32 $F synth 1 sine 440 sine 660 gain -2", 3, 44100, 2, 32, 16,
     "s16le"},
    {"s16_51_48k",
     "ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=48000 -af 'pan=5.1|c0=c0|c1=0.8*c0|c2=0.6*c0|c3=0.1*c0|c4=0.4*c0|c5=0.2*c0' "
     "-c:a pcm_s16le $F",
     0xFFFE, 48000, 6, 16, 16, "s16le"},
    {"s16_mono_8k_sox", "sox -R -n -r 8000 -c 1 -b 16 $F synth 1.5 sine 440 gain -3", 1, 8000, 1, 16, 16, "s16le"},
    {"s24_stereo_sox", "sox -R -n -r 44100 -c 2 -b 24 $F synth 0.7 sine 440 sine 880", 0xFFFE, 44100, 2, 24, 24, "s24le"},
};

// Sample frames of a file's first stream as ffprobe counts them.
LONG probedFrames(const std::string& path)
{
    std::string out;
    // duration_ts counts in the stream's time base, which for PCM WAVE is one sample frame: two
    // seconds at 44100 Hz print 88200.
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " + shellQuoted(path), &out), 0);
    return static_cast<LONG>(std::stol(out));
}

ComPtr<IAudioFile4> openFile(const std::string& path)
{
    auto file = newAudioFile();
    Bstr name(path);
    // A failed open is recorded but the object is still returned, so the caller's later checks run
    // against an object with no file.
    EXPECT_EQ(file->OpenFile(name.get()), S_OK) << path;
    return file;
}

std::vector<BYTE> toolDecoding(const std::string& path, const char* rawFormat)
{
    std::string out;
    // With -f set to a raw format ffmpeg writes bare samples without a header, converted to that
    // layout where the file stores another one.
    int rc = run("ffmpeg -v error -i " + shellQuoted(path) + " -f " + rawFormat + " -", &out);
    EXPECT_EQ(rc, 0);
    // The string serves as a byte container: copying by iterators keeps zero bytes, which a C
    // string would stop at.
    return std::vector<BYTE>(out.begin(), out.end());
}

class WaveInterop : public ::testing::TestWithParam<Made> {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (!haveTool("ffmpeg") || !haveTool("sox")) GTEST_SKIP() << "ffmpeg and sox are needed";
    }
    TempDir dir;
};

TEST_P(WaveInterop, OpensWithItsFormatAndReadsTheToolsSamples)
{
    const Made& m = GetParam();
    std::string path = dir.file(std::string(m.name) + ".wav");
    ASSERT_EQ(run(withPath(m.command, path)), 0) << m.command;
    const LONG frames = probedFrames(path);
    auto file = openFile(path);
    ASSERT_TRUE(file);
    LONG fileType = 0;
    file->get_FileType(&fileType);
    EXPECT_EQ(fileType, 1);
    ComPtr<IUnknown> format;
    file->get_audioFormat(format.put());
    EXPECT_EQ(formatLong(format.get(), &IMediaAudioFormat::get_FormatTag), m.formatTag);
    EXPECT_EQ(formatLong(format.get(), &IMediaAudioFormat::get_SampleRate), m.sampleRate);
    EXPECT_EQ(formatLong(format.get(), &IMediaAudioFormat::get_Channels), m.channels);
    double duration = 0;
    file->get_audioDuration(&duration);
    // The duration is in milliseconds: 2000 ms at 44100 Hz give 88200 frames. Rounding takes up
    // the small error of the floating-point division.
    EXPECT_EQ(std::llround(duration * m.sampleRate / 1000.0), frames);

    auto ours = readToEnd(file.get(), 4000);
    auto theirs = toolDecoding(path, m.rawFormat);
    ASSERT_EQ(ours.size(), theirs.size());
    // Checks the size against ffprobe's count too: one second of the six channel row is 48000 * 6
    // * 2 = 576000 bytes.
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(frames) * m.channels * (m.decodedBits / 8));
    // The sizes were asserted equal before this, so a failure here means different sample values,
    // not a missing tail.
    EXPECT_TRUE(ours == theirs) << "samples differ from the tool's decoding";
}

TEST_P(WaveInterop, SeekThenReadMatchesTheToolsSamplesFromThere)
{
    const Made& m = GetParam();
    std::string path = dir.file(std::string(m.name) + ".wav");
    ASSERT_EQ(run(withPath(m.command, path)), 0);
    auto file = openFile(path);
    ASSERT_EQ(file->Seek(250), S_OK);
    double now = 0;
    file->get_audioCurrentTime(&now);
    // 250 ms need not fall on a frame: at 11025 Hz it is frame 2756.25. The position may therefore
    // be off by up to the length of one frame.
    EXPECT_NEAR(now, 250, 1000.0 / m.sampleRate);
    auto ours = readToEnd(file.get(), 3000);
    auto theirs = toolDecoding(path, m.rawFormat);
    const std::size_t frameBytes = static_cast<std::size_t>(m.channels) * (m.decodedBits / 8);
    // The offset comes from the position the object reports, not from the 250 asked for, so this
    // also proves that the report matches the data. At 44100 Hz in 16-bit stereo it is frame
    // 11025, byte 44100.
    const auto skip = static_cast<std::size_t>(std::llround(now * m.sampleRate / 1000.0)) * frameBytes;
    // This also guards the comparison below, which reads as many bytes from theirs as ours holds.
    ASSERT_EQ(ours.size() + skip, theirs.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin() + static_cast<long>(skip)));
}

// The generator puts the row's name into the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Tools, WaveInterop, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes the file's decoded samples into a new WAVE through the writing path.
void copyAsWave(IAudioFile4* reader, const std::string& out, LONG rate, LONG channels, LONG bits)
{
    auto writer = newAudioFile();
    writer->put_FileType(FILETYPE_RIFF);
    // Plain PCM is used up to two channels and 16 bits; beyond either limit the extensible layout
    // is asked for. 24-bit stereo takes it for its width, the six channel row for its channels.
    auto format = makeFormat(channels > 2 || bits > 16 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM, rate, channels, bits);
    ASSERT_EQ(writer->put_audioFormat(format.get()), S_OK);
    Bstr name(out);
    ASSERT_EQ(writer->CreateVideoFile(name.get()), S_OK);
    for (;;) {
        ComPtr<IUnknown> buffer;
        reader->ReadAudioSamples(5000, buffer.put());
        // The end of the stream shows as a missing buffer; the result code of the read is not
        // looked at.
        if (!buffer) break;
        ASSERT_EQ(writer->WriteAudio(buffer.get()), S_OK);
    }
    // Closing finishes the sizes in the header, so it has to come before the tools read the copy.
    ASSERT_EQ(writer->CloseFile(), S_OK);
}

TEST_P(WaveInterop, WrittenCopyPassesTheToolsWithTheSameSamples)
{
    const Made& m = GetParam();
    std::string path = dir.file(std::string(m.name) + ".wav");
    std::string copy = dir.file(std::string(m.name) + "-copy.wav");
    ASSERT_EQ(run(withPath(m.command, path)), 0);
    const LONG frames = probedFrames(path);
    auto file = openFile(path);
    // The copy takes the decoded width, so the sox float file becomes a 16-bit PCM file.
    copyAsWave(file.get(), copy, m.sampleRate, m.channels, m.decodedBits);

    std::string samples;
    ASSERT_EQ(run("sox --i -s " + shellQuoted(copy), &samples), 0);
    // sox counts samples per channel here, which is the same as frames.
    EXPECT_EQ(std::stol(samples), frames);
    std::string probed;
    ASSERT_EQ(run("ffprobe -v error -show_entries stream=duration_ts,channels,sample_rate -of csv=p=0 " +
                      shellQuoted(copy),
                  &probed),
              0);
    // ffprobe prints the fields in its own order, not the order asked for: rate, channels, length,
    // as in 44100,2,88200.
    EXPECT_EQ(probed, std::to_string(m.sampleRate) + "," + std::to_string(m.channels) + "," + std::to_string(frames) +
                          "\n");
    // Both files go through the same decoder into the same layout, so differences between their
    // headers do not matter.
    EXPECT_TRUE(toolDecoding(copy, m.rawFormat) == toolDecoding(path, m.rawFormat));
}

}  // namespace
}  // namespace orvi::test
