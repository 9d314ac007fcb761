// Modules of the component that bind a library of their own, loaded on first use.
#pragma once

namespace orvi::platform {

// The module of this name next to the binary this code is linked into (or, for a program of
// the build tree that links the code itself, in the lib folder beside its own), loaded for
// the process, and the address of its exported entry; null when either is missing.
void* LoadOwnModuleEntry(const char* module, const char* entry);

}  // namespace orvi::platform
