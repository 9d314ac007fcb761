// A host that links only the COM runtime and finds the component through the registry store.
//   registry_host register LIBRARY   loads the library and runs its DllRegisterServer
//   registry_host create             creates the audio file object by ProgID
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include <orvi/AudioFile4.h>

namespace {

// The library stays loaded until the process ends, since the handle is not closed. The result is
// the process exit code.
int registerLibrary(const char* library)
{
    // RTLD_NOW resolves undefined functions at load time, so a missing dependency is reported here
    // with its name instead of stopping the process during registration.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "registry_host: %s\n", ::dlerror());
        return 1;
    }
    auto registerServer = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllRegisterServer"));
    // A library without the export is reported like a failed registration, with E_FAIL.
    HRESULT hr = registerServer ? registerServer() : E_FAIL;
    if (FAILED(hr)) std::fprintf(stderr, "registry_host: DllRegisterServer 0x%08X\n", static_cast<unsigned>(hr));
    return FAILED(hr) ? 1 : 0;
}

int createByProgId()
{
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"OrviAudioFile4.AudioFile4", &clsid);
    // A ProgID that resolves to another class fails too, and the message then shows hr as
    // 0x00000000.
    if (hr != S_OK || clsid != CLSID_AudioFile4) {
        std::fprintf(stderr, "registry_host: CLSIDFromProgID 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    IAudioFile4* file = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile4, reinterpret_cast<void**>(&file));
    if (FAILED(hr) || !file) {
        std::fprintf(stderr, "registry_host: CoCreateInstance 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    // Starting at 0 makes a getter that fails without writing show up in the comparison with -1
    // below.
    LONG track = 0;
    file->get_audioTrackNumber(&track);
    // Released before the comparison so that both outcomes give the reference back.
    file->Release();
    if (track != -1) {
        std::fprintf(stderr, "registry_host: audioTrackNumber %d\n", static_cast<int>(track));
        return 1;
    }
    std::puts("registry_host: ok");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means wrong arguments; 1 means that the chosen command failed.
    if (argc == 3 && std::strcmp(argv[1], "register") == 0) return registerLibrary(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "create") == 0) return createByProgId();
    std::fprintf(stderr, "usage: registry_host register LIBRARY | create\n");
    return 2;
}
