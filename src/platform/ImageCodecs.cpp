/*
 * Loads the codec module on the first call and keeps the result, so a failed load stays null
 * without a retry.
 */
#include "platform/ImageCodecs.h"

#ifndef _WIN32
#include "platform/OwnModule.h"

namespace orvi::platform {

const ImageCodecs* imageCodecs()
{
    static const ImageCodecs* const codecs = [] {
        auto entry = reinterpret_cast<ImageCodecsEntry>(LoadOwnModuleEntry(kImageCodecsModule, kImageCodecsEntry));
        return entry ? entry() : nullptr;
    }();
    return codecs;
}

}  // namespace orvi::platform
#endif
