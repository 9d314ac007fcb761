#include "formats/XiphLibrary.h"

namespace orvi::formats {

// Linked in from formats/xiph/.
extern const XiphLibrary kXiphLibrary;

const XiphLibrary* xiphLibrary() { return &kXiphLibrary; }

}  // namespace orvi::formats
