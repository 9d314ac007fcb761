// Creates the audio file object and the tag editor by ProgID, as a host that links the
// installed library does, and checks a new object's state.
#include <cstdio>

#include <orvi/AudioFile4.h>

namespace {

int failures = 0;

// Counts a failure and lets the run go on, so one run can report several. main turns the count
// into the exit code.
void check(bool ok, const char* what, LONG value)
{
    if (ok) return;
    // The step through ULONG keeps a negative value at eight hex digits where unsigned long has 64
    // bits: E_FAIL prints as 0x80004005.
    std::fprintf(stderr, "host: %s (got %ld, 0x%08lX)\n", what, static_cast<long>(value),
                 static_cast<unsigned long>(static_cast<ULONG>(value)));
    ++failures;
}

// The caller owns the returned reference and must Release it. A null result has already been
// counted by check, so main just skips the object.
template <class I>
I* create(const char16_t* progId, REFIID iid)
{
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    check(hr == S_OK, "CLSIDFromProgID", hr);
    if (FAILED(hr)) return nullptr;
    void* object = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, &object);
    check(hr == S_OK && object, "CoCreateInstance", hr);
    return static_cast<I*>(object);
}

}  // namespace

int main()
{
    CoInitialize(nullptr);
    if (auto* file = create<IAudioFile4>(u"OrviAudioFile4.AudioFile4", IID_IAudioFile4)) {
        // -99 differs from each expected value, so a getter that returns S_OK without writing
        // still fails its check.
        LONG status = -99, track = -99, type = -99;
        check(file->get_Status(&status) == S_OK && status == 0, "Status of a new object", status);
        check(file->get_audioTrackNumber(&track) == S_OK && track == -1, "audioTrackNumber of a new object", track);
        check(file->get_FileType(&type) == S_OK && type == 0, "FileType of a new object", type);
        file->Release();
    }
    if (auto* editor = create<IAudioFile4TagEditor>(u"OrviAudioFile4.AudioFile4TagEditor", IID_IAudioFile4TagEditor))
        editor->Release();
    CoUninitialize();
    if (failures == 0) std::puts("host: ok");
    return failures == 0 ? 0 : 1;
}
