// Creating, writing and closing through containers without a header of their own, the
// counters and times, the container starts and the drained encoder tail.
#include <cstring>

#include "core/CoreTestSupport.h"
#include "platform/File.h"

namespace orvi::test {
namespace {

class Writing : public ::testing::Test {
protected:
    // Declared before file, so the spy is set up before the object is created and removed after it
    // is released.
    SpyConverterScope converter;
    ComPtr<IAudioFile4> file = newAudioFile();
    TempDir dir;
    // Built from dir and so declared after it. A test may point it elsewhere before calling
    // create.
    std::string path = dir.file("out.bin");

    HRESULT create(LONG fileType, IMediaAudioFormat* format)
    {
        file->put_FileType(fileType);
        // With a null format nothing is put, and a format put by an earlier call on this object
        // stays in force.
        if (format) {
            EXPECT_EQ(file->put_audioFormat(format), S_OK);
        }
        Bstr name(path);
        return file->CreateVideoFile(name.get());
    }
    LONG status()
    {
        // -1 shows up in the comparison if the getter writes nothing.
        LONG s = -1;
        file->get_Status(&s);
        return s;
    }
    double currentTime()
    {
        double t = -1;
        file->get_audioCurrentTime(&t);
        return t;
    }
};

std::vector<BYTE> pcmBlock(LONG rate, LONG channels, LONG bits) { return blockOf(makeFormat(1, rate, channels, bits).get()); }

std::vector<BYTE> counting(std::size_t n)
{
    std::vector<BYTE> bytes(n);
    // 1, 8, 15 and so on, modulo 256. As 7 is odd, the values repeat only after 256 bytes, so a
    // shifted or dropped byte shows.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 1);
    return bytes;
}

TEST_F(Writing, WriteBeforeCreateDoesNothing)
{
    auto buffer = makeBuffer(pcmBlock(44100, 2, 16), counting(400));
    // Without a created file the write reports success but leaves no trace: the time stays 0 and
    // no file appears.
    EXPECT_EQ(file->WriteAudio(buffer.get()), S_OK);
    EXPECT_EQ(currentTime(), 0.0);
    EXPECT_FALSE(platform::fileExists(path));
}

TEST_F(Writing, CompressedPcmAdvancesByItsPayload)
{
    auto format = makeFormat(1, 44100, 2, 16);
    file->put_CompressedAudio(VARIANT_TRUE);
    ASSERT_EQ(create(FILETYPE_HEADERLESS, format.get()), S_OK);
    EXPECT_EQ(status(), 2);
    // 44100 frames of 4 bytes are 176400 bytes a second, so 17640 bytes last 100 ms.
    auto payload = counting(17640);
    ASSERT_EQ(file->WriteAudio(makeBuffer(pcmBlock(44100, 2, 16), payload).get()), S_OK);
    EXPECT_DOUBLE_EQ(currentTime(), 100.0);
    double duration = 0;
    file->get_audioDuration(&duration);
    EXPECT_DOUBLE_EQ(duration, 100.0);
    ASSERT_EQ(file->CloseFile(), S_OK);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(readFile(path), payload);
    // Starts as VARIANT_TRUE, which is -1, so the 0 below has to come from the getter.
    VARIANT_BOOL compressed = -1;
    file->get_CompressedAudio(&compressed);
    EXPECT_EQ(compressed, 0) << "CloseFile clears CompressedAudio";
}

TEST_F(Writing, HeaderOnlyBufferWritesNothing)
{
    file->put_CompressedAudio(VARIANT_TRUE);
    ASSERT_EQ(create(FILETYPE_HEADERLESS, makeFormat(1, 8000, 1, 16).get()), S_OK);
    // The buffer holds a format block and no samples: the write succeeds, the time stands still
    // and the file stays empty.
    ASSERT_EQ(file->WriteAudio(makeBuffer(pcmBlock(8000, 1, 16), {}).get()), S_OK);
    EXPECT_EQ(currentTime(), 0.0);
    file->CloseFile();
    EXPECT_TRUE(readFile(path).empty());
}

TEST_F(Writing, AmrStartsWithItsMagicByRate)
{
    struct Case {
        LONG rate;
        std::string start;
    };
    for (const Case& c : {Case{8000, "#!AMR\n"}, Case{16000, "#!AMR-WB\n"}, Case{11025, ""}}) {
        // Put again in each round, because CloseFile clears it and the next create would go
        // through the converter.
        file->put_CompressedAudio(VARIANT_TRUE);
        // The format is PCM in each case and only the rate differs, so the start depends on the
        // rate and not on the format tag.
        ASSERT_EQ(create(FILETYPE_AMR, makeFormat(1, c.rate, 1, 16).get()), S_OK);
        ASSERT_EQ(file->WriteAudio(makeBuffer(pcmBlock(c.rate, 1, 16), {0x3C, 0x01, 0x02}).get()), S_OK);
        file->CloseFile();
        auto bytes = readFile(path);
        std::string expected = c.start + "\x3C\x01\x02";
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected) << c.rate;
    }
}

TEST_F(Writing, OrvifStartsWithTheStreamFormat)
{
    file->put_CompressedAudio(VARIANT_TRUE);
    ASSERT_EQ(create(FILETYPE_ORVIF, makeFormat(1, 22050, 2, 16).get()), S_OK);
    auto block = pcmBlock(22050, 2, 16);
    ASSERT_EQ(file->WriteAudio(makeBuffer(block, counting(8)).get()), S_OK);
    file->CloseFile();
    auto bytes = readFile(path);
    // The file is the format block followed directly by the 8 payload bytes, with nothing between
    // or after.
    ASSERT_EQ(bytes.size(), block.size() + 8);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin()));
}

TEST_F(Writing, FileTypeWithoutWriterCreatesNothingAndRefusesPayload)
{
    file->put_CompressedAudio(VARIANT_TRUE);
    ASSERT_EQ(create(FILETYPE_NONE, makeFormat(1, 8000, 1, 16).get()), S_OK);
    // The create succeeds and the status says writing; the missing writer shows only at the first
    // payload. That error is the same code as for a path that cannot be created.
    EXPECT_EQ(status(), 2);
    EXPECT_EQ(file->WriteAudio(makeBuffer(pcmBlock(8000, 1, 16), counting(10)).get()),
              static_cast<HRESULT>(0x80040303u));
    file->CloseFile();
}

TEST_F(Writing, CreateFailures)
{
    // Must come first: the calls below put a format that stays on the object, and this case needs
    // one without.
    EXPECT_EQ(create(FILETYPE_HEADERLESS, nullptr), E_POINTER) << "no format put";
    // A create without CompressedAudio needs the converter, so its failed reset fails the create.
    converter.spy().resetResult = E_FAIL;
    EXPECT_EQ(create(FILETYPE_HEADERLESS, makeFormat(1, 8000, 1, 16).get()), static_cast<HRESULT>(0x80040304u));
    EXPECT_EQ(status(), 0);
    file->put_CompressedAudio(VARIANT_TRUE);
    EXPECT_EQ(create(FILETYPE_HEADERLESS, makeFormat(1, 8000, 1, 16).get()), S_OK)
        << "coded buffers do not need the converter";
    // Closing also clears CompressedAudio. The last create therefore uses the converter again,
    // which is why its result is set back to S_OK next.
    file->CloseFile();
    converter.spy().resetResult = S_OK;
    path = dir.file("missing-folder/out.raw");
    // The folder does not exist. The code differs from the converter failure above, so the two
    // causes stay apart.
    EXPECT_EQ(create(FILETYPE_HEADERLESS, makeFormat(1, 8000, 1, 16).get()), static_cast<HRESULT>(0x80040303u));
    EXPECT_EQ(status(), 0);
}

TEST_F(Writing, BuffersThatCannotBeWritten)
{
    // CompressedAudio is not set, so buffers go through the converter.
    ASSERT_EQ(create(FILETYPE_HEADERLESS, makeFormat(1, 8000, 1, 16).get()), S_OK);
    EXPECT_EQ(file->WriteAudio(nullptr), static_cast<HRESULT>(0x80040302u));
    // The spy gives no output: a converter without output is a memory error.
    EXPECT_EQ(file->WriteAudio(makeBuffer(pcmBlock(8000, 1, 16), counting(10)).get()),
              static_cast<HRESULT>(0x80040302u));
    // A valid COM object, but not a buffer: it gets the same code as null.
    auto notABuffer = makeFormat(1, 8000, 1, 16);
    EXPECT_EQ(file->WriteAudio(notABuffer.get()), static_cast<HRESULT>(0x80040302u));
}

TEST_F(Writing, ConvertedBuffersAndTheDrainedTailReachTheFile)
{
    converter.spy().passThrough = true;
    auto tail = counting(6);
    // Queued before the create; it stands for what an encoder still holds when the last buffer has
    // gone in.
    converter.spy().drainQueue.push_back(makeBuffer(pcmBlock(8000, 1, 16), tail));
    ASSERT_EQ(create(FILETYPE_HEADERLESS, makeFormat(1, 8000, 1, 16).get()), S_OK);
    auto body = counting(1600);
    ASSERT_EQ(file->WriteAudio(makeBuffer(pcmBlock(8000, 1, 16), body).get()), S_OK);
    // 1600 bytes at 16000 bytes a second. The 6 tail bytes are not counted yet, as they come out
    // at close.
    EXPECT_DOUBLE_EQ(currentTime(), 100.0);
    file->CloseFile();
    auto expected = body;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(readFile(path), expected);
    // The first drain returns the queued buffer, the second returns nothing and ends the loop.
    EXPECT_EQ(converter.spy().drains, 2) << "drained until the encoder has nothing left";
}

TEST_F(Writing, CompressedWritesAreNotDrained)
{
    // Something is waiting in the queue, so a count of 0 means the converter was not asked, not
    // that it was empty.
    converter.spy().drainQueue.push_back(makeBuffer(pcmBlock(8000, 1, 16), counting(6)));
    file->put_CompressedAudio(VARIANT_TRUE);
    ASSERT_EQ(create(FILETYPE_HEADERLESS, makeFormat(1, 8000, 1, 16).get()), S_OK);
    file->CloseFile();
    EXPECT_EQ(converter.spy().drains, 0);
}

TEST_F(Writing, Layer3StreamAsksTheConverterForItsVbrHeaderAtClose)
{
    file->put_CompressedAudio(VARIANT_TRUE);
    auto mp3 = makeFormat(0x55, 44100, 2, 0, CLSID_MediaMpeg3Format);
    ASSERT_EQ(create(FILETYPE_MPEG, mp3.get()), S_OK);
    file->CloseFile();
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(converter.spy().params.empty());
    auto& param = converter.spy().params.back();
    EXPECT_EQ(param.name, u"WriteMpeg3VbrHeader");
    // Checked before bstrVal is read: that union member is valid only for VT_BSTR.
    ASSERT_EQ(param.value.vt, VT_BSTR);
    // The parameter carries the path of the output file.
    EXPECT_EQ(toUtf8(param.value.bstrVal), path);
}

TEST_F(Writing, Layer3StreamWithTagsStartsWithAnId3v2Tag)
{
    file->put_CompressedAudio(VARIANT_TRUE);
    file->put_ExtraDataEnabled(VARIANT_TRUE);
    ComPtr<IExtraData> tags;
    ASSERT_EQ(CoCreateInstance(CLSID_ExtraData, nullptr, CLSCTX_ALL, IID_IExtraData, tags.putVoid()), S_OK);
    Bstr title(u"Opening Theme");
    tags->put_Title(title.get());
    file->put_ExtraData(tags.get());
    auto mp3 = makeFormat(0x55, 44100, 2, 0, CLSID_MediaMpeg3Format);
    ASSERT_EQ(create(FILETYPE_MPEG, mp3.get()), S_OK);
    std::vector<BYTE> frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    ASSERT_EQ(file->WriteAudio(makeBuffer(blockOf(mp3.get()), frame).get()), S_OK);
    file->CloseFile();
    auto bytes = readFile(path);
    // An ID3v2 header alone takes 10 bytes, so the tag must also have content.
    ASSERT_GT(bytes.size(), 10u + frame.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
    // Compared from the end of the file, which also shows that nothing follows the audio.
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.end() - static_cast<long>(frame.size())))
        << "the audio follows the tag";
}

TEST_F(Writing, AacStreamGetsATrailingId3v1TagOnlyWithTags)
{
    // Both rounds put a tag object with an artist; only ExtraDataEnabled differs. That switch
    // alone decides about the trailing tag.
    for (bool withTags : {false, true}) {
        file->put_CompressedAudio(VARIANT_TRUE);
        file->put_ExtraDataEnabled(withTags ? VARIANT_TRUE : VARIANT_FALSE);
        ComPtr<IExtraData> tags;
        ASSERT_EQ(CoCreateInstance(CLSID_ExtraData, nullptr, CLSCTX_ALL, IID_IExtraData, tags.putVoid()), S_OK);
        Bstr artist(u"Quartet");
        tags->put_Artist(artist.get());
        file->put_ExtraData(tags.get());
        auto aac = makeFormat(0xA106, 44100, 2, 16, CLSID_MediaAacFormat);
        ASSERT_EQ(create(FILETYPE_MPEG, aac.get()), S_OK);
        ASSERT_EQ(file->WriteAudio(makeBuffer(blockOf(aac.get()), counting(100)).get()), S_OK);
        file->CloseFile();
        auto bytes = readFile(path);
        // An ID3v1 tag is always 128 bytes: 100 + 128 = 228. It starts right after the audio, at
        // offset 100.
        ASSERT_EQ(bytes.size(), withTags ? 228u : 100u);
        if (withTags) {
            EXPECT_EQ(std::string(bytes.begin() + 100, bytes.begin() + 103), "TAG");
        }
    }
}

}  // namespace
}  // namespace orvi::test
