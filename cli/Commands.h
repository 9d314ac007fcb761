// The subcommands of orviaudio. Each returns the process exit status: 0 done, 1 the component
// (or the file system) refused an input, 2 wrong usage.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace orviaudio {

struct Command {
    const char* name;
    const char* summary;  // one line for `orviaudio --help`
    const char* usage;    // "orviaudio NAME ..." lines, each ending in a newline
    const char* help;     // what follows the usage in `orviaudio help NAME`
    int (*run)(const std::vector<std::string>& args);
};

extern const Command kInfoCommand;
extern const Command kDecodeCommand;
extern const Command kConvertCommand;
extern const Command kRegisterCommand;
extern const Command kUnregisterCommand;
extern const Command kTagsCommand;
extern const Command kSelfTestCommand;
extern const Command kFormatsCommand;

// Every command, in the order that the help lists them.
const std::vector<const Command*>& commands();
const Command* findCommand(const std::string& name);

void printUsage(std::FILE* to);
// The command's usage and help on stdout; returns 0.
int showHelp(const Command& command);
// "orviaudio: NAME: <problem>", the command's usage and where to read more, on stderr; returns 2.
int usageError(const Command& command, const std::string& problem);

}  // namespace orviaudio
