/*
 * Keeps one load result per backend for the life of the process, under a lock held during the load
 * so that concurrent callers wait for it.
 */
#include "mediacore/codecs/Backend.h"

#include <array>
#include <mutex>

#include "mediacore/codecs/BackendModule.h"

namespace orvi::mediacore::codecs {

const Backend* backend(BackendId id, std::string& error)
{
    static std::mutex lock;
    static std::array<LoadedBackend, kBackendCount> loaded;
    const auto index = static_cast<std::size_t>(id);
    std::lock_guard<std::mutex> guard(lock);
    LoadedBackend& slot = loaded[index];
    if (!slot.tried) {
        // Set before loading, so a module that failed is not tried again and its stored error is
        // repeated.
        slot.tried = true;
        loadBackendModule(id, slot);
    }
    if (!slot.backend) error = slot.error;
    return slot.backend;
}

}  // namespace orvi::mediacore::codecs
