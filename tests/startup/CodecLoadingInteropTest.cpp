// Describing a file maps no codec or image library, and one that is no FLAC or Ogg file none of
// the FLAC, Ogg and Vorbis libraries either; the first decode loads the codec it needs.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"
#include "core/AudioFile4.h"
#include "support/TestSupport.h"

namespace orvi::test {
namespace {

using com::ComPtr;

// Libraries that only the converter's codec modules and the image codecs module use.
const std::vector<std::string> kCodecLibraries = {"libOrviCodec", "libavcodec",   "libavutil",      "libswresample",
                                                  "libmp3lame",   "libvorbisenc", "libopencore",    "libvo-amrwbenc",
                                                  "libOrviImageCodecs", "libturbojpeg", "libpng"};
// The handlers' FLAC and Ogg libraries and their module (libFLAC++, libvorbisfile included).
const std::vector<std::string> kXiphLibraries = {"libOrviXiph", "libFLAC", "libogg", "libvorbis"};

// The libraries of a memory map listing or loader trace whose names begin with one of these.
std::set<std::string> librariesIn(std::istream& maps, const std::vector<std::string>& libraries)
{
    std::set<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string name = line.substr(slash + 1);
        for (const std::string& library : libraries)
            if (name.rfind(library, 0) == 0) found.insert(name);
    }
    return found;
}

std::set<std::string> mappedLibraries(const std::vector<std::string>& libraries)
{
    std::ifstream maps("/proc/self/maps");
    return librariesIn(maps, libraries);
}

// Uses EXPECT rather than ASSERT because ASSERT can only return from a void function; after a
// failure the caller still gets the pointer.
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
    // A failed ASSERT leaves describe() only; the calling test goes on.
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

// "file=NAME" lines of the dynamic loader's trace that name one of the libraries.
std::set<std::string> librariesLoadedBy(const std::string& arguments, const std::vector<std::string>& libraries)
{
    TempDir dir;
    const std::string trace = dir.file("trace");
    run("LD_DEBUG=files LD_DEBUG_OUTPUT=" + trace + " " + ORVIAUDIO_PATH + " " + arguments + " >/dev/null 2>&1");
    std::string listing;
    run("cat " + trace + ".* 2>/dev/null | grep 'file=' | sed 's/.*file=\\([^ ]*\\).*/\\1/'", &listing);
    std::istringstream lines(listing);
    return librariesIn(lines, libraries);
}

std::set<std::string> codecLibrariesLoadedBy(const std::string& arguments)
{
    return librariesLoadedBy(arguments, kCodecLibraries);
}

std::set<std::string> xiphLibrariesLoadedBy(const std::string& arguments)
{
    return librariesLoadedBy(arguments, kXiphLibraries);
}

// Makes a one-second tone of each kind in dir with ffmpeg.
void makeTones(TempDir& dir, const std::vector<std::pair<std::string, std::string>>& kinds)
{
    for (const auto& [name, codec] : kinds)
        ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=44100 -ac 2 " + codec + " " + dir.file(name)), 0)
            << name;
}

const std::vector<std::pair<std::string, std::string>> kNoXiphKinds = {
    {"tone.wav", "-c:a pcm_s16le"}, {"tone.mp3", "-c:a libmp3lame -q:a 4"},
    {"tone.aac", "-c:a aac -f adts"}, {"tone.ac3", "-c:a ac3"}};
const std::vector<std::pair<std::string, std::string>> kXiphKinds = {{"tone.ogg", "-c:a libvorbis"},
                                                                     {"tone.flac", "-c:a flac"}};

TEST(CodecLoadingTest, DescribingFilesMapsNoCodecLibraryAndTheFirstDecodeLoadsOne)
{
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    TempDir dir;
    makeTones(dir, kNoXiphKinds);
    makeTones(dir, kXiphKinds);

    const auto describeAll = [&](const std::vector<std::pair<std::string, std::string>>& kinds) {
        for (const auto& [name, codec] : kinds) {
            auto file = openFile(dir.file(name));
            describe(file.get());
            file->CloseFile();
        }
    };
    describeAll(kNoXiphKinds);
    EXPECT_EQ(mappedLibraries(kCodecLibraries), std::set<std::string>{});
    EXPECT_EQ(mappedLibraries(kXiphLibraries), std::set<std::string>{});
    // FLAC and Ogg files load the module that reads them, and still no codec.
    describeAll(kXiphKinds);
    EXPECT_EQ(mappedLibraries(kCodecLibraries), std::set<std::string>{});
    const std::set<std::string> xiph = mappedLibraries(kXiphLibraries);
    for (const char* library : {"libOrviXiph", "libFLAC.so", "libogg", "libvorbisfile"})
        EXPECT_TRUE(std::any_of(xiph.begin(), xiph.end(), [&](const std::string& name) { return name.rfind(library, 0) == 0; }))
            << library;

    auto file = openFile(dir.file("tone.ogg"));
    ComPtr<IUnknown> audio;
    ASSERT_EQ(file->ReadAudioSamples(1024, audio.put()), S_OK);
    EXPECT_TRUE(audio);
    EXPECT_FALSE(mappedLibraries(kCodecLibraries).empty());
}

TEST(CodecLoadingTest, VersionAndInfoLoadNoCodecLibrary)
{
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    TempDir dir;
    const std::string mp3 = dir.file("tone.mp3");
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=44100 -c:a libmp3lame " + mp3), 0);
    const std::string flac = dir.file("tone.flac");
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=44100 -c:a flac " + flac), 0);
    for (const std::string& arguments : {std::string("--version"), "info " + mp3, "info --json " + mp3}) {
        EXPECT_EQ(codecLibrariesLoadedBy(arguments), std::set<std::string>{}) << arguments;
        EXPECT_EQ(xiphLibrariesLoadedBy(arguments), std::set<std::string>{}) << arguments;
    }
    EXPECT_EQ(codecLibrariesLoadedBy("info " + flac), std::set<std::string>{});
    // The trace sees what a FLAC file and a decode load.
    EXPECT_FALSE(xiphLibrariesLoadedBy("info " + flac).empty());
    EXPECT_FALSE(codecLibrariesLoadedBy("decode " + mp3 + " -o " + dir.file("out.wav")).empty());
}

// The program and its libraries as installed, in dir, less one module; the program's path.
std::string installedWithout(TempDir& dir, const std::string& module)
{
    const std::string built = std::string(ORVIAUDIO_PATH);
    const std::string builtLib = built.substr(0, built.rfind('/')) + "/../lib";
    EXPECT_EQ(run("mkdir -p " + dir.file("bin") + " " + dir.file("lib") + " && cp " + shellQuoted(built) + " " +
                  dir.file("bin") + " && cp -P " + shellQuoted(builtLib) + "/lib*.so* " + dir.file("lib") + " && rm " +
                  dir.file("lib") + "/" + module),
              0);
    return dir.file("bin") + "/orviaudio";
}

// Without its module, a FLAC or Ogg file is refused with the component's error for a missing
// part, and every other file is read as before.
TEST(CodecLoadingTest, AMissingModuleRefusesFlacAndOggFilesOnly)
{
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    TempDir dir;
    makeTones(dir, kXiphKinds);
    makeTones(dir, {{"tone.wav", "-c:a pcm_s16le"}});
    const std::string orviaudio = installedWithout(dir, "libOrviXiph.so") + " ";
    EXPECT_EQ(run(orviaudio + "info " + dir.file("tone.wav") + " >/dev/null 2>&1"), 0);
    for (const char* name : {"tone.flac", "tone.ogg"}) {
        std::string shown;
        // 1: the file's error (a crash gives -1).
        EXPECT_EQ(run(orviaudio + "info " + dir.file(name) + " 2>&1", &shown), 1) << name;
        EXPECT_NE(shown.find("Control not installed. (0x80040309)"), std::string::npos) << shown;
        EXPECT_EQ(run(orviaudio + "tags " + dir.file(name) + " --set title=x >/dev/null 2>&1"), 1) << name;
    }
}

// A decode whose codec module cannot be loaded fails, and leaves no output behind: it is never an
// empty file with success.
TEST(CodecLoadingTest, ADecodeWithoutItsCodecModuleFails)
{
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    TempDir dir;
    makeTones(dir, {{"tone.mp3", "-c:a libmp3lame"}});
    const std::string orviaudio = installedWithout(dir, "libOrviCodecLibav.so") + " ";
    EXPECT_EQ(run(orviaudio + "info " + dir.file("tone.mp3") + " >/dev/null 2>&1"), 0);
    std::string shown;
    EXPECT_EQ(run(orviaudio + "decode " + dir.file("tone.mp3") + " -o " + dir.file("out.wav") + " 2>&1", &shown), 1);
    EXPECT_NE(shown.find("ACM audio codec is not installed. (0x80040502)"), std::string::npos) << shown;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
}

}  // namespace
}  // namespace orvi::test
