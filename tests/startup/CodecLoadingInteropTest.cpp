// Describing a file maps no codec or image library; the first decode loads the one it needs.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"
#include "core/AudioFile4.h"
#include "support/TestSupport.h"

namespace orvi::test {
namespace {

using com::ComPtr;

// Libraries that only the converter's codec modules and the image codecs module use (the
// handlers read FLAC and Ogg Vorbis headers with libFLAC and libvorbisfile themselves).
constexpr const char* kCodecLibraries[] = {"libOrviCodec", "libavcodec",   "libavutil",      "libswresample",
                                           "libmp3lame",   "libvorbisenc", "libopencore",    "libvo-amrwbenc",
                                           "libOrviImageCodecs", "libturbojpeg", "libpng"};

// The codec libraries in a memory map listing.
std::set<std::string> codecLibrariesIn(std::istream& maps)
{
    std::set<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string name = line.substr(slash + 1);
        for (const char* codec : kCodecLibraries)
            if (name.rfind(codec, 0) == 0) found.insert(name);
    }
    return found;
}

std::set<std::string> mappedCodecLibraries()
{
    std::ifstream maps("/proc/self/maps");
    return codecLibrariesIn(maps);
}

ComPtr<IAudioFile4> openFile(const std::string& path)
{
    ComPtr<IAudioFile4> file;
    EXPECT_EQ(core::CreateAudioFile4Instance(nullptr, IID_IAudioFile4, file.putVoid()), S_OK);
    EXPECT_EQ(file->put_ExtraDataEnabled(VARIANT_TRUE), S_OK);
    Bstr name(path);
    EXPECT_EQ(file->OpenFile(name.get()), S_OK) << path;
    return file;
}

// What `info` asks of an open file: the format object's fields, the length and the tags.
void describe(IAudioFile4* file)
{
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(file->get_audioFormat(unknown.put()), S_OK);
    auto format = unknown.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
    ASSERT_TRUE(format);
    LONG rate = 0, channels = 0, bits = 0, mask = 0;
    format->get_SampleRate(&rate);
    format->get_Channels(&channels);
    format->get_BitsPerSample(&bits);
    format->get_ChannelMask(&mask);
    EXPECT_GT(rate, 0);
    EXPECT_GT(channels, 0);
    double ms = 0;
    file->get_audioDuration(&ms);
    EXPECT_GT(ms, 0);
    ComPtr<IUnknown> tags;
    file->get_ExtraData(tags.put());
}

// "file=NAME" lines of the dynamic loader's trace that name a codec library.
std::set<std::string> codecLibrariesLoadedBy(const std::string& arguments)
{
    TempDir dir;
    const std::string trace = dir.file("trace");
    run("LD_DEBUG=files LD_DEBUG_OUTPUT=" + trace + " " + ORVIAUDIO_PATH + " " + arguments + " >/dev/null 2>&1");
    std::string listing;
    run("cat " + trace + ".* 2>/dev/null | grep 'file=' | sed 's/.*file=\\([^ ]*\\).*/\\1/'", &listing);
    std::istringstream lines(listing);
    return codecLibrariesIn(lines);
}

TEST(CodecLoadingTest, DescribingFilesMapsNoCodecLibraryAndTheFirstDecodeLoadsOne)
{
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    TempDir dir;
    const std::pair<const char*, const char*> kinds[] = {
        {"tone.wav", "-c:a pcm_s16le"}, {"tone.mp3", "-c:a libmp3lame -q:a 4"}, {"tone.ogg", "-c:a libvorbis"},
        {"tone.flac", "-c:a flac"},     {"tone.aac", "-c:a aac -f adts"},      {"tone.ac3", "-c:a ac3"},
    };
    for (const auto& [name, codec] : kinds)
        ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=44100 -ac 2 " + std::string(codec) + " " +
                      dir.file(name)),
                  0)
            << name;

    for (const auto& [name, codec] : kinds) {
        auto file = openFile(dir.file(name));
        describe(file.get());
        file->CloseFile();
    }
    EXPECT_EQ(mappedCodecLibraries(), std::set<std::string>{});

    auto file = openFile(dir.file("tone.ogg"));
    ComPtr<IUnknown> audio;
    ASSERT_EQ(file->ReadAudioSamples(1024, audio.put()), S_OK);
    EXPECT_TRUE(audio);
    EXPECT_FALSE(mappedCodecLibraries().empty());
}

TEST(CodecLoadingTest, VersionAndInfoLoadNoCodecLibrary)
{
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    TempDir dir;
    const std::string mp3 = dir.file("tone.mp3");
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=44100 -c:a libmp3lame " + mp3), 0);
    EXPECT_EQ(codecLibrariesLoadedBy("--version"), std::set<std::string>{});
    EXPECT_EQ(codecLibrariesLoadedBy("info " + mp3), std::set<std::string>{});
    EXPECT_EQ(codecLibrariesLoadedBy("info --json " + mp3), std::set<std::string>{});
    // The trace sees a decode's codec libraries.
    EXPECT_FALSE(codecLibrariesLoadedBy("decode " + mp3 + " -o " + dir.file("out.wav")).empty());
}

}  // namespace
}  // namespace orvi::test
