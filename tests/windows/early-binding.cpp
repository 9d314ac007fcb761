// A host that binds early: it creates CAudioFile4 by CLSID through CoCreateInstance, calls it
// through the public header's IAudioFile4 and does not link the component. Every fixture read
// gives the samples the Linux build read from it (the .pcm file beside it, as DecodedFixtures
// writes them): integer decoders bit for bit, floating-point ones within one step. A refused
// file gives 0x80040304 with error info. An events sink connects and disconnects. Tags pass
// through IExtraData (named tags, markers and a picture too, which scripts cannot reach): written
// with a WAVE file and set by the tag editor on copies of MP3, FLAC and WAVE files, then read
// back; the audio of the copies stays as it was. Arguments: the fixtures folder, a folder for
// written files. Prints "ok" at the end.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <olectl.h>
#include <string>
#include <vector>

#include <orvi/AudioFile4.h>

#include "support/DecodedFixtureList.h"

namespace {

// Counts the failed checks of the whole run. Checks carry on after a failure where they can, and
// main turns the count into the "ok" line and the exit code.
int failures = 0;

// Returns nothing so that a void check can leave with "return fail(...)". The checks that follow
// in main still run, so one run can report several failures.
void fail(const std::string& what)
{
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
}

// Owns one COM reference and gives it up at the end of the scope, on early returns too. The
// pointer is open so that &x.p can serve as an out parameter. Fill it only while it is null, since
// an overwritten pointer is never released, and do not copy it, since both copies would release
// the same reference.
template <class T>
struct Released {
    T* p = nullptr;
    ~Released() { if (p) p->Release(); }
};

std::wstring wide(const std::string& s)
{
    // UTF-16 never needs more units than UTF-8 needs bytes, so the byte count is room enough: a
    // two-byte letter becomes one unit, a four-byte character two. The resize then cuts the string
    // to the count really written, which is 0 for an empty input.
    std::wstring w(s.size(), L'\0');
    w.resize(MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), static_cast<int>(w.size())));
    return w;
}

// Appends to out, so callers pass an empty vector. False means only that the file did not open; an
// empty file gives true and no bytes, which is why checkDecoded also looks at the size.
bool readFile(const std::string& path, std::vector<BYTE>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    BYTE chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

// The BSTR stays the caller's own across the call, so it is freed here whatever OpenFile returns.
// The code goes back untouched because callers compare it with exact values.
HRESULT openFile(IAudioFile4* file, const std::string& path)
{
    BSTR name = SysAllocString(wide(path).c_str());
    const HRESULT hr = file->OpenFile(name);
    SysFreeString(name);
    return hr;
}

// The first buffer's wave format block, then every sample read.
std::vector<BYTE> decodedBytes(IAudioFile4* file)
{
    std::vector<BYTE> out;
    for (;;) {
        // Both holders live inside the loop, so each buffer is released before the next one is
        // asked for.
        Released<IUnknown> unknown;
        // A failed read ends the loop just as the end of the file does. checkDecoded still notices
        // it, because the bytes gathered so far are then fewer than the reference has.
        if (FAILED(file->ReadAudioSamples(4096, &unknown.p)) || !unknown.p) break;
        Released<IMediaAudioBuffer> buffer;
        if (FAILED(unknown.p->QueryInterface(IID_IMediaAudioBuffer, reinterpret_cast<void**>(&buffer.p)))) break;
        BYTE* bytes = nullptr;
        LONG size = 0, header = 0;
        buffer.p->get_Buffer(&bytes);
        buffer.p->get_DataSize(&size);
        buffer.p->get_HeaderSize(&header);
        // The data size counts the format block as well as the samples, so a block larger than the
        // data would make the range below run backwards. 18 bytes is the size of a WAVEFORMATEX
        // with nothing after it.
        if (!bytes || header < 18 || header > size) break;
        // Only the first buffer's block is kept, which gives the layout of the .pcm files. Two
        // buffers with an 18-byte block and 4096 bytes of samples each give 18 + 4096 + 4096 =
        // 8210 bytes.
        if (out.empty()) out.assign(bytes, bytes + header);
        out.insert(out.end(), bytes + header, bytes + size);
    }
    return out;
}

// Compares in steps that rely on each other: the format block, then the total size, then the
// samples. The same file object serves one fixture after another, and the tag editor's check calls
// this too, with the work folder in place of the fixtures.
void checkDecoded(IAudioFile4* file, const std::string& folder, const orvi::test::DecodedFixture& f)
{
    const std::string path = folder + "\\" + f.file;
    std::vector<BYTE> want;
    if (!readFile(path + ".pcm", want) || want.size() < 18) return fail(std::string(f.file) + ": no reference samples");
    const HRESULT hr = openFile(file, path);
    if (hr != S_OK) return fail(std::string(f.file) + ": OpenFile gave " + std::to_string(static_cast<unsigned long>(hr)));
    const std::vector<BYTE> got = decodedBytes(file);
    // Closed before the comparisons, so that a mismatch which returns early still leaves the
    // object ready for the next file.
    file->CloseFile();
    const std::size_t header = orvi::test::decodedBlockSize(want);
    // The size is tested first because std::equal reads as many bytes from got as the reference
    // block has.
    if (got.size() < header || !std::equal(want.begin(), want.begin() + header, got.begin()))
        return fail(std::string(f.file) + ": the decoded layout differs");
    // The sample loop takes its offsets from want and reads got at the same places, so the sizes
    // must be equal before it starts.
    if (got.size() != want.size())
        return fail(std::string(f.file) + ": " + std::to_string(got.size()) + " bytes read, not " + std::to_string(want.size()));
    // Bits per sample rounded up to whole bytes: 16 gives 23 / 8 = 2, 20 gives 27 / 8 = 3, 24
    // gives 31 / 8 = 3. The lower bound of 1 keeps the loop's step from being 0, with which it
    // would never end.
    const int bytesPerSample = std::max(1, (orvi::test::decodedU16(want, 14) + 7) / 8);
    const bool floats = orvi::test::decodedIsFloat(want);
    long long worst = 0;
    for (std::size_t at = header; at + bytesPerSample <= want.size(); at += bytesPerSample) {
        const long long d = orvi::test::decodedSampleAt(got.data() + at, bytesPerSample, floats) -
                            orvi::test::decodedSampleAt(want.data() + at, bytesPerSample, floats);
        // Keeps the largest distance in either direction, so that a fixture gives one message with
        // its worst sample and not a message for each sample.
        worst = std::max(worst, d < 0 ? -d : d);
    }
    if (worst > f.tolerance) fail(std::string(f.file) + ": samples differ by up to " + std::to_string(worst) + " steps");
}

// Takes a shell script from the fixtures folder as the file that is no audio. Both the exact code
// and a message that is not empty are required.
void checkRefused(IAudioFile4* file, const std::string& folder)
{
    const HRESULT hr = openFile(file, folder + "\\codecs\\make_fixtures.sh");
    if (hr != static_cast<HRESULT>(0x80040304)) return fail("a file that is no audio gave " + std::to_string(static_cast<unsigned long>(hr)));
    Released<IErrorInfo> info;
    BSTR description = nullptr;
    // Asked for straight after the refused call, since the error info belongs to the thread and
    // later calls may replace it. GetErrorInfo hands the object over and clears it, and gives
    // S_FALSE when there is none.
    if (GetErrorInfo(0, &info.p) != S_OK || !info.p || FAILED(info.p->GetDescription(&description)) ||
        !description || SysStringLen(description) == 0)
        fail("the refusal has no error info with the component's message");
    // SysFreeString accepts null, so this also covers the case in which no description came back.
    SysFreeString(description);
}

// A sink of the events interface; the object raises none, so it counts only references.
struct EventsSink : IDispatch {
    // Starts at 1 for the local variable itself. Release never deletes the object, because it
    // lives on the stack of checkEventsConnection, so the count can be read after the component
    // has let go.
    ULONG references = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        // The events interface is a dispatch interface, so the same IDispatch pointer answers for
        // all three identifiers. For others the out pointer is set to null before the refusal, as
        // COM requires.
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID__IAudioFile4Events) return *out = nullptr, E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return S_OK; }
};

// The events connection point takes a sink through IConnectionPointContainer and lets it go.
void checkEventsConnection(IAudioFile4* file)
{
    Released<IConnectionPointContainer> container;
    Released<IConnectionPoint> point;
    if (FAILED(file->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container.p))) ||
        container.p->FindConnectionPoint(DIID__IAudioFile4Events, &point.p) != S_OK || !point.p)
        return fail("no connection point for the events");
    EventsSink sink;
    DWORD cookie = 0;
    if (point.p->Advise(&sink, &cookie) != S_OK || cookie == 0) return fail("Advise of an events sink");
    // The count was 1 before Advise, so a connection point that holds the sink must have brought
    // it to 2 or more. After Unadvise it must be exactly 1 again: a higher count is a reference
    // still held, a lower one a release too many.
    if (sink.references < 2) fail("the connection point keeps no reference to the sink");
    if (point.p->Unadvise(cookie) != S_OK) fail("Unadvise");
    if (sink.references != 1) fail("the sink is still held after Unadvise");
    // A cookie is good for one Unadvise. The second call must be refused, and the sink's count has
    // already been checked by then.
    if (point.p->Unadvise(cookie) != CONNECT_E_NOCONNECTION) fail("a second Unadvise of the same cookie");
}

BSTR text(const wchar_t* s) { return SysAllocString(s); }

// Takes over the BSTR and frees it, so the caller must not use it afterwards. Null gives an empty
// string, and the stored length is used, so zero characters inside the text are kept.
std::wstring taken(BSTR s)
{
    std::wstring out = s ? std::wstring(s, SysStringLen(s)) : std::wstring();
    SysFreeString(s);
    return out;
}

// For failure messages only: each wide character becomes one char, so text beyond ASCII does not
// come through.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The cast hides the type from the compiler, so iid must be the identifier of T. On success the
// caller owns the reference, which the callers here put into a Released or return.
template <class T>
HRESULT create(REFCLSID clsid, REFIID iid, T** out)
{
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(out));
}

// A picture loaded by the system from an image file.
IPictureDisp* loadPicture(const std::string& path)
{
    std::vector<BYTE> bytes;
    if (!readFile(path, bytes)) return nullptr;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!memory) return nullptr;
    // Movable memory has no fixed address until it is locked, so the bytes are copied between
    // GlobalLock and GlobalUnlock.
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    Released<IStream> stream;
    // TRUE makes the stream the owner of the memory, which goes when the stream is released. Only
    // when no stream was made does the memory have to be freed here.
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream.p))) return GlobalFree(memory), nullptr;
    IPictureDisp* picture = nullptr;
    // The result is not looked at: on failure picture is null, pictureSize turns that into 0 x 0,
    // and checkTags reports it. On success the caller owns the reference.
    OleLoadPicture(stream.p, static_cast<LONG>(bytes.size()), FALSE, IID_IPictureDisp, reinterpret_cast<void**>(&picture));
    return picture;
}

// Width and height in HIMETRIC, or 0 x 0 without a picture.
std::pair<long, long> pictureSize(IPictureDisp* disp)
{
    Released<IPicture> picture;
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    // A null picture skips the query and leaves 0 x 0. The reference passed in remains the
    // caller's; only the IPicture got here is released.
    if (disp && SUCCEEDED(disp->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&picture.p)))) {
        picture.p->get_Width(&width);
        picture.p->get_Height(&height);
    }
    return {width, height};
}

// Files keep marker times in sample frames: equal within a millisecond.
struct Marker {
    double start, length;
    std::wstring label;
    bool operator==(const Marker& o) const
    {
        // A time such as 250 ms is 5512.5 frames at 22050 Hz, so a stored whole frame is about
        // 0.02 ms off. The bound of 1 ms allows for that, while 250 and 251 still count as
        // different. The label must match exactly.
        return std::fabs(start - o.start) < 1 && std::fabs(length - o.length) < 1 && label == o.label;
    }
};

// The tags the host gives and what it reads back; which parts a container keeps differs.
struct Tags {
    // The defaults stand for a tag that was not read, so a getter that writes nothing shows up as
    // an empty text or a 0 in the comparison.
    std::wstring title, artist, album, comment, genre;
    LONG year = 0, track = 0;
    std::vector<std::pair<std::wstring, std::wstring>> named;
    std::vector<Marker> markers;
    std::pair<long, long> picture{0, 0};
};

// Copies everything into plain values, so the result stays valid after the extra-data object is
// released or the file closed. It reads both the object made by makeExtraData and the objects that
// opened files give.
Tags readTags(IExtraData* data)
{
    Tags t;
    BSTR s = nullptr;
    // taken has freed the string, so s goes back to null each time. Without that, a getter that
    // wrote nothing would make the next taken free the same string again.
    data->get_Title(&s), t.title = taken(s), s = nullptr;
    data->get_Artist(&s), t.artist = taken(s), s = nullptr;
    data->get_Album(&s), t.album = taken(s), s = nullptr;
    data->get_Comment(&s), t.comment = taken(s), s = nullptr;
    data->get_Genre(&s), t.genre = taken(s), s = nullptr;
    data->get_Year(&t.year);
    data->get_TrackNumber(&t.track);
    LONG count = 0;
    data->get_TagsCount(&count);
    for (LONG i = 0; i < count; ++i) {
        BSTR name = nullptr, value = nullptr;
        if (data->GetTag(i, &name, &value) == S_OK) t.named.emplace_back(taken(name), taken(value));
    }
    data->get_MarkersCount(&count);
    for (LONG i = 0; i < count; ++i) {
        Marker m{};
        BSTR label = nullptr, note = nullptr;
        // The second taken is there only to free the note, which is not compared.
        if (data->GetMarker(i, &m.start, &m.length, &label, &note) == S_OK) m.label = taken(label), taken(note);
        // Added even when GetMarker fails, as a marker of zeros without a label, so that the
        // failure appears as a difference from the given markers.
        t.markers.push_back(m);
    }
    Released<IPictureDisp> picture;
    data->get_Picture(&picture.p);
    // Only the size is kept, which is enough to compare; the picture itself is released at the end
    // of the function.
    t.picture = pictureSize(picture.p);
    return t;
}

// Built once and shared by the side that writes and the side that compares, so a value changed
// here changes both. The picture is not part of it, because its size is known only once the image
// is loaded; the checks pass that size along separately.
const Tags& givenTags()
{
    static const Tags tags = [] {
        Tags t;
        t.title = L"Early title";
        t.artist = L"Early artist";
        t.album = L"Early album";
        t.comment = L"Early comment";
        t.genre = L"Early genre";
        t.year = 2027;
        t.track = 5;
        t.named = {{L"Keywords", L"bright"}};  // a name RIFF INFO stores (IKEY)
        t.markers = {{250.0, 0.0, L"start"}};
        return t;
    }();
    return tags;
}

// An extra-data object holding givenTags() and the picture.
IExtraData* makeExtraData(IPictureDisp* picture)
{
    IExtraData* data = nullptr;
    if (FAILED(create(CLSID_ExtraData, IID_IExtraData, &data)) || !data) return nullptr;
    const Tags& t = givenTags();
    // Pointers to the five text setters, which share one signature, each with its value, so that a
    // single loop makes, passes and frees the strings.
    const std::pair<HRESULT (STDMETHODCALLTYPE IExtraData::*)(BSTR), const std::wstring*> texts[] = {
        {&IExtraData::put_Title, &t.title}, {&IExtraData::put_Artist, &t.artist}, {&IExtraData::put_Album, &t.album},
        {&IExtraData::put_Comment, &t.comment}, {&IExtraData::put_Genre, &t.genre}};
    for (const auto& [put, value] : texts) {
        BSTR b = text(value->c_str());
        (data->*put)(b);
        // A string passed in to a COM method remains the caller's, so it is freed after the call.
        SysFreeString(b);
    }
    data->put_Year(t.year);
    data->put_TrackNumber(t.track);
    for (std::size_t i = 0; i < t.named.size(); ++i) {
        BSTR name = text(t.named[i].first.c_str()), value = text(t.named[i].second.c_str());
        data->SetTag(static_cast<LONG>(i), name, value);
        SysFreeString(name), SysFreeString(value);
    }
    for (std::size_t i = 0; i < t.markers.size(); ++i) {
        BSTR label = text(t.markers[i].label.c_str()), note = text(L"");
        data->SetMarker(static_cast<LONG>(i), t.markers[i].start, t.markers[i].length, label, note);
        SysFreeString(label), SysFreeString(note);
    }
    data->put_Picture(picture);
    return data;
}

// What the container keeps of the given tags (FLAC reads only the fields it knows).
struct Kept {
    // Each false leaves one comparison out of checkTagsOf. The five texts, the year and the track
    // have no flag, since they are compared for each container.
    bool named, markers, picture;
};

// Reads through a new file object, so that the tags can come only from the file and not from the
// object that wrote it.
void checkTagsOf(const std::string& path, Kept kept, std::pair<long, long> picture, const std::string& what)
{
    Released<IAudioFile4> file;
    if (FAILED(create(CLSID_AudioFile4, IID_IAudioFile4, &file.p))) return fail(what + ": no audio file object");
    // Switched on before the file is opened; the extra-data object is asked for only after that.
    file.p->put_ExtraDataEnabled(VARIANT_TRUE);
    if (openFile(file.p, path) != S_OK) return fail(what + ": it does not open");
    Released<IUnknown> unknown;
    Released<IExtraData> data;
    file.p->get_ExtraData(&unknown.p);
    if (!unknown.p || FAILED(unknown.p->QueryInterface(IID_IExtraData, reinterpret_cast<void**>(&data.p))))
        return fail(what + ": no extra-data object");
    const Tags got = readTags(data.p);
    file.p->CloseFile();
    const Tags& want = givenTags();
    const std::pair<std::wstring, std::wstring> texts[] = {{got.title, want.title}, {got.artist, want.artist},
                                                          {got.album, want.album}, {got.comment, want.comment},
                                                          {got.genre, want.genre}};
    for (const auto& [g, w] : texts)
        if (g != w) fail(what + ": '" + narrow(g) + "' read, not '" + narrow(w) + "'");
    if (got.year != want.year || got.track != want.track)
        fail(what + ": year " + std::to_string(got.year) + ", track " + std::to_string(got.track));
    // The lists are compared element by element, so the number and order of the tags count as well
    // as their texts.
    if (kept.named && got.named != want.named) fail(what + ": the named tags differ (" + std::to_string(got.named.size()) + ")");
    if (kept.markers && got.markers != want.markers)
        fail(what + ": the markers differ (" + std::to_string(got.markers.size()) + ": " +
             (got.markers.empty() ? std::string() : std::to_string(got.markers[0].start) + " " + std::to_string(got.markers[0].length) + " " + narrow(got.markers[0].label)) + ")");
    if (kept.picture && got.picture != picture)
        fail(what + ": the picture is " + std::to_string(got.picture.first) + " x " + std::to_string(got.picture.second));
}

bool copyFile(const std::string& from, const std::string& to)
{
    // FALSE lets the copy replace a file that is already there, so the same work folder can serve
    // for another run.
    return CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE) != 0;
}

// A PCM WAVE written from a fixture with the tags and the picture.
void checkWrittenWithTags(const std::string& folder, const std::string& work, IExtraData* data,
                          std::pair<long, long> picture)
{
    // Two objects at once: source decodes the fixture piece by piece, and writer takes each piece
    // as it is, with the format object of source as its own.
    Released<IAudioFile4> source, writer;
    if (FAILED(create(CLSID_AudioFile4, IID_IAudioFile4, &source.p)) ||
        FAILED(create(CLSID_AudioFile4, IID_IAudioFile4, &writer.p)))
        return fail("no audio file objects to write with");
    if (openFile(source.p, folder + "\\codecs\\pcm16.wav") != S_OK) return fail("pcm16.wav does not open");
    Released<IUnknown> format;
    source.p->get_audioFormat(&format.p);
    writer.p->put_FileType(1);
    writer.p->put_audioFormat(format.p);
    writer.p->put_ExtraDataEnabled(VARIANT_TRUE);
    // Type, format and tags are all set before the file is created.
    writer.p->put_ExtraData(data);
    const std::string path = work + "\\tagged.wav";
    BSTR name = SysAllocString(wide(path).c_str());
    const HRESULT created = writer.p->CreateVideoFile(name);
    SysFreeString(name);
    if (created != S_OK) return fail("CreateVideoFile of the tagged WAVE");
    for (;;) {
        Released<IUnknown> piece;
        // As in decodedBytes, a failed read or a missing buffer ends the copying.
        if (FAILED(source.p->ReadAudioSamples(4096, &piece.p)) || !piece.p) break;
        if (writer.p->WriteAudio(piece.p) != S_OK) return fail("WriteAudio of the tagged WAVE");
    }
    // The writer must close the file before checkTagsOf opens the same path. A failure here is
    // noted, and the tags are still checked.
    if (writer.p->CloseFile() != S_OK) fail("CloseFile of the tagged WAVE");
    source.p->CloseFile();
    checkTagsOf(path, {true, true, true}, picture, "the written WAVE");
}

// The tag editor on copies of fixtures: the tags read back, the audio decodes as before.
void checkTagEditor(const std::string& folder, const std::string& work, IExtraData* data,
                    std::pair<long, long> picture)
{
    Released<IAudioFile4TagEditor> editor;
    Released<IAudioFile4> file;
    if (FAILED(create(CLSID_AudioFile4TagEditor, IID_IAudioFile4TagEditor, &editor.p)) ||
        FAILED(create(CLSID_AudioFile4, IID_IAudioFile4, &file.p)))
        return fail("CoCreateInstance of the tag editor");
    // One fixture with what its container keeps and the largest sample difference allowed: one
    // step for the MP3, none for the FLAC and the WAVE.
    struct Case {
        const char* file;
        Kept kept;
        int tolerance;
        const char* start;  // the bytes the tagged file begins with
    };
    const Case cases[] = {{"mp3.mp3", {false, false, true}, 1, "ID3"},
                          {"flac.flac", {false, false, true}, 0, "fLaC"},
                          {"pcm16.wav", {true, true, true}, 0, "RIFF"}};
    for (const Case& c : cases) {
        const std::string copy = work + "\\" + c.file;
        // The reference samples are copied along because checkDecoded looks for them beside the
        // audio file, under the same name with .pcm added.
        if (!copyFile(folder + "\\codecs\\" + c.file, copy) ||
            !copyFile(folder + "\\codecs\\" + c.file + ".pcm", copy + ".pcm"))
            return fail(std::string("copying ") + c.file);
        BSTR name = SysAllocString(wide(copy).c_str());
        const HRESULT hr = editor.p->ChangeExtraData(name, data);
        SysFreeString(name);
        // No return here: the checks below still run and show what state the file was left in.
        if (hr != S_OK) fail(std::string(c.file) + ": ChangeExtraData gave " + std::to_string(static_cast<unsigned long>(hr)));
        std::vector<BYTE> bytes;
        readFile(copy, bytes);
        // The longest of the starts has four bytes, so four are enough for memcmp to stay within
        // the file.
        if (bytes.size() < 4 || std::memcmp(bytes.data(), c.start, std::strlen(c.start)) != 0)
            fail(std::string(c.file) + ": the tagged file does not begin with " + c.start);
        checkTagsOf(copy, c.kept, picture, std::string(c.file) + " through the tag editor");
        // With work as the folder this decodes the tagged copy, for example work\mp3.mp3 against
        // work\mp3.mp3.pcm, and so shows that the new tags left the samples alone.
        checkDecoded(file.p, work, {c.file, c.tolerance});
    }

    // A file the editor does not know: the component's code and message, the file unchanged.
    const std::string notes = work + "\\notes.txt";
    // Written in binary mode and closed before the editor runs, so that the file holds exactly
    // these nine bytes for the comparison at the end.
    FILE* f = std::fopen(notes.c_str(), "wb");
    if (!f) return fail("writing notes.txt");
    std::fputs("not audio", f);
    std::fclose(f);
    BSTR name = SysAllocString(wide(notes).c_str());
    const HRESULT hr = editor.p->ChangeExtraData(name, data);
    SysFreeString(name);
    if (hr != static_cast<HRESULT>(0x80040304)) fail("an unknown file gave " + std::to_string(static_cast<unsigned long>(hr)));
    Released<IErrorInfo> info;
    BSTR description = nullptr;
    if (GetErrorInfo(0, &info.p) != S_OK || !info.p || FAILED(info.p->GetDescription(&description)) ||
        !description || SysStringLen(description) == 0)
        fail("the tag editor's refusal has no error info with the component's message");
    SysFreeString(description);
    std::vector<BYTE> after;
    readFile(notes, after);
    if (std::string(after.begin(), after.end()) != "not audio") fail("the unknown file was changed");
}

// Loads the picture, builds the tags and tests that object by itself first, so that a fault of its
// own is reported apart from those of the files. The same object and picture size then go to the
// WAVE writer and the tag editor.
void checkTags(const std::string& folder, const std::string& work)
{
    Released<IPictureDisp> picture;
    picture.p = loadPicture(folder + "\\tags\\cover.png");
    const std::pair<long, long> size = pictureSize(picture.p);
    // The size doubles as the test of loading, since pictureSize gives 0 x 0 for a null picture.
    // It must be above zero, or a file without a picture would compare as equal.
    if (size.first <= 0 || size.second <= 0) return fail("the system loads no picture from cover.png");
    Released<IExtraData> data;
    data.p = makeExtraData(picture.p);
    if (!data.p) return fail("CoCreateInstance of the extra-data object");
    const Tags own = readTags(data.p);
    if (own.named != givenTags().named || own.markers != givenTags().markers || own.picture != size)
        fail("the extra-data object does not give back what it was given (" + std::to_string(own.named.size()) +
             " named tags, " + std::to_string(own.markers.size()) + " markers)");
    checkWrittenWithTags(folder, work, data.p, size);
    checkTagEditor(folder, work, data.p, size);
}

}  // namespace

// Returns 0 when all checks passed, 1 after a failure and 2 for a wrong call, which prints the
// usage and runs no check.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("usage: early-binding FIXTURES WORK\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string work = argv[2];
    if (FAILED(CoInitialize(nullptr))) return fail("CoInitialize"), 1;
    {
        // The inner block ends before CoUninitialize, so this last reference is released while COM
        // is still running on the thread.
        Released<IAudioFile4> file;
        const HRESULT hr = CoCreateInstance(CLSID_AudioFile4, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile4,
                                            reinterpret_cast<void**>(&file.p));
        if (FAILED(hr) || !file.p) {
            fail("CoCreateInstance of CAudioFile4");
        } else {
            // One object reads all the fixtures in turn and then serves the refusal and events
            // checks; checkTags makes its own objects.
            for (const orvi::test::DecodedFixture& f : orvi::test::kDecodedFixtures) checkDecoded(file.p, folder, f);
            checkRefused(file.p, folder);
            checkEventsConnection(file.p);
            checkTags(folder, work);
        }
    }
    CoUninitialize();
    if (failures == 0) std::printf("ok\n");
    return failures == 0 ? 0 : 1;
}
