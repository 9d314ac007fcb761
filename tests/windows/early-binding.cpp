// A host that binds early: it creates CAudioFile4 by CLSID through CoCreateInstance, calls it
// through the public header's IAudioFile4 and does not link the component. Every fixture read
// gives the samples the Linux build read from it (the .pcm file beside it, as DecodedFixtures
// writes them): integer decoders bit for bit, floating-point ones within one step. A refused
// file gives 0x80040304 with error info. An events sink connects and disconnects. Argument: the fixtures folder. Prints "ok" at the end.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <orvi/AudioFile4.h>

#include "support/DecodedFixtureList.h"

namespace {

int failures = 0;

void fail(const std::string& what)
{
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
}

template <class T>
struct Released {
    T* p = nullptr;
    ~Released() { if (p) p->Release(); }
};

std::wstring wide(const std::string& s)
{
    std::wstring w(s.size(), L'\0');
    w.resize(MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), static_cast<int>(w.size())));
    return w;
}

bool readFile(const std::string& path, std::vector<BYTE>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    BYTE chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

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
        Released<IUnknown> unknown;
        if (FAILED(file->ReadAudioSamples(4096, &unknown.p)) || !unknown.p) break;
        Released<IMediaAudioBuffer> buffer;
        if (FAILED(unknown.p->QueryInterface(IID_IMediaAudioBuffer, reinterpret_cast<void**>(&buffer.p)))) break;
        BYTE* bytes = nullptr;
        LONG size = 0, header = 0;
        buffer.p->get_Buffer(&bytes);
        buffer.p->get_DataSize(&size);
        buffer.p->get_HeaderSize(&header);
        if (!bytes || header < 18 || header > size) break;
        if (out.empty()) out.assign(bytes, bytes + header);
        out.insert(out.end(), bytes + header, bytes + size);
    }
    return out;
}

WORD u16(const std::vector<BYTE>& b, std::size_t at) { return static_cast<WORD>(b[at] | b[at + 1] << 8); }
std::size_t blockSize(const std::vector<BYTE>& b) { return b.size() < 18 ? b.size() : std::min<std::size_t>(b.size(), 18u + u16(b, 16)); }

bool isFloat(const std::vector<BYTE>& block)
{
    const WORD tag = u16(block, 0);
    return tag == 3 || (tag == 0xFFFE && block.size() >= 28 && u16(block, 24) == 3);
}

long long sampleAt(const BYTE* p, int bytesPerSample, bool floats)
{
    if (floats) {
        float v;
        std::memcpy(&v, p, 4);
        return std::llround(static_cast<double>(v) * 8388608.0);
    }
    switch (bytesPerSample) {
    case 1: return p[0];
    case 2: return static_cast<std::int16_t>(p[0] | p[1] << 8);
    case 3: return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
    default: {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

void checkDecoded(IAudioFile4* file, const std::string& folder, const orvi::test::DecodedFixture& f)
{
    const std::string path = folder + "\\" + f.file;
    std::vector<BYTE> want;
    if (!readFile(path + ".pcm", want) || want.size() < 18) return fail(std::string(f.file) + ": no reference samples");
    const HRESULT hr = openFile(file, path);
    if (hr != S_OK) return fail(std::string(f.file) + ": OpenFile gave " + std::to_string(static_cast<unsigned long>(hr)));
    const std::vector<BYTE> got = decodedBytes(file);
    file->CloseFile();
    const std::size_t header = blockSize(want);
    if (got.size() < header || !std::equal(want.begin(), want.begin() + header, got.begin()))
        return fail(std::string(f.file) + ": the decoded layout differs");
    if (got.size() != want.size())
        return fail(std::string(f.file) + ": " + std::to_string(got.size()) + " bytes read, not " + std::to_string(want.size()));
    const int bytesPerSample = std::max(1, (u16(want, 14) + 7) / 8);
    const bool floats = isFloat(want);
    long long worst = 0;
    for (std::size_t at = header; at + bytesPerSample <= want.size(); at += bytesPerSample) {
        const long long d = sampleAt(got.data() + at, bytesPerSample, floats) - sampleAt(want.data() + at, bytesPerSample, floats);
        worst = std::max(worst, d < 0 ? -d : d);
    }
    if (worst > f.tolerance) fail(std::string(f.file) + ": samples differ by up to " + std::to_string(worst) + " steps");
}

void checkRefused(IAudioFile4* file, const std::string& folder)
{
    const HRESULT hr = openFile(file, folder + "\\codecs\\make_fixtures.sh");
    if (hr != static_cast<HRESULT>(0x80040304)) return fail("a file that is no audio gave " + std::to_string(static_cast<unsigned long>(hr)));
    Released<IErrorInfo> info;
    BSTR description = nullptr;
    if (GetErrorInfo(0, &info.p) != S_OK || !info.p || FAILED(info.p->GetDescription(&description)) ||
        !description || SysStringLen(description) == 0)
        fail("the refusal has no error info with the component's message");
    SysFreeString(description);
}

// A sink of the events interface; the object raises none, so it counts only references.
struct EventsSink : IDispatch {
    ULONG references = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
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
    if (sink.references < 2) fail("the connection point keeps no reference to the sink");
    if (point.p->Unadvise(cookie) != S_OK) fail("Unadvise");
    if (sink.references != 1) fail("the sink is still held after Unadvise");
    if (point.p->Unadvise(cookie) != CONNECT_E_NOCONNECTION) fail("a second Unadvise of the same cookie");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::printf("usage: early-binding FIXTURES\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (FAILED(CoInitialize(nullptr))) return fail("CoInitialize"), 1;
    {
        Released<IAudioFile4> file;
        const HRESULT hr = CoCreateInstance(CLSID_AudioFile4, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile4,
                                            reinterpret_cast<void**>(&file.p));
        if (FAILED(hr) || !file.p) {
            fail("CoCreateInstance of CAudioFile4");
        } else {
            for (const orvi::test::DecodedFixture& f : orvi::test::kDecodedFixtures) checkDecoded(file.p, folder, f);
            checkRefused(file.p, folder);
            checkEventsConnection(file.p);
        }
    }
    CoUninitialize();
    if (failures == 0) std::printf("ok\n");
    return failures == 0 ? 0 : 1;
}
