// The object serving AIFF and QCP files through their handlers: detection by content,
// reading, and copying a coded stream with CompressedAudio.
#include <cmath>
#include <filesystem>

#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

// A fixture copied under a name whose extension says nothing.
std::string copyAs(const TempDir& dir, const std::string& fixtureName, const std::string& name)
{
    std::string path = dir.file(name);
    // Throws if the fixture is missing or the target already exists, so a test cannot go on with a
    // stale copy.
    std::filesystem::copy_file(fixture(fixtureName), path);
    return path;
}

ComPtr<IAudioFile4> openPath(const std::string& path, bool compressed = false)
{
    auto file = newAudioFile();
    // Put before OpenFile, so the file is opened with the wish for coded data already set.
    if (compressed) file->put_CompressedAudio(VARIANT_TRUE);
    Bstr name(path);
    // An EXPECT, because the function has to return the object even when opening failed.
    EXPECT_EQ(file->OpenFile(name.get()), S_OK) << path;
    return file;
}

LONG fileTypeOf(IAudioFile4* file)
{
    LONG type = 0;
    file->get_FileType(&type);
    return type;
}

TEST(ContainerBranches, AiffIsFoundByContentAndRead)
{
    TempDir dir;
    // The .dat name gives no hint, so the type found below has to come from the file's bytes.
    auto file = openPath(copyAs(dir, "aiff/pcm16_stereo_tags.aiff", "song.dat"));
    EXPECT_EQ(fileTypeOf(file.get()), FILETYPE_AIFF);
    ComPtr<IUnknown> format;
    file->get_audioFormat(format.put());
    EXPECT_EQ(formatLong(format.get(), &IMediaAudioFormat::get_Channels), 2);
    double duration = 0;
    file->get_audioDuration(&duration);
    const LONG rate = formatLong(format.get(), &IMediaAudioFormat::get_SampleRate);
    auto pcm = readToEnd(file.get(), 1000);
    // Four bytes a frame: two channels of 16 bits. One second at 44100 Hz would be 176400 bytes.
    EXPECT_EQ(pcm.size(), static_cast<std::size_t>(std::llround(duration * rate / 1000.0)) * 4);
}

TEST(ContainerBranches, QcpIsFoundByContentAndCopiedPacketForPacket)
{
    TempDir dir;
    // Opened for coded reading, so the buffers below carry QCELP packets and not PCM.
    auto source = openPath(copyAs(dir, "qcelp/variable.qcp", "speech.bin"), true);
    ASSERT_EQ(fileTypeOf(source.get()), FILETYPE_QCELP);
    ComPtr<IUnknown> format;
    source->get_audioFormat(format.put());
    EXPECT_EQ(formatLong(format.get(), &IMediaAudioFormat::get_FormatTag), WAVE_FORMAT_QCELP);

    std::string copy = dir.file("copy.qcp");
    auto writer = newAudioFile();
    writer->put_FileType(FILETYPE_QCELP);
    // The writer gets the reader's own format object, so the copy is described exactly as the
    // source was.
    ASSERT_EQ(writer->put_audioFormat(format.get()), S_OK);
    writer->put_CompressedAudio(VARIANT_TRUE);
    Bstr name(copy);
    ASSERT_EQ(writer->CreateVideoFile(name.get()), S_OK);
    std::vector<BYTE> packets;
    // A null buffer marks the end of the stream. The guard keeps a source that never ends from
    // hanging the test.
    for (int guard = 0; guard < 10000; ++guard) {
        ComPtr<IUnknown> out;
        source->ReadAudioSamples(1600, out.put());
        if (!out) break;
        auto payload = payloadOf(out.get());
        packets.insert(packets.end(), payload.begin(), payload.end());
        // The buffer goes to the writer just as it was read, while its payload is kept for the
        // comparison with the copy.
        ASSERT_EQ(writer->WriteAudio(out.get()), S_OK);
    }
    ASSERT_FALSE(packets.empty());
    // Closed before the copy is opened again by its path.
    writer->CloseFile();

    auto reread = openPath(copy, true);
    EXPECT_EQ(fileTypeOf(reread.get()), FILETYPE_QCELP);
    EXPECT_EQ(readToEnd(reread.get(), 1600), packets);
}

}  // namespace
}  // namespace orvi::test

namespace orvi::test {
namespace {

// A Musepack SV7 stream: the "MP+" header (frame count, 44100 Hz) and frame bytes behind it.
std::vector<BYTE> musepackStream(std::uint32_t frames, std::size_t frameBytes)
{
    // The header comes to 32 bytes: four for the identifier, four for the frame count and 24
    // zeros.
    std::vector<BYTE> bytes = {'M', 'P', '+', 0x17};
    // Little-endian: 2000 is 0x7D0 and is stored as D0 07 00 00.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<BYTE>(frames >> shift));
    bytes.insert(bytes.end(), 24, 0);
    // 37 is odd, so the pattern runs through all 256 byte values before it repeats, starting 11,
    // 48, 85. Lost or shifted bytes would show in a comparison.
    for (std::size_t i = 0; i < frames * frameBytes; ++i) bytes.push_back(static_cast<BYTE>(i * 37 + 11));
    return bytes;
}

TEST(ContainerBranches, MusepackIsDescribedAndCopiedWithItsHeaderCompleted)
{
    TempDir dir;
    // The 300 zero bytes in front mean the header has to be searched for and cannot be expected at
    // offset 0.
    std::vector<BYTE> file(300, 0);  // what comes before the header is not audio
    const std::vector<BYTE> stream = musepackStream(2000, 417);
    file.insert(file.end(), stream.begin(), stream.end());
    const std::string path = dir.file("song.mpc");
    writeFile(path, file);

    auto source = openPath(path, true);
    // The file type is the MPEG one; only the format tag checked below tells Musepack apart.
    ASSERT_EQ(fileTypeOf(source.get()), FILETYPE_MPEG);
    VARIANT_BOOL seekable = VARIANT_TRUE;
    source->get_SeekEnabled(&seekable);
    EXPECT_EQ(seekable, VARIANT_FALSE);
    double duration = 0;
    source->get_audioDuration(&duration);
    // 2000 frames of 1152 samples at 44100 Hz last about 52244.9 ms.
    EXPECT_NEAR(duration, 2000 * 1152 * 1000.0 / 44100, 0.01);
    ComPtr<IUnknown> format;
    source->get_audioFormat(format.put());
    EXPECT_EQ(formatLong(format.get(), &IMediaAudioFormat::get_FormatTag), WAVE_FORMAT_MUSEPACK);

    const std::string copy = dir.file("copy.mpc");
    auto writer = newAudioFile();
    writer->put_FileType(FILETYPE_MPEG);
    ASSERT_EQ(writer->put_audioFormat(format.get()), S_OK);
    writer->put_CompressedAudio(VARIANT_TRUE);
    Bstr name(copy);
    ASSERT_EQ(writer->CreateVideoFile(name.get()), S_OK);
    std::vector<BYTE> copied;
    for (int guard = 0; guard < 10000; ++guard) {
        ComPtr<IUnknown> out;
        source->ReadAudioSamples(1152, out.put());
        if (!out) break;
        auto payload = payloadOf(out.get());
        copied.insert(copied.end(), payload.begin(), payload.end());
        ASSERT_EQ(writer->WriteAudio(out.get()), S_OK);
    }
    writer->CloseFile();
    // 32 + 2000 * 417 = 834032 bytes, without the 300 in front of the header.
    EXPECT_EQ(copied.size(), stream.size()) << "the stream from its header on";

    const std::vector<BYTE> written = readFile(copy);
    ASSERT_EQ(written.size(), stream.size());
    // Identifier, frame count and frame bytes are compared separately; header bytes 8 to 31 take
    // no part.
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 4, stream.begin()));
    // The top byte is widened to unsigned first, since shifting it by 24 as an int could reach the
    // sign bit.
    const std::uint32_t frames = written[4] | written[5] << 8 | written[6] << 16 | std::uint32_t(written[7]) << 24;
    EXPECT_EQ(frames, 2000u) << "the header keeps the stream's frame count";
    EXPECT_TRUE(std::equal(written.begin() + 32, written.end(), stream.begin() + 32)) << "the frames are copied as they are";
}

}  // namespace
}  // namespace orvi::test
