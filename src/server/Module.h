// The server module: its lock count decides when the library may be unloaded.
#pragma once
#include <orvi/Types.h>

namespace orvi::server {

// Objects of the component hold a lock for their whole life; LockServer adds one too.
void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

// RAII form for an object's lifetime lock.
class ModuleLockHolder {
public:
    ModuleLockHolder() { ModuleLock(); }
    ~ModuleLockHolder() { ModuleUnlock(); }
    ModuleLockHolder(const ModuleLockHolder&) = delete;
    ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
};

}  // namespace orvi::server
