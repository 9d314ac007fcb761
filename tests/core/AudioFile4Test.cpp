// The audio file object's creation, defaults, plain properties and the operations that do
// not apply to audio.
#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

// Exercises the object without opening a media file: its defaults, how each plain property
// normalises or keeps what is put, and what the video and data members answer. Later tests cover
// the interfaces it exposes, its failure without a converter, aggregation in an outer object and
// creation by ProgID. Most checks preset the out-variable to a value that differs from the
// expected one, so that a getter returning S_OK without storing anything is noticed.
TEST(AudioFile4, NewObjectAnswersItsDefaults)
{
    auto file = newAudioFile();
    ASSERT_TRUE(file);
    LONG status = -5, fileType = -5, trackNumber = 0, seekMode = -5, tracks = 0, videoTracks = -5;
    VARIANT_BOOL seekEnabled = 0, compressed = -5, extraData = -5;
    double time = -1, duration = -1;
    EXPECT_EQ(file->get_Status(&status), S_OK);
    EXPECT_EQ(file->get_FileType(&fileType), S_OK);
    EXPECT_EQ(file->get_audioTrackNumber(&trackNumber), S_OK);
    EXPECT_EQ(file->get_SeekEnabled(&seekEnabled), S_OK);
    EXPECT_EQ(file->get_CompressedAudio(&compressed), S_OK);
    EXPECT_EQ(file->get_ExtraDataEnabled(&extraData), S_OK);
    EXPECT_EQ(file->get_SeekMode(&seekMode), S_OK);
    EXPECT_EQ(file->get_audioTracksCount(&tracks), S_OK);
    EXPECT_EQ(file->get_videoTracksCount(&videoTracks), S_OK);
    EXPECT_EQ(file->get_audioCurrentTime(&time), S_OK);
    EXPECT_EQ(file->get_audioDuration(&duration), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fileType, 0);
    EXPECT_EQ(trackNumber, -1);
    EXPECT_EQ(seekEnabled, VARIANT_TRUE);
    EXPECT_EQ(compressed, 0);
    EXPECT_EQ(extraData, VARIANT_FALSE);
    EXPECT_EQ(seekMode, 0);
    EXPECT_EQ(tracks, 1);
    EXPECT_EQ(videoTracks, 0);
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(duration, 0.0);
}

TEST(AudioFile4, SeekModeKeepsOneAndTwoOnly)
{
    auto file = newAudioFile();
    // Puts 3 right after 1, which shows that an unknown mode resets the property to 0 and does not
    // keep the previous value. The call still returns S_OK.
    for (auto [put, expected] : {std::pair<LONG, LONG>{2, 2}, {1, 1}, {3, 0}, {-1, 0}, {0, 0}}) {
        EXPECT_EQ(file->put_SeekMode(put), S_OK);
        LONG mode = -9;
        file->get_SeekMode(&mode);
        EXPECT_EQ(mode, expected) << "put " << put;
    }
}

TEST(AudioFile4, CompressedAudioReadsBackAsZeroOrOne)
{
    auto file = newAudioFile();
    // True reads back as 1 and not as VARIANT_TRUE, which is -1, so callers have to test for
    // nonzero.
    for (auto [put, expected] : {std::pair<VARIANT_BOOL, VARIANT_BOOL>{-1, 1}, {0, 0}, {7, 1}}) {
        file->put_CompressedAudio(put);
        VARIANT_BOOL value = -9;
        file->get_CompressedAudio(&value);
        EXPECT_EQ(value, expected) << "put " << put;
    }
}

TEST(AudioFile4, ExtraDataEnabledStoresTheValueUnchanged)
{
    auto file = newAudioFile();
    // Unlike CompressedAudio, the value is not normalised: 5 comes back as 5.
    file->put_ExtraDataEnabled(5);
    VARIANT_BOOL value = 0;
    file->get_ExtraDataEnabled(&value);
    EXPECT_EQ(value, 5);
}

TEST(AudioFile4, FileTypePutWhileClosedStoresAnyCode)
{
    auto file = newAudioFile();
    // Negative codes are taken as well, so a successful put says nothing about whether the type is
    // supported.
    for (LONG code : {4, 12, -3, 1}) {
        EXPECT_EQ(file->put_FileType(code), S_OK);
        LONG value = 0;
        file->get_FileType(&value);
        EXPECT_EQ(value, code);
    }
}

TEST(AudioFile4, OperationsThatDoNotApplyToAudio)
{
    auto file = newAudioFile();
    // A made-up address that is only compared. It stays a raw pointer because a ComPtr would call
    // Release on it.
    auto* sentinel = reinterpret_cast<IUnknown*>(0x1234);

    IUnknown* out = sentinel;
    EXPECT_EQ(file->ReadData(&out), S_OK);
    EXPECT_EQ(out, sentinel) << "ReadData leaves its out-parameter alone";
    // `out` still holds the sentinel here, so the null below was stored by ReadVideo.
    EXPECT_EQ(file->ReadVideo(&out), S_OK);
    EXPECT_EQ(out, nullptr);

    for (auto getter : {&IAudioFile4::get_videoFormat, &IAudioFile4::get_dataFormat,
                        &IAudioFile4::get_VideoFrameTrasformFilter}) {
        // Set again on each pass; otherwise the null from the previous getter would hide one that
        // stores nothing.
        out = sentinel;
        EXPECT_EQ((file.get()->*getter)(&out), S_OK);
        EXPECT_EQ(out, nullptr);
    }
    out = sentinel;
    EXPECT_EQ(file->get_availableVideoFormat(0, &out), S_OK);
    EXPECT_EQ(out, nullptr);

    VARIANT_BOOL flag = -1;
    EXPECT_EQ(file->get_CompressedVideo(&flag), S_OK);
    EXPECT_EQ(flag, 0);
    double time = 5;
    EXPECT_EQ(file->get_videoDuration(&time), S_OK);
    EXPECT_EQ(time, 0.0);
    LONG number = 0;
    EXPECT_EQ(file->get_videoTrackNumber(&number), S_OK);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(file->get_dataTrackNumber(&number), S_OK);
    EXPECT_EQ(number, -1);

    EXPECT_EQ(file->WriteVideo(nullptr), S_OK);
    EXPECT_EQ(file->WriteData(nullptr), S_OK);
    EXPECT_EQ(file->SkipVideo(10), S_OK);
    // Accepted with S_OK but without effect, as the number read back shows.
    EXPECT_EQ(file->put_audioTrackNumber(3), S_OK);
    EXPECT_EQ(file->get_audioTrackNumber(&number), S_OK);
    EXPECT_EQ(number, -1) << "put_audioTrackNumber is a stub";
}

TEST(AudioFile4, AnswersItsInterfaces)
{
    auto file = newAudioFile();
    for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID_IOrviVideoFileTemplate, &IID_IAudioFile4,
                           &IID_IConnectionPointContainer, &IID_ISupportErrorInfo, &IID_IProvideClassInfo,
                           &IID_IProvideClassInfo2}) {
        // Declared inside the loop, so each reference is released before the next query.
        ComPtr<IUnknown> p;
        EXPECT_EQ(file->QueryInterface(*iid, p.putVoid()), S_OK);
        EXPECT_TRUE(p);
    }
    ComPtr<IUnknown> none;
    EXPECT_EQ(file->QueryInterface(IID_IMediaAudioFormat, none.putVoid()), E_NOINTERFACE);

    ComPtr<ISupportErrorInfo> support;
    file->QueryInterface(IID_ISupportErrorInfo, support.putVoid());
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioFile4), S_OK);
    // S_FALSE is a success code, so a caller has to compare with S_OK and cannot rely on
    // SUCCEEDED.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

TEST(AudioFile4, CreationFailsWithCode9WithoutAConverter)
{
    // Stays in scope for the whole test, so the creation below runs without a converter class.
    ClassOverride noConverter(CLSID_MediaAudioConverter, nullptr);
    // Clears what an earlier call may have left on this thread, so the description read below
    // belongs to this failure.
    SetErrorInfo(0, nullptr);
    ComPtr<IAudioFile4> file;
    EXPECT_EQ(core::CreateAudioFile4Instance(nullptr, IID_IAudioFile4, file.putVoid()),
              static_cast<HRESULT>(0x80040309u));
    EXPECT_FALSE(file);
    auto info = takeErrorInfo();
    EXPECT_EQ(info.description, "Control not installed.");
}

// An outer object that hands every query but IUnknown to the inner one.
class Outer final : public com::ComBase<IUnknown> {
public:
    // Holds the inner object's own IUnknown. It is empty until the creation call fills it, so no
    // other interface can be asked for before that.
    ComPtr<IUnknown> inner;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        // Answered here because COM requires one IUnknown identity for the whole aggregate;
        // handing this query on would expose the inner object's.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
};

TEST(AudioFile4, CanBeAggregated)
{
    auto* outer = new Outer;
    ComPtr<IAudioFile4> notUnknown;
    // Under aggregation COM allows only IUnknown to be requested at creation, since the outer
    // object needs the inner one's non-delegating IUnknown.
    EXPECT_EQ(core::CreateAudioFile4Instance(outer, IID_IAudioFile4, notUnknown.putVoid()), CLASS_E_NOAGGREGATION);

    ASSERT_EQ(core::CreateAudioFile4Instance(outer, IID_IUnknown, outer->inner.putVoid()), S_OK);
    ComPtr<IAudioFile4> file;
    ASSERT_EQ(outer->QueryInterface(IID_IAudioFile4, file.putVoid()), S_OK);
    ComPtr<IUnknown> identity;
    // The inner object passes this query to its outer, so the answer must be the outer's pointer.
    ASSERT_EQ(file->QueryInterface(IID_IUnknown, identity.putVoid()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(outer)) << "the inner object delegates to its outer";
    LONG status = -1;
    EXPECT_EQ(file->get_Status(&status), S_OK);
    EXPECT_EQ(status, 0);
    // References taken through the aggregate count on the outer object. They are given up first,
    // so that the Release below can be the last one.
    file.reset();
    identity.reset();
    outer->Release();
}

TEST(AudioFile4, CreatableByProgId)
{
#ifdef _WIN32
    // Outside Windows the lookup below runs without any registration step in this test.
    GTEST_SKIP() << "ProgIDs live in the registry once regsvr32 ran; the server-hosts test creates them";
#endif
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"OrviAudioFile4.AudioFile4", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_AudioFile4);
    ComPtr<IAudioFile4> file;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IAudioFile4, file.putVoid()), S_OK);
    LONG tracks = 0;
    file->get_audioTracksCount(&tracks);
    EXPECT_EQ(tracks, 1);
}

}  // namespace
}  // namespace orvi::test
