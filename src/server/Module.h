// The server module: its lock count decides when the library may be unloaded.
#pragma once
#include "com/ModuleLock.h"

namespace orvi::server {

// Objects of the component hold a lock for their whole life; LockServer adds one too.
using com::ModuleLock;
using com::ModuleLockCount;
using com::ModuleLockHolder;
using com::ModuleUnlock;

}  // namespace orvi::server
