#include "platform/OwnModule.h"

#ifndef _WIN32
#include <dlfcn.h>

#include <string>

namespace orvi::platform {
namespace {

// The folder of the binary this code is linked into.
std::string ownFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || !info.dli_fname) return {};
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

void* LoadOwnModuleEntry(const char* module, const char* entry)
{
    const std::string folder = ownFolder();
    for (const std::string& path : {folder + module, folder + "../lib/" + module}) {
        // Never unloaded: what the module made may outlive any one caller.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) continue;
        if (void* found = dlsym(handle, entry)) return found;
    }
    return nullptr;
}

}  // namespace orvi::platform
#endif
