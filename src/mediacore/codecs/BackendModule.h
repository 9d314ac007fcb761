// Loading of one codec module, in the platform's form; Backends.cpp keeps what was loaded.
#pragma once
#include <cstddef>
#include <string>

#include "mediacore/codecs/Backend.h"

namespace orvi::mediacore::codecs {

constexpr std::size_t kBackendCount = static_cast<std::size_t>(BackendId::Amr) + 1;

struct LoadedBackend {
    bool tried = false;
    const Backend* backend = nullptr;
    std::string error;
};

// Loads the module of id (once per process) into `into`: its backend, or the reason for none.
void loadBackendModule(BackendId id, LoadedBackend& into);

}  // namespace orvi::mediacore::codecs
