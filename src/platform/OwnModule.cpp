#include "platform/OwnModule.h"

#ifndef _WIN32
#include <dlfcn.h>

#include <string>

#include "platform/BinaryPath.h"

namespace orvi::platform {

void* LoadOwnModuleEntry(const char* module, const char* entry)
{
    const std::string folder = BinaryFolderOf(reinterpret_cast<const void*>(&LoadOwnModuleEntry));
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
