// One object used from several threads at once, as hosts do: every entry point takes the
// object's lock, so a tag exchange never meets a tag set that another thread's CloseFile or
// OpenFile is replacing. The ThreadSanitizer build runs these.
#include <atomic>
#include <thread>

#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

ComPtr<IExtraData> tagsTitled(const char16_t* title)
{
    ComPtr<IExtraData> data;
    EXPECT_EQ(CoCreateInstance(CLSID_ExtraData, nullptr, CLSCTX_ALL, IID_IExtraData, data.putVoid()), S_OK);
    data->put_Title(Bstr(title).get());
    data->put_Copyright(Bstr(u"(c) someone").get());
    Bstr name(u"MOOD"), value(u"calm");
    data->SetTag(0, name.get(), value.get());
    return data;
}

// Type, format and tags are put before CreateVideoFile. The audio is 1600 bytes of 16-bit mono,
// 800 frames or 100 ms, which keeps the repeated opens short.
void writeTaggedWave(const std::string& path)
{
    auto file = newAudioFile();
    ASSERT_EQ(file->put_FileType(FILETYPE_RIFF), S_OK);
    auto format = makeFormat(1, 8000, 1, 16);
    ASSERT_EQ(file->put_audioFormat(format.get()), S_OK);
    file->put_ExtraDataEnabled(VARIANT_TRUE);
    ASSERT_EQ(file->put_ExtraData(tagsTitled(u"In the file").get()), S_OK);
    ASSERT_EQ(file->CreateVideoFile(Bstr(path).get()), S_OK);
    ASSERT_EQ(file->WriteAudio(makeBuffer(blockOf(format.get()), std::vector<BYTE>(1600, 0x10)).get()), S_OK);
    ASSERT_EQ(file->CloseFile(), S_OK);
}

TEST(SharedBetweenThreads, TagsAreExchangedWhileAnotherThreadOpensAndClosesTheFile)
{
    TempDir dir;
    const std::string path = dir.file("tagged.wav");
    writeTaggedWave(path);
    auto shared = newAudioFile();
    shared->put_ExtraDataEnabled(VARIANT_TRUE);
    const ComPtr<IExtraData> ours = tagsTitled(u"From the host");

    std::atomic<bool> done{false};
    std::thread opener([&] {
        const Bstr name(path);
        for (int i = 0; i < 150; ++i) {
            EXPECT_EQ(shared->OpenFile(name.get()), S_OK);
            shared->CloseFile();
        }
        done = true;
    });
    int exchanges = 0;
    // Runs as long as the other thread does, and for at least 50 rounds should that thread finish
    // early.
    while (!done || exchanges < 50) {
        ASSERT_EQ(shared->put_ExtraData(ours.get()), S_OK);
        ComPtr<IUnknown> out;
        ASSERT_EQ(shared->get_ExtraData(out.put()), S_OK);
        auto back = out.as<IExtraData>(IID_IExtraData);
        ASSERT_TRUE(back);
        Bstr title;
        back->get_Title(title.out());
        const std::string text = title.utf8();
        // Which set is current depends on timing, so three titles are valid: none, the file's or
        // the host's. Any other text would mean a tag set was read while it was being replaced.
        EXPECT_TRUE(text.empty() || text == "In the file" || text == "From the host") << text;
        // Repeated in each round so that this setter, too, runs against the opens and closes of
        // the other thread.
        shared->put_ExtraDataEnabled(VARIANT_TRUE);
        ++exchanges;
    }
    opener.join();
}

// A host's tag object filled by one thread while another reads and clears it: a read sees a
// whole tag or none, never one that is being replaced.
TEST(SharedBetweenThreads, ExtraDataIsFilledWhileAnotherThreadReadsAndClearsIt)
{
    ComPtr<IExtraData> shared;
    ASSERT_EQ(CoCreateInstance(CLSID_ExtraData, nullptr, CLSCTX_ALL, IID_IExtraData, shared.putVoid()), S_OK);
    const Bstr name(u"MOOD"), value(u"calm"), title(u"A title that is long enough to live on the heap");

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            LONG count = 0;
            shared->get_TagsCount(&count);
            shared->SetTag(count, name.get(), value.get());
            shared->put_Title(title.get());
            shared->put_Year(1999);
            shared->SetMarker(0, 1.0, 2.0, name.get(), value.get());
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads < 200) {
        Bstr got, gotName, gotValue;
        shared->get_Title(got.out());
        EXPECT_TRUE(got.utf8().empty() || got.utf8() == title.utf8());
        if (shared->GetTag(0, gotName.out(), gotValue.out()) == S_OK) {
            EXPECT_EQ(gotName.utf8(), "MOOD");
            EXPECT_EQ(gotValue.utf8(), "calm");
        }
        LONG year = 0;
        shared->get_Year(&year);
        EXPECT_TRUE(year == 0 || year == 1999) << year;
        if (++reads % 16 == 0) shared->Clear();
    }
    writer.join();
}

}  // namespace
}  // namespace orvi::test
