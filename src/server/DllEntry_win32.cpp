// The module handle of OrviAudioFile4.dll, kept by its DllMain, for registration and the type
// library.
#include "server/DllEntry.h"

namespace orvi::server {
namespace {

HMODULE g_module = nullptr;

}  // namespace

HMODULE ModuleHandle()
{
    if (g_module) return g_module;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ModuleHandle), &self);
    return self;
}

void KeepModuleHandle(HMODULE module) { g_module = module; }

}  // namespace orvi::server
