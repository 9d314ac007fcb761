// The subcommands of orviaudio; each returns the process exit status.
#pragma once
#include <string>
#include <vector>

namespace orviaudio {

int runInfo(const std::vector<std::string>& args);
int runDecode(const std::vector<std::string>& args);
int runSelfTest(const std::vector<std::string>& args);

}  // namespace orviaudio
