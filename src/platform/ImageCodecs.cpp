#include "platform/ImageCodecs.h"

#ifndef _WIN32
#include <dlfcn.h>

#include <string>

#include "platform/BinaryPath.h"

namespace orvi::platform {
namespace {

// The module lies next to the component's libraries; a program of the build tree that links
// this code itself finds it in the lib folder beside its own.
const ImageCodecs* loadImageCodecs()
{
    const std::string folder = BinaryFolderOf(reinterpret_cast<const void*>(&loadImageCodecs));
    for (const std::string& path : {folder + kImageCodecsModule, folder + "../lib/" + kImageCodecsModule}) {
        // Loaded for the process: images it made may outlive any one caller.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) continue;
        auto entry = reinterpret_cast<ImageCodecsEntry>(dlsym(module, kImageCodecsEntry));
        if (entry) return entry();
    }
    return nullptr;
}

}  // namespace

const ImageCodecs* imageCodecs()
{
    static const ImageCodecs* const codecs = loadImageCodecs();
    return codecs;
}

}  // namespace orvi::platform
#endif
