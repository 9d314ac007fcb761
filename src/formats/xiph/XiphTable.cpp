// The FLAC, Ogg and Vorbis library functions the component calls, as one table: the whole of
// the module that binds those libraries (the Windows form links it in).
#include "formats/XiphLibrary.h"

namespace orvi::formats {

#define ORVI_XIPH_ADDRESS(name) &::name,
extern const XiphLibrary kXiphLibrary;
const XiphLibrary kXiphLibrary = {ORVI_XIPH_FUNCTIONS(ORVI_XIPH_ADDRESS)};
#undef ORVI_XIPH_ADDRESS

}  // namespace orvi::formats

#ifndef _WIN32
extern "C" __attribute__((visibility("default"))) const orvi::formats::XiphLibrary* OrviXiph()
{
    return &orvi::formats::kXiphLibrary;
}
#endif
