// Win32 form of the codec backends: DLLs beside the component, loaded on first use.
#include "mediacore/codecs/BackendModule.h"

#include <array>

#include "platform/Win32Api.h"

namespace orvi::mediacore::codecs {

namespace {

// Module file names, by BackendId.
constexpr std::array<const char*, kBackendCount> kModuleFiles = {
    "OrviCodecLibav.dll", "OrviCodecLame.dll", "OrviCodecVorbis.dll", "OrviCodecFlac.dll", "OrviCodecAmr.dll",
};

// The folder of the module this code is in: the codec modules lie next to it.
std::string ownFolder()
{
    const std::string path = platform::win32::ModulePathOf(reinterpret_cast<const void*>(&ownFolder));
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void loadBackendModule(BackendId id, LoadedBackend& into)
{
    const std::string path = ownFolder() + kModuleFiles[static_cast<std::size_t>(id)];
    // The module stays loaded for the process: its objects may outlive any one converter.
    platform::win32::Handle module = platform::win32::LoadModule(path);
    if (!module) {
        into.error = "the codec module cannot be loaded: " + path;
        return;
    }
    auto entry = reinterpret_cast<BackendEntry>(platform::win32::FindExport(module, kBackendEntry));
    into.backend = entry ? entry() : nullptr;
    if (!into.backend) into.error = "the codec module " + path + " offers no backend";
}

}  // namespace orvi::mediacore::codecs
