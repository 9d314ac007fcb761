#include "mediacore/codecs/BackendModule.h"

#include <dlfcn.h>

#include <array>

namespace orvi::mediacore::codecs {

namespace {

// Module file names, by BackendId.
constexpr std::array<const char*, kBackendCount> kModuleFiles = {
    "libOrviCodecLibav.so", "libOrviCodecLame.so", "libOrviCodecVorbis.so",
    "libOrviCodecFlac.so",  "libOrviCodecAmr.so",
};

// The folder of the library this code is in: the modules lie next to it.
std::string ownFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || !info.dli_fname) return {};
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void loadBackendModule(BackendId id, LoadedBackend& into)
{
    const std::string path = ownFolder() + kModuleFiles[static_cast<std::size_t>(id)];
    // The module stays loaded for the process: its objects may outlive any one converter.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        into.error = std::string("the codec module cannot be loaded: ") + (why ? why : path);
        return;
    }
    auto entry = reinterpret_cast<BackendEntry>(dlsym(module, kBackendEntry));
    into.backend = entry ? entry() : nullptr;
    if (!into.backend) into.error = "the codec module " + path + " offers no backend";
}

}  // namespace orvi::mediacore::codecs
