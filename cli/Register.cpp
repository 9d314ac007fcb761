// orviaudio register / unregister: the component's classes, AppID and type library into the
// registry store (or out of it), through the library's own DllRegisterServer and
// DllUnregisterServer.
#include <cstdio>
#include <cstdlib>

#include "Args.h"
#include "Commands.h"
#include "Host.h"

namespace orviaudio {
namespace {

// Both commands run through here and differ only in `entry`, the word printed on success and the
// command shown in help. Usage problems and help return before `entry` is called.
int runRegistration(const Command& command, HRESULT (*entry)(), const char* done, const std::vector<std::string>& arguments)
{
    Args args;
    if (std::string problem = args.parse(arguments, {{"registry", 0, true}}); !problem.empty())
        return usageError(command, problem);
    if (args.help()) return showHelp(command);
    if (!args.operands().empty()) return usageError(command, "takes no files");
    // The option is handed over through the environment, as `entry` takes no arguments; it
    // replaces an inherited ORVI_REGISTRY for this process. An empty path is refused rather than
    // passed on.
    if (auto path = args.value("registry")) {
        if (path->empty()) return usageError(command, "--registry needs a path");
        ::setenv("ORVI_REGISTRY", path->c_str(), 1);
    }
    // Old error details must not be reported as the reason for a failure of this call.
    clearErrorInfo();
    const HRESULT hr = entry();
    const char* store = std::getenv("ORVI_REGISTRY");
    // Serves the messages only: an unset and an empty variable both read as the default store.
    const std::string where = store && *store ? store : "the registry store";
    if (FAILED(hr)) {
        printFailure(where, failureOf(hr));
        return 1;
    }
    std::printf("%s OrviAudioFile4 (%s)\n", done, where.c_str());
    return 0;
}

int runRegister(const std::vector<std::string>& args)
{
    return runRegistration(kRegisterCommand, DllRegisterServer, "registered", args);
}

int runUnregister(const std::vector<std::string>& args)
{
    return runRegistration(kUnregisterCommand, DllUnregisterServer, "unregistered", args);
}

// Shared by both commands, so the wording has to fit either.
const char* const kRegistryHelp =
    "\n      --registry PATH  the registry store file (default: $ORVI_REGISTRY, else the store\n"
    "                       under the XDG config folder)\n\n"
    "Hosts that create the classes by ProgID (\"OrviAudioFile4.AudioFile4\",\n"
    "\"OrviAudioFile4.AudioFile4TagEditor\") find the library through these entries.\n";

}  // namespace

const Command kRegisterCommand = {
    "register",
    "register the component's classes in the registry store",
    "orviaudio register [--registry PATH]\n",
    kRegistryHelp,
    runRegister,
};

const Command kUnregisterCommand = {
    "unregister",
    "remove the component's classes from the registry store",
    "orviaudio unregister [--registry PATH]\n",
    kRegistryHelp,
    runUnregister,
};

}  // namespace orviaudio
