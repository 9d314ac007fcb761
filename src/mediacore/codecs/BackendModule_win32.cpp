// Win32 form: the codec backends and their static libraries are linked into the media core,
// so "loading" one is taking its object.
#include "mediacore/codecs/BackendModule.h"

#include <array>

const orvi::mediacore::codecs::Backend* OrviCodecBackendLibav();
const orvi::mediacore::codecs::Backend* OrviCodecBackendLame();
const orvi::mediacore::codecs::Backend* OrviCodecBackendVorbis();
const orvi::mediacore::codecs::Backend* OrviCodecBackendFlac();
const orvi::mediacore::codecs::Backend* OrviCodecBackendAmr();

namespace orvi::mediacore::codecs {

void loadBackendModule(BackendId id, LoadedBackend& into)
{
    // By BackendId.
    static constexpr std::array<BackendEntry, kBackendCount> kLinked = {
        OrviCodecBackendLibav, OrviCodecBackendLame, OrviCodecBackendVorbis, OrviCodecBackendFlac, OrviCodecBackendAmr,
    };
    into.backend = kLinked[static_cast<std::size_t>(id)]();
}

}  // namespace orvi::mediacore::codecs
