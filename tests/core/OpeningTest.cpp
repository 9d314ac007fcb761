// OpenFile and detection: extensions, refusals with their error info, headerless layouts.
#include "core/CoreTestSupport.h"
#include "core/Detection.h"

namespace orvi::test {
namespace {

TEST(Detection, ExtensionTable)
{
    struct Case {
        const char* path;
        int code;
    };
    const Case cases[] = {
        {"a.mp3", 2},    {"A.MP3", 2},       {"x.mp2", 3},      {"x.mp1", 3},     {"x.mpeg", 3},   {"x.mpc", 12},
        {"x.mp+", 12},   {"x.aac", 31},      {"x.ogg", 4},      {"x.ac3", 14},    {"x.dts", 15},   {"x.vox", 5},
        {"x.g721", 6},   {"x.g723", 7},      {"x.g726", 8},     {"x.G7231", 9},   {"x.g729", 10},  {"x.spx", 11},
        {"x.amr", 32},   {"x.awb", 32},      {"x.pcm", 22},     {"x.raw", 22},    {"x.dat", 22},   {"x.gsm", 41},
        {"x.adpcm", 22}, {"x.orvif", 35},    {"x.lpcm", 40},    {"x.wav", 0},     {"noext", 0},    {"dir.mp3/file", 0},
        {"x.", 0},       {"/a/b.c/d.Mp2", 3}, {"x.mp3.txt", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::DetectionCodeForExtension(core::LowerExtension(c.path)), c.code) << c.path;
}

class Opening : public ::testing::Test {
protected:
    // Members are built in order of declaration and destroyed in reverse, so the spy is in place
    // before the audio file object is created and outlives it. Keep it first.
    SpyConverterScope converter;
    ComPtr<IAudioFile4> file = newAudioFile();
    TempDir dir;

    HRESULT open(const std::string& path)
    {
        Bstr name(path);
        // Clears the error info left on this thread, so what takeErrorInfo returns afterwards
        // comes from this OpenFile and not from an earlier failure.
        SetErrorInfo(0, nullptr);
        return file->OpenFile(name.get());
    }
    LONG status()
    {
        // Starts at a value the tests do not expect, so a getter that leaves its output alone
        // cannot pass for state 0 or 1.
        LONG s = -1;
        file->get_Status(&s);
        return s;
    }
    ComPtr<IUnknown> format()
    {
        ComPtr<IUnknown> f;
        file->get_audioFormat(f.put());
        return f;
    }
};

// Neither name has an extension with a detection code, and the filler bytes give content detection
// nothing to recognise. Both passes use the same object, so the second one also shows that a
// refused open does not stop the next attempt. The status must be back at 0 after each refusal.
TEST_F(Opening, UnknownContentAndExtensionIsAFormatError)
{
    for (const char* name : {"mystery.xyz", "noextension"}) {
        std::string path = dir.file(name);
        writeFile(path, std::vector<std::uint8_t>(100, 0x55));
        EXPECT_EQ(open(path), static_cast<HRESULT>(0x80040304u)) << name;
        auto info = takeErrorInfo();
        EXPECT_EQ(info.description, "File format error.");
        EXPECT_EQ(info.source, "OrviAudioFile4.AudioFile4.1");
        EXPECT_EQ(info.guid, IID_IAudioFile4);
        EXPECT_EQ(status(), 0);
    }
}

// The second name matters because .pcm needs no header to be accepted. The absent file must still
// be reported as an access error and not be given the assumed layout.
TEST_F(Opening, MissingFileIsAnAccessError)
{
    EXPECT_EQ(open(dir.file("absent.mp3")), static_cast<HRESULT>(0x80040303u));
    EXPECT_EQ(takeErrorInfo().description, "File access error.");
    EXPECT_EQ(open(dir.file("absent.pcm")), static_cast<HRESULT>(0x80040303u));
}

// The .mp3 name supplies a detection code, but zero bytes hold no frame sync, so no sample rate
// can be found. That gives a different error from the one for unknown content with an unknown
// extension, and the object must again end in status 0.
TEST_F(Opening, StreamWithoutSampleRateIsUnsupported)
{
    std::string path = dir.file("junk.mp3");
    writeFile(path, std::vector<std::uint8_t>(4000, 0x00));
    EXPECT_EQ(open(path), static_cast<HRESULT>(0x80040306u));
    EXPECT_EQ(takeErrorInfo().description, "Audio format unsupported.");
    EXPECT_EQ(status(), 0);
}

TEST_F(Opening, HeaderlessPcmGetsTheAssumedLayout)
{
    std::string path = dir.file("voice.pcm");
    writeFile(path, std::vector<std::uint8_t>(32000, 0));
    ASSERT_EQ(open(path), S_OK);
    EXPECT_EQ(status(), 1);
    LONG fileType = 0, track = -1;
    file->get_FileType(&fileType);
    file->get_audioTrackNumber(&track);
    EXPECT_EQ(fileType, 6);
    EXPECT_EQ(track, 0);
    auto f = format();
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_FormatTag), 1);
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_SampleRate), 8000);
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_Channels), 1);
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_BitsPerSample), 16);
    double duration = 0;
    file->get_audioDuration(&duration);
    // 32000 bytes of 16-bit mono are 16000 frames, two seconds at 8000 Hz.
    EXPECT_DOUBLE_EQ(duration, 2000.0);
    // The spy holds what the converter was told. Checking its last entry shows that the assumed
    // layout went beyond the format object handed to the host.
    EXPECT_EQ(converter.spy().outputFormats.back().rate, 8000);
    EXPECT_EQ(converter.spy().outputFormats.back().bits, 16);
    EXPECT_EQ(converter.spy().resets.back(), CONVERTER_RESET_DECODE);
}

// The upper-case extension must be recognised too. Unlike the .pcm case, the tag reported is 0x17
// and not 1, while rate, channels and bits are the same assumed values.
TEST_F(Opening, VoxTakesItsFormatTag)
{
    std::string path = dir.file("call.VOX");
    writeFile(path, std::vector<std::uint8_t>(4000, 0x11));
    ASSERT_EQ(open(path), S_OK);
    auto f = format();
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_FormatTag), 0x17);
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_SampleRate), 8000);
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_Channels), 1);
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_BitsPerSample), 16);
}

TEST_F(Opening, HostGivesTheRealLayoutOfAHeaderlessFile)
{
    std::string path = dir.file("music.raw");
    // Five seconds of 22050 frames with 4 bytes each, 441000 bytes in all. Under the assumed 8000
    // Hz mono layout of 2-byte frames they would last 27562.5 ms, so the 5000 ms below can only
    // come from a duration worked out again after put_audioFormat.
    writeFile(path, std::vector<std::uint8_t>(22050 * 4 * 5, 0));
    ASSERT_EQ(open(path), S_OK);
    ASSERT_EQ(file->put_audioFormat(makeFormat(1, 22050, 2, 16).get()), S_OK);
    double duration = 0;
    file->get_audioDuration(&duration);
    EXPECT_DOUBLE_EQ(duration, 5000.0);
    auto f = format();
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_SampleRate), 22050);
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_Channels), 2);
    EXPECT_EQ(converter.spy().outputFormats.back().rate, 22050);
}

TEST_F(Opening, AudioFormatIsACopyAndOnlyWhileAFileIsOpen)
{
    EXPECT_FALSE(format()) << "closed: no format";
    std::string path = dir.file("voice.pcm");
    writeFile(path, std::vector<std::uint8_t>(3200, 0));
    ASSERT_EQ(open(path), S_OK);
    auto first = format();
    auto second = format();
    ASSERT_TRUE(first);
    EXPECT_NE(first.get(), second.get());
    // Changes one of the handed out objects. The format fetched next must still say 8000, which
    // shows that a host cannot alter the open file through a format it was given.
    first.as<IMediaAudioFormat>(IID_IMediaAudioFormat)->put_SampleRate(11025);
    EXPECT_EQ(formatLong(format().get(), &IMediaAudioFormat::get_SampleRate), 8000);
    file->CloseFile();
    EXPECT_FALSE(format());
}

// A buffer object is a valid COM object but no audio format, so it gets the format error. A null
// pointer is accepted and returns S_OK. No file is open in either case.
TEST_F(Opening, PuttingSomethingElseThanAFormatFails)
{
    auto buffer = makeBuffer(blockOf(makeFormat(1, 8000, 1, 16).get()), {});
    EXPECT_EQ(file->put_audioFormat(buffer.get()), static_cast<HRESULT>(0x80040304u));
    EXPECT_EQ(file->put_audioFormat(nullptr), S_OK);
}

// Code 1 offers seven formats, code 2 four and code 6 none. Opening the .pcm file turns the type
// into 6, yet the count stays at 7, so OpenFile does not rebuild the list. A put_FileType(2) while
// the file is open must alter neither the type nor the count.
TEST_F(Opening, FileTypePutWhileReadingChangesNothing)
{
    file->put_FileType(1);
    std::string path = dir.file("voice.pcm");
    writeFile(path, std::vector<std::uint8_t>(3200, 0));
    ASSERT_EQ(open(path), S_OK);
    LONG count = 0;
    file->get_availableAudioFormatsCount(&count);
    EXPECT_EQ(count, 7);
    file->put_FileType(2);
    LONG fileType = 0;
    file->get_FileType(&fileType);
    EXPECT_EQ(fileType, 6);
    file->get_availableAudioFormatsCount(&count);
    EXPECT_EQ(count, 7) << "the list keeps the entries of the earlier code";
}

// A layer 3 stream: 128 kbit/s, 44100 Hz, joint stereo frames of 417 bytes.
std::vector<std::uint8_t> mp3Frames(int count)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        // The length follows from the layer 3 rule of 144 * bit rate / sample rate: 144 * 128000 /
        // 44100 is 417.96, cut to 417 because these frames have no padding byte. Each header must
        // sit exactly one frame length after the last, or a parser loses the next sync. The zeros
        // after the four header bytes are enough to describe the stream.
        std::vector<std::uint8_t> frame(417, 0);
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        frame[2] = 0x90;
        frame[3] = 0x64;
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

TEST_F(Opening, Layer3StreamIsDescribedWithItsFormatClass)
{
    std::string path = dir.file("song.mp3");
    writeFile(path, mp3Frames(60));
    ASSERT_EQ(open(path), S_OK);
    auto f = format();
    ASSERT_TRUE(f);
    // The general format interface and the layer 3 interface must both be reachable from the same
    // object, as the checks below read the tag through the general one.
    EXPECT_TRUE(f.as<IMediaMpeg3Format>(IID_IMediaMpeg3Format));
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_FormatTag), 0x55);
    EXPECT_EQ(formatLong(f.get(), &IMediaAudioFormat::get_BitsPerSample), 16);
    const auto& out = converter.spy().outputFormats.back();
    EXPECT_EQ(out.rate, 44100);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.bits, 16);
    EXPECT_EQ(out.mask, 0x3);
    LONG fileType = 0;
    file->get_FileType(&fileType);
    EXPECT_EQ(fileType, 3);
}

}  // namespace
}  // namespace orvi::test

namespace orvi::test {
namespace {

// The mask given by the host is kept when it has as many bits as there are channels, and is
// replaced by a default for that count otherwise. With 4 channels, 0x107 has four bits and stays,
// while 0x7 has three and becomes 0x33. Mono is the exception: even the fitting mask 1 turns into
// 0x3.
TEST_F(Opening, SpeakerMaskFitsTheChannelCount)
{
    std::string path = dir.file("voice.pcm");
    writeFile(path, std::vector<std::uint8_t>(3200, 0));
    ASSERT_EQ(open(path), S_OK);
    EXPECT_EQ(converter.spy().outputFormats.back().mask, 0x3) << "mono is described as a pair";
    struct Case {
        LONG channels, mask, expected;
    };
    // The cases run one after another on the same open file, so each put_audioFormat must reach
    // the converter again and no mask may linger from the case before.
    for (const Case& c : {Case{1, 0, 0x3}, Case{1, 1, 0x3}, Case{2, 0x4, 0x3}, Case{2, 0x3, 0x3}, Case{6, 0x3F, 0x3F},
                          Case{6, 0, 0x3F}, Case{4, 0x107, 0x107}, Case{4, 0x7, 0x33}, Case{8, 0, 0x63F}, Case{3, 0x7, 0x7}}) {
        auto host = makeFormat(WAVE_FORMAT_EXTENSIBLE, 48000, c.channels, 16);
        ASSERT_TRUE(host);
        host->put_ChannelMask(c.mask);
        ASSERT_EQ(file->put_audioFormat(host.get()), S_OK);
        EXPECT_EQ(converter.spy().outputFormats.back().mask, c.expected) << c.channels << " channels, mask " << c.mask;
        // The channel count is passed on unchanged even where the mask is not. Mono goes out as 1
        // channel with a mask of two bits.
        EXPECT_EQ(converter.spy().outputFormats.back().channels, c.channels);
    }
}

}  // namespace
}  // namespace orvi::test
