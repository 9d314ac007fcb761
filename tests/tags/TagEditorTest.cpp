// CAudioFile4TagEditor on files made here: the save goes through the writer of the detected
// format, failures are reported with the component's error and leave the file as it was, and
// the operation is reachable through IDispatch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/EndToEndTesting.h"
#include "support/FaultInjection.h"
#include "tags/ExtraDataExchange.h"

namespace orvi::test {
namespace {

using namespace e2e;
using Bytes = std::vector<BYTE>;

// Appends the value lowest byte first, as RIFF stores numbers: 0x00010001 becomes 01 00 01 00.
void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// A mono 8-bit PCM WAVE file of that many bytes of audio.
Bytes waveFile(std::uint32_t audioBytes)
{
    // The RIFF size leaves out its own 8-byte header but counts the pad byte: for 1001 bytes of
    // audio it is 4 + 24 + 8 + 1001 + 1 = 1038, in a file of 1046 bytes.
    Bytes b = {'R', 'I', 'F', 'F'};
    put32(b, 4 + 24 + 8 + audioBytes + (audioBytes & 1));
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<BYTE>(c));
    put32(b, 16);
    // Two of these words pack a pair of 16-bit fields, low half first: 0x00010001 is format tag 1
    // (PCM) and one channel, 0x00080001 is a block align of 1 and 8 bits per sample. Between them
    // stand the sample rate and the bytes per second, equal here because a sample is one byte.
    for (std::uint32_t v : {0x00010001u, 8000u, 8000u, 0x00080001u}) put32(b, v);
    for (char c : std::string("data")) b.push_back(static_cast<BYTE>(c));
    // The data chunk's size excludes the pad byte, unlike the RIFF size above.
    put32(b, audioBytes);
    // Stepping by 7 gives a pattern that repeats only after 256 bytes, so audio shifted by a few
    // bytes would not compare equal.
    for (std::uint32_t i = 0; i < audioBytes; ++i) b.push_back(static_cast<BYTE>(i * 7));
    if (audioBytes & 1) b.push_back(0);
    return b;
}

ComPtr<IAudioFile4TagEditor> newEditor()
{
    ComPtr<IAudioFile4TagEditor> editor;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so only
    // compile in void functions.
    EXPECT_EQ(CoCreateInstance(CLSID_AudioFile4TagEditor, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile4TagEditor,
                               editor.putVoid()),
              S_OK);
    return editor;
}

ComPtr<IUnknown> extraDataWith(const std::u16string& title, const std::u16string& artist)
{
    // Texts, a number and a marker go in together, so a save has to store more than plain strings.
    // The tests read back the title, and one of them the artist and the year too.
    tags::TagSet set;
    tags::TagSet::SetText(set.Title, title);
    tags::TagSet::SetText(set.Artist, artist);
    set.Year = 2024;
    set.AppendMarker(tags::Marker(250, 125, std::u16string_view(u"note"), std::u16string_view(u"label")));
    return ComPtr<IUnknown>(tags::CreateExtraDataFrom(set), false);
}

HRESULT change(const std::string& path, IUnknown* data)
{
    Bstr name(path);
    // Each call makes a fresh editor, so no object carries state from one save to the next. The
    // editor is a temporary that lives until the call has returned, and name outlives the call as
    // well.
    return newEditor()->ChangeExtraData(name.get(), data);
}

class TagEditor : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, so dir has to stay above wave, which
    // asks it for a path.
    TempDir dir;
    std::string wave = dir.file("song.wav");
    // The odd count brings the pad byte into every test that writes this file.
    Bytes audio = waveFile(1001);
};

}  // namespace

TEST_F(TagEditor, AWaveFileGetsTheTagsAndKeepsItsAudio)
{
    writeFile(wave, audio);
    ASSERT_EQ(change(wave, extraDataWith(u"Title", u"Artist").get()), S_OK);
    auto file = openThroughComponent(wave, true);
    ASSERT_TRUE(file);
    const ReadTags t = extraDataOf(file.get());
    EXPECT_EQ(t.title, "Title");
    EXPECT_EQ(t.artist, "Artist");
    EXPECT_EQ(t.year, 2024);
    // The audio starts at byte 44: 12 bytes of RIFF header, 24 of format chunk, 8 of data chunk
    // header. The range ends after 1001 bytes, so the pad byte must not be read as audio.
    EXPECT_EQ(readToEnd(file.get(), 256), Bytes(audio.begin() + 44, audio.begin() + 44 + 1001));
    // Closed here so that this reader no longer has the file open when the second save writes to
    // it.
    file->CloseFile();

    // Saved again, the new tags fit the room the first save left: the file keeps its size.
    const std::size_t size = readFile(wave).size();
    ASSERT_EQ(change(wave, extraDataWith(u"T2", u"A2").get()), S_OK);
    EXPECT_EQ(readFile(wave).size(), size);
    EXPECT_EQ(extraDataOf(openThroughComponent(wave, true).get()).title, "T2");
}

TEST_F(TagEditor, AReadOnlyFileBecomesWritableForItsOwnerAndGetsTheTags)
{
    writeFile(wave, audio);
    ASSERT_EQ(::chmod(wave.c_str(), 0444), 0);
    ASSERT_EQ(change(wave, extraDataWith(u"Title", u"Artist").get()), S_OK);
    struct stat st {};
    ASSERT_EQ(::stat(wave.c_str(), &st), 0);
#ifdef _WIN32
    EXPECT_TRUE(st.st_mode & S_IWRITE) << "Windows files have a read-only attribute only";
#else
    // Only the owner's write bit is added: 0444 | 0200 = 0644. Group and others still may not
    // write.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
    EXPECT_EQ(extraDataOf(openThroughComponent(wave, true).get()).title, "Title");
}

// Failures are the component's errors, never S_OK, and the file stays as it was.
TEST_F(TagEditor, FailuresAreReportedAndLeaveTheFileAsItWas)
{
    const std::string aiff = dir.file("a.aiff");
    writeFile(aiff, readFile(fixture("aiff/pcm8_mono.aiff")));
    const std::string unknown = dir.file("noise.xyz");
    writeFile(unknown, Bytes(300, 0x5A));
    struct Case {
        const char* name;
        std::string path;
        HRESULT expected;
    };
    // A file that is there but can't be tagged gives 0x80040304, a name that leads to no file
    // gives 0x80040303. The failed write further down expects the latter code too.
    const Case cases[] = {
        {"a format that keeps no tags", aiff, static_cast<HRESULT>(0x80040304u)},
        {"no format", unknown, static_cast<HRESULT>(0x80040304u)},
        {"no file", dir.file("missing.wav"), static_cast<HRESULT>(0x80040303u)},
        {"no name", "", static_cast<HRESULT>(0x80040303u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two cases without a file keep before empty, which also skips the comparison below.
        // Reading them first would have nothing to read.
        const Bytes before = c.path.empty() || c.path.find("missing") != std::string::npos ? Bytes{} : readFile(c.path);
        EXPECT_EQ(change(c.path, extraDataWith(u"T", u"A").get()), c.expected);
        if (!before.empty()) { EXPECT_EQ(readFile(c.path), before); }
        ComPtr<IErrorInfo> info;
        // GetErrorInfo hands over the thread's error object and clears it, so each round sees the
        // one its own call set. It has to follow the save on the same thread.
        ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
        Bstr source;
        GUID iid{};
        info->GetSource(source.out());
        info->GetGUID(&iid);
        EXPECT_EQ(source.utf8(), "OrviAudioFile4.AudioFile4TagEditor.1");
        EXPECT_EQ(iid, IID_IAudioFile4TagEditor);
    }

#ifndef _WIN32  // the full disk is a POSIX file size limit
    // A disk that fills up half way through a save that writes the file anew.
    writeFile(wave, audio);
    ASSERT_EQ(::chmod(wave.c_str(), 0444), 0);
    HRESULT hr;
    {
        // The limit is 1046 + 20 = 1066 bytes: the old contents would fit, the tags on top of them
        // do not. The braces end the limit's lifetime before the checks below run.
        FileSizeLimit full(audio.size() + 20);
        hr = change(wave, extraDataWith(u"Title", u"Artist").get());
    }
    EXPECT_EQ(hr, static_cast<HRESULT>(0x80040303u));
    EXPECT_EQ(readFile(wave), audio);
    // Compares the whole directory, so a temporary file left behind by the failed save would show
    // up as an extra name.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.aiff", "noise.xyz", "song.wav"}));
    struct stat st {};
    ASSERT_EQ(::stat(wave.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u) << "a failed save leaves the file read-only as it was";
#endif
}

TEST_F(TagEditor, ChangeExtraDataIsReachableThroughIDispatch)
{
    writeFile(wave, audio);
    auto editor = newEditor();
    ComPtr<IDispatch> dispatch = editor.as<IDispatch>(IID_IDispatch);
    ASSERT_TRUE(dispatch);
    // Written in lower case on purpose: names are looked up without regard to case.
    Bstr method("changeextradata");
    LPOLESTR names[] = {method.get()};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    Bstr other("Save");
    names[0] = other.get();
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);

    ComPtr<IUnknown> data = extraDataWith(u"By dispatch", u"A");
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_UNKNOWN;  // last argument first
    // The arguments only borrow the pointers held by data and name. They are not passed to
    // VariantClear, which would release what those two still own.
    args[0].punkVal = data.get();
    Bstr name(wave);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = name.get();
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(extraDataOf(openThroughComponent(wave, true).get()).title, "By dispatch");

    // The same array with a count of 1, so Invoke has to go by the count and not by what lies
    // behind it.
    DISPPARAMS one{args, nullptr, 1, 0};
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    Bstr missing(dir.file("missing.wav"));
    // params points at args, so changing this element changes the next call's file name without
    // building params again.
    args[1].bstrVal = missing.get();
    EXCEPINFO excep{};
    // IDispatch reports a method's own failure as DISP_E_EXCEPTION, and the real code travels in
    // scode.
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &excep, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, static_cast<HRESULT>(0x80040303u));
    // The caller owns the strings in EXCEPINFO. It was zeroed above, so a string that was not
    // filled in is null, which SysFreeString accepts.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
}

}  // namespace orvi::test
