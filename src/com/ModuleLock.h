// The lock count of the server module an object lives in: objects hold a lock for their whole
// life, and the module may be unloaded when the count is 0. The server module defines these.
#pragma once
#include <orvi/Types.h>

namespace orvi::com {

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

}  // namespace orvi::com
