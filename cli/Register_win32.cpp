// orviaudio register / unregister on Windows: the servers installed beside orviaudio.exe,
// OrviMediaCore.dll and OrviAudioFile4.dll, write their entries into the system registry (or
// remove them) through their own DllRegisterServer and DllUnregisterServer, as regsvr32 does.
#include <cstdio>
#include <string>

#include "Args.h"
#include "Commands.h"
#include "Host.h"

namespace orviaudio {
namespace {

// In the order they register; they unregister the other way round.
constexpr const wchar_t* kServers[] = {L"OrviMediaCore.dll", L"OrviAudioFile4.dll"};

// The folder of the running executable, its last separator kept so that a server's name can be
// appended as it is: C:\tools\orviaudio.exe gives C:\tools\. Empty when the system gives no name.
std::wstring programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A name that does not fit is cut and the buffer's size returned, so n equal to the size
        // means too small: the buffer then grows from 260 to 520 characters and the call is
        // repeated. Only a smaller n is the length of a whole name.
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::string utf8Of(const std::wstring& text) { return toUtf8(text.data(), text.size()); }

// The system's text for a Win32 error.
std::string systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text itself and stores its address, hence the
    // cast of a pointer to a pointer. IGNORE_INSERTS is needed because no arguments are given for
    // placeholders such as %1.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(error);
    // LocalFree accepts null, so the case without a message needs no branch.
    LocalFree(text);
    // System messages end in a full stop and a line break; without them "Access is denied." can
    // stand inside a longer line.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return utf8Of(message);
}

// Calls the entry point of one server; throws Failure.
void callServer(const std::wstring& path, const char* entry)
{
    using Entry = HRESULT(STDAPICALLTYPE*)();
    // The altered search path makes the loader look for the DLLs this server depends on in the
    // server's own folder.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) throw Failure{"cannot load", S_OK, utf8Of(path), systemMessage(GetLastError())};
    auto call = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
    if (!call) {
        FreeLibrary(module);
        throw Failure{std::string("has no ") + entry, S_OK, utf8Of(path)};
    }
    clearErrorInfo();
    const HRESULT hr = call();
    // Built while the module is still loaded: whatever the server left behind to explain its error
    // may have its code in that module.
    Failure failure = FAILED(hr) ? failureOf(hr) : Failure{};
    FreeLibrary(module);
    if (FAILED(hr)) {
        // The HRESULT does not tell which server failed, so its path is added here.
        failure.file = utf8Of(path);
        throw failure;
    }
}

int runRegistration(const Command& command, bool registering, const std::vector<std::string>& arguments)
{
    Args args;
    // The option is declared to the parser although it is refused below, so that it gets a message
    // of its own.
    if (std::string problem = args.parse(arguments, {{"registry", 0, true}}); !problem.empty())
        return usageError(command, problem);
    if (args.help()) return showHelp(command);
    if (!args.operands().empty()) return usageError(command, "takes no files");
    if (args.value("registry")) return usageError(command, "--registry is not used on Windows: the entries go to the system registry");
    const std::wstring folder = programFolder();
    try {
        if (registering) {
            // A failure throws out of the loop, so the servers after it are not called.
            for (const wchar_t* server : kServers) callServer(folder + server, "DllRegisterServer");
        } else {
            for (auto it = std::rbegin(kServers); it != std::rend(kServers); ++it) callServer(folder + *it, "DllUnregisterServer");
        }
    } catch (const Failure& failure) {
        printFailure("", failure);
        return 1;
    }
    std::printf("%s OrviAudioFile4 (the system registry)\n", registering ? "registered" : "unregistered");
    return 0;
}

int runRegister(const std::vector<std::string>& args) { return runRegistration(kRegisterCommand, true, args); }

int runUnregister(const std::vector<std::string>& args) { return runRegistration(kUnregisterCommand, false, args); }

const char* const kRegistryHelp =
    "\nOrviMediaCore.dll and OrviAudioFile4.dll, in the folder of orviaudio.exe, write their\n"
    "entries into the system registry (or remove them), as regsvr32 does; this needs the rights\n"
    "to write HKEY_CLASSES_ROOT. Hosts that create the classes by ProgID\n"
    "(\"OrviAudioFile4.AudioFile4\", \"OrviAudioFile4.AudioFile4TagEditor\") or by CLSID find the\n"
    "servers through these entries. orviaudio itself needs none: the component is built in.\n";

}  // namespace

// The entry and its function refer to each other: the table leads to runRegister, which hands the
// entry back for usage errors and help.
const Command kRegisterCommand = {
    "register",
    "register the component's servers in the system registry",
    "orviaudio register\n",
    kRegistryHelp,
    runRegister,
};

const Command kUnregisterCommand = {
    "unregister",
    "remove the component's servers from the system registry",
    "orviaudio unregister\n",
    kRegistryHelp,
    runUnregister,
};

}  // namespace orviaudio
