// The subcommands of orviaudio; each returns the process exit status (0 done, 1 failed,
// 2 wrong usage).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace orviaudio {

int runInfo(const std::vector<std::string>& args);
int runDecode(const std::vector<std::string>& args);
int runSelfTest(const std::vector<std::string>& args);

void printUsage(std::FILE* to);
// Prints "orviaudio: <problem>" and the usage on stderr; returns 2.
int usageError(const std::string& problem);

}  // namespace orviaudio
