#include "mediacore/codecs/BackendModule.h"

#include <dlfcn.h>

#include <array>

#include "platform/BinaryPath.h"

namespace orvi::mediacore::codecs {

namespace {

// Module file names, by BackendId.
constexpr std::array<const char*, kBackendCount> kModuleFiles = {
    "libOrviCodecLibav.so", "libOrviCodecLame.so", "libOrviCodecVorbis.so",
    "libOrviCodecFlac.so",  "libOrviCodecAmr.so",
};

}  // namespace

void loadBackendModule(BackendId id, LoadedBackend& into)
{
    // The modules lie next to the library this code is in.
    const std::string folder = platform::BinaryFolderOf(reinterpret_cast<const void*>(&loadBackendModule));
    const std::string path = folder + kModuleFiles[static_cast<std::size_t>(id)];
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
