/*
 * Loads the library table from its module on the first call and returns the same pointer from then
 * on.
 */
#include "formats/XiphLibrary.h"

#include "platform/OwnModule.h"

namespace orvi::formats {

const XiphLibrary* xiphLibrary()
{
    // The static initialiser runs once, even with several threads calling, and a null result is
    // kept too: a failed load is not tried again.
    static const XiphLibrary* const library = [] {
        auto entry = reinterpret_cast<XiphLibraryEntry>(platform::LoadOwnModuleEntry(kXiphLibraryModule, kXiphLibraryEntry));
        return entry ? entry() : nullptr;
    }();
    return library;
}

}  // namespace orvi::formats
