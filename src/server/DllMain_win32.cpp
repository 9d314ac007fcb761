// DllMain of OrviAudioFile4.dll.
#include "server/DllEntry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        orvi::server::KeepModuleHandle(instance);
        // DllMain acts on process attach alone, so the loader may skip its thread notices.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
