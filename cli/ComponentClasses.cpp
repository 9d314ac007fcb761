#include "Host.h"

namespace orviaudio {

// The library's classes are built into its class table: CoCreateInstance finds them as it is.
HRESULT reachComponentClasses() { return S_OK; }

}  // namespace orviaudio
