// The same PCM encoded twice gives the same bytes: nothing of an earlier encoding, and no
// stray memory, reaches the coded stream.
#include <gtest/gtest.h>

#include "mediacore/ConverterTesting.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

// REFCLSID is a reference in C++, so each entry refers to its CLSID constant instead of holding a
// copy of it.
struct Target {
    const char* name;
    std::vector<BYTE> block;
    REFCLSID formatClass;
};

// GoogleTest finds this overload by argument lookup and prints the name in failures instead of a
// dump of the struct's bytes.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

// Each call makes a converter and a format object of its own, so two results can differ only
// through state or memory outside the arguments. EXPECT is used because ASSERT cannot return from
// a function with a result; the Reset message carries the converter's own error text.
std::vector<BYTE> encodeOnce(const Target& target, const std::vector<BYTE>& pcm)
{
    auto converter = newConverter();
    auto format = formatOf(target.block, target.formatClass);
    EXPECT_EQ(S_OK, converter->SetInputFormat(format.get()));
    EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE)) << lastError(converter.get());
    // The input is declared 44100 Hz stereo for every target, so the GSM and AMR entries also go
    // through remixing and resampling. 17640 bytes are 4410 frames of 4 bytes, or 100 ms.
    return pump(converter.get(), pcmBlock(2, 44100, 16), pcm, 17640, true).payload;
}

class ConverterDeterminism : public testing::TestWithParam<Target> {};

TEST_P(ConverterDeterminism, SamePcmGivesTheSameBytes)
{
    // The extra 77 frames keep the length off a codec frame boundary: 88277 frames are 76 MP3
    // frames of 1152 and 725 left over, so the padding of the last frame is compared too.
    const std::vector<BYTE> pcm = bytesOf16(sweep16(44100, 2, 44100 * 2 + 77));
    const std::vector<BYTE> first = encodeOnce(GetParam(), pcm);
    // Two empty results would compare equal, so an encoder that yields nothing has to fail here
    // first.
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == encodeOnce(GetParam(), pcm));
}

// Ogg Vorbis streams take a random serial number, so they are left out.
const Target kTargets[] = {
    {"Mpeg3", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), CLSID_MediaMpeg3Format},
    {"Mpeg2", codedBlock(WAVE_FORMAT_MPEG, 2, 44100, 0), CLSID_MediaAudioFormat},
    {"Aac", codedBlock(WAVE_FORMAT_AAC, 2, 44100), CLSID_MediaAacFormat},
    {"Ac3", codedBlock(WAVE_FORMAT_AC3, 2, 44100), CLSID_MediaAudioFormat},
    {"Flac", codedBlock(WAVE_FORMAT_FLAC, 2, 44100), CLSID_MediaAudioFormat},
    {"ImaAdpcm", codedBlock(WAVE_FORMAT_IMA_ADPCM, 2, 44100, 4), CLSID_MediaAudioFormat},
    {"MsAdpcm", codedBlock(WAVE_FORMAT_ADPCM, 2, 44100, 4), CLSID_MediaAudioFormat},
    {"Gsm610", codedBlock(WAVE_FORMAT_GSM610, 1, 8000, 0), CLSID_MediaAudioFormat},
    {"AmrNarrow", codedBlock(WAVE_FORMAT_AMR, 1, 8000), CLSID_MediaAudioFormat},
    {"AmrWide", codedBlock(WAVE_FORMAT_AMR, 1, 16000), CLSID_MediaAudioFormat},
    {"Dts", codedBlock(WAVE_FORMAT_DTS, 2, 48000), CLSID_MediaAudioFormat},
    {"AifcIma4", codedBlock(WAVE_FORMAT_AIFC_IMA4, 2, 44100), CLSID_MediaAudioFormat},
};

INSTANTIATE_TEST_SUITE_P(Encoders, ConverterDeterminism, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// The MP3 output format that the audio file object offers, at 44100 Hz stereo 128 kbit/s.
ComPtr<IMediaAudioFormat> offeredMp3Format(IAudioFile4* file)
{
    LONG count = 0;
    file->get_availableAudioFormatsCount(&count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> unknown;
        file->get_availableAudioFormat(i, unknown.put());
        auto format = unknown.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
        LONG tag = 0;
        // The tag starts at 0 for each entry, so a failed getter cannot match on the value of the
        // entry before it.
        if (format && format->get_FormatTag(&tag) == S_OK && tag == WAVE_FORMAT_MPEGLAYER3) {
            format->put_SampleRate(44100);
            format->put_Channels(2);
            format->put_Bitrate(128000);
            return format;
        }
    }
    // No MP3 entry, or a count left at 0, ends in an empty pointer, which writeMp3 reports.
    return {};
}

std::vector<std::uint8_t> writeMp3(const std::string& path, const std::vector<BYTE>& pcm)
{
    auto file = newAudioFile();
    EXPECT_EQ(S_OK, file->put_FileType(FILETYPE_MPEG));
    auto format = offeredMp3Format(file.get());
    EXPECT_TRUE(format);
    if (!format) return {};
    EXPECT_EQ(S_OK, file->put_audioFormat(format.get()));
    EXPECT_EQ(S_OK, file->CreateVideoFile(Bstr(path).get()));
    // Pieces of 100 ms; three seconds make 529200 bytes, or 30 pieces, and the min keeps a shorter
    // last piece within the data.
    for (std::size_t at = 0; at < pcm.size(); at += 4410 * 4) {
        std::vector<BYTE> part(pcm.begin() + at, pcm.begin() + std::min(pcm.size(), at + 4410 * 4));
        EXPECT_EQ(S_OK, file->WriteAudio(bufferOf(pcmBlock(2, 44100, 16), part).get()));
    }
    EXPECT_EQ(S_OK, file->CloseFile());
    return readFile(path);
}

// Header frame included: the LAME tag written over the placeholder at close is the same too.
TEST(ConverterDeterminismThroughFile, SamePcmWrittenTwiceGivesTheSameMp3File)
{
    TempDir dir;
    const std::vector<BYTE> pcm = bytesOf16(sweep16(44100, 2, 44100 * 3));
    const auto first = writeMp3(dir.file("a.mp3"), pcm);
    // Three seconds at 128 kbit/s are about 48000 bytes, so this floor rules out two equal but
    // nearly empty files.
    ASSERT_GT(first.size(), 40000u);
    EXPECT_TRUE(first == writeMp3(dir.file("b.mp3"), pcm));
}

}  // namespace
