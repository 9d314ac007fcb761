// The module handle of the Windows DLL, kept by DllMain.
#pragma once
#ifdef _WIN32
#include <orvi/Types.h>

namespace orvi::server {

// The DLL's own module, or the program's when the server is linked into it.
HMODULE ModuleHandle();
void KeepModuleHandle(HMODULE module);

}  // namespace orvi::server
#endif
