// Writing a file through the audio file object while the disk fills up or the process is killed:
// every failure reaches the caller, a file reported written is whole, and an existing file that
// was being written over is left as it was until the new one is finished.
#include <gtest/gtest.h>

#include <optional>

#include <orvi/Guids.h>

#include "mediacore/ConverterTesting.h"
#include "platform/File.h"
#include "support/FaultInjection.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

struct Case {
    const char* name;
    FileWrite write;
};

ComPtr<IExtraData> someTags()
{
    ComPtr<IExtraData> data;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ExtraData, nullptr, CLSCTX_ALL, IID_IExtraData, data.putVoid()));
    data->put_Title(Bstr("A title").get());
    data->put_Artist(Bstr("An artist").get());
    data->put_TrackNumber(3);
    return data;
}

// The first failure of writing the file with its tags as a host does: create, write until a
// write fails, close. S_OK when every step succeeded.
HRESULT writeTagged(const FileWrite& c, const std::string& path, const std::vector<int16_t>& pcm)
{
    auto file = newAudioFile();
    file->put_FileType(c.fileType);
    auto format = formatOf(c.target, *c.formatClass);
    file->put_audioFormat(format.get());
    file->put_ExtraDataEnabled(VARIANT_TRUE);
    file->put_ExtraData(someTags().get());
    HRESULT hr = file->CreateVideoFile(Bstr(path).get());
    if (FAILED(hr)) return hr;
    const std::vector<BYTE> bytes = bytesOf16(pcm);
    const std::size_t piece = 4410 * 2 * static_cast<std::size_t>(c.channels);
    for (std::size_t at = 0; at < bytes.size() && SUCCEEDED(hr); at += piece) {
        std::vector<BYTE> part(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + piece)));
        hr = file->WriteAudio(bufferOf(pcmBlock(static_cast<WORD>(c.channels), c.rate, 16), part).get());
    }
    const HRESULT closed = file->CloseFile();
    return FAILED(hr) ? hr : closed;
}

class FileWriteFaults : public testing::TestWithParam<Case> {
protected:
    const FileWrite& c = GetParam().write;
    const std::vector<int16_t> pcm = sweep16(c.rate, c.channels, static_cast<std::size_t>(c.rate) + 77);
    const std::vector<BYTE> old = std::vector<BYTE>(3000, 0x5A);

    // The size of the file written without a fault; encoders here give the same bytes each time.
    std::size_t wholeSize(const TempDir& dir)
    {
        const std::string path = dir.file(std::string("whole-") + c.file);
        EXPECT_EQ(S_OK, writeTagged(c, path, pcm));
        const std::size_t size = readFile(path).size();
        orvi::platform::deleteFile(path);
        return size;
    }
};

TEST_P(FileWriteFaults, AFullDiskIsReportedAndAnExistingFileStaysAsItWas)
{
    TempDir dir;
    const std::size_t whole = wholeSize(dir);
    ASSERT_GT(whole, 0u);
    const std::string path = dir.file(c.file);
    for (bool existing : {false, true}) {
        for (std::uint64_t limit : limitsBelow(whole, 8)) {
            SCOPED_TRACE(testing::Message() << (existing ? "over an existing file" : "new file") << ", room " << limit);
            orvi::platform::deleteFile(path);
            if (existing) writeFile(path, old);
            HRESULT hr;
            {
                FileSizeLimit full(limit);
                hr = writeTagged(c, path, pcm);
            }
            EXPECT_TRUE(FAILED(hr)) << "a file cut short at " << limit << " of " << whole << " bytes was reported written";
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{c.file});
            if (existing) {
                EXPECT_TRUE(readFile(path) == old) << "the existing file was changed";
            }
        }
    }
    ASSERT_EQ(S_OK, writeTagged(c, path, pcm));
    EXPECT_EQ(readFile(path).size(), whole) << "written over an existing file";
    EXPECT_EQ(readThroughFile(path, c.channels).empty(), false);
}

TEST_P(FileWriteFaults, AKillWhileWritingOverAFileLeavesItAsItWas)
{
    TempDir dir;
    const std::size_t whole = wholeSize(dir);
    const std::string path = dir.file(c.file);
    for (std::uint64_t at : {std::uint64_t{0}, whole / 3, whole - 1}) {
        SCOPED_TRACE(at);
        writeFile(path, old);
        EXPECT_TRUE(runKilledAtByte(at, [&] { writeTagged(c, path, pcm); }));
        EXPECT_TRUE(readFile(path) == old);
    }
}

const Case kCases[] = {
    {"WavePcm", {1, "a.wav", pcmBlock(2, 44100, 16), &CLSID_MediaAudioFormat, 44100, 2}},
    {"WaveMpeg3", {1, "a.wav", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), &CLSID_MediaMpeg3Format, 44100, 2}},
    {"AiffPcm", {2, "a.aif", pcmBlock(2, 44100, 16), &CLSID_MediaAudioFormat, 44100, 2}},
    {"Mpeg3", {3, "a.mp3", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), &CLSID_MediaMpeg3Format, 44100, 2}},
    {"Aac", {3, "a.aac", codedBlock(WAVE_FORMAT_AAC, 2, 44100), &CLSID_MediaAacFormat, 44100, 2}},
    {"OggVorbis", {4, "a.ogg", codedBlock(WAVE_FORMAT_OGG_VORBIS, 2, 44100), &CLSID_MediaOggVorbisFormat, 44100, 2}},
    {"Ac3", {5, "a.ac3", codedBlock(WAVE_FORMAT_AC3, 2, 48000), &CLSID_MediaAudioFormat, 48000, 2}},
    {"AmrNarrow", {7, "a.amr", codedBlock(WAVE_FORMAT_AMR, 1, 8000), &CLSID_MediaAudioFormat, 8000, 1}},
    {"Flac", {8, "a.flac", codedBlock(WAVE_FORMAT_FLAC, 2, 44100, 16), &CLSID_MediaAudioFormat, 44100, 2}},
};

INSTANTIATE_TEST_SUITE_P(Containers, FileWriteFaults, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Copying a coded stream (CompressedAudio on both sides) must give a whole file or an error.
// A FLAC file's frames cannot be handed out as stored, so reading them is refused rather than
// ending at once, which made an empty copy.
TEST(CodedStreamCopy, ReadingAFlacFileAsStoredIsRefused)
{
    TempDir dir;
    const FileWrite flac{8, "a.flac", codedBlock(WAVE_FORMAT_FLAC, 2, 44100, 16), &CLSID_MediaAudioFormat, 44100, 2};
    const std::string path = dir.file(flac.file);
    ASSERT_EQ(S_OK, writeTagged(flac, path, sweep16(44100, 2, 20000)));
    auto file = newAudioFile();
    ASSERT_EQ(S_OK, file->put_CompressedAudio(VARIANT_TRUE));
    ASSERT_EQ(S_OK, file->OpenFile(Bstr(path).get()));
    ComPtr<IUnknown> out;
    EXPECT_TRUE(FAILED(file->ReadAudioSamples(4096, out.put())));
    EXPECT_FALSE(out);
}

// The first failure of copying `from` to `to` as stored, S_OK when every step succeeded.
HRESULT copyAsStored(const std::string& from, const std::string& to, LONG fileType)
{
    auto reader = newAudioFile();
    reader->put_CompressedAudio(VARIANT_TRUE);
    HRESULT hr = reader->OpenFile(Bstr(from).get());
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> format;
    reader->get_audioFormat(format.put());
    auto writer = newAudioFile();
    writer->put_CompressedAudio(VARIANT_TRUE);
    writer->put_FileType(fileType);
    if (FAILED(hr = writer->put_audioFormat(format.get())) || FAILED(hr = writer->CreateVideoFile(Bstr(to).get())))
        return hr;
    for (;;) {
        ComPtr<IUnknown> buffer;
        if (FAILED(hr = reader->ReadAudioSamples(4096, buffer.put())) || !buffer) break;
        if (FAILED(hr = writer->WriteAudio(buffer.get()))) break;
    }
    const HRESULT closed = writer->CloseFile();
    return FAILED(hr) ? hr : closed;
}

TEST(CodedStreamCopy, ACopyAsStoredDecodesLikeTheOriginalOrIsRefused)
{
    for (const Case& c : kCases) {
        if (c.write.fileType == 1 || c.write.fileType == 2) continue;  // PCM containers copy as PCM
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string original = dir.file(std::string("original-") + c.write.file);
        ASSERT_EQ(S_OK, writeTagged(c.write, original, sweep16(c.write.rate, c.write.channels, 30000)));
        const std::string copy = dir.file(c.write.file);
        if (FAILED(copyAsStored(original, copy, c.write.fileType))) continue;
        EXPECT_EQ(readThroughFile(copy, c.write.channels).size(), readThroughFile(original, c.write.channels).size());
    }
}

}  // namespace
