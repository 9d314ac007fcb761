// The component is linked into orviaudio.exe; its classes go to the system's class table, so
// that the commands create them by CoCreateInstance, as any host does, without a registration.
#include "Host.h"

#include "com/ClassRegistry.h"

namespace orviaudio {

HRESULT reachComponentClasses() { return orvi::com::PublishBuiltinClasses(); }

}  // namespace orviaudio
