// Command-line options of a subcommand: `--name value`, `--name=value`, `-x value`, flags,
// `--` before operands that start with a dash, and `-` as an operand (standard input/output).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace orviaudio {

struct OptionSpec {
    const char* name;        // without the leading dashes
    char shortName = 0;      // 0: none
    bool takesValue = false;
};

class Args {
public:
    // Empty when the arguments fit the options, else what is wrong. `--help` and `-h` are
    // always known.
    std::string parse(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);

    bool help() const { return help_; }
    bool has(const std::string& name) const;
    // The last value given for the option.
    std::optional<std::string> value(const std::string& name) const;
    // Every value given for the option, in order.
    std::vector<std::string> values(const std::string& name) const;
    const std::vector<std::string>& operands() const { return operands_; }

private:
    struct Given {
        std::string name, value;
    };
    std::vector<Given> given_;
    std::vector<std::string> operands_;
    bool help_ = false;
};

// Numbers as options carry them; none when the text is not one, in full.
std::optional<double> parseNumber(const std::string& text);
std::optional<long> parseInteger(const std::string& text);

}  // namespace orviaudio
