/*
 * Sorts an argument list into named options and plain operands in one pass from left to right,
 * checking them against the option table the caller supplies. Options are stored in the order
 * given, under the table's long name, so the lookups take that name even when the short form was
 * typed. Parsing stops at the first problem, so the stored results are complete only after an
 * empty return. The number helpers at the end turn option text into values and reject text with
 * anything left over.
 */
#include "Args.h"

#include <cerrno>
#include <cstdlib>

namespace orviaudio {
namespace {

const OptionSpec* findLong(const std::vector<OptionSpec>& specs, const std::string& name)
{
    for (const auto& spec : specs)
        if (name == spec.name) return &spec;
    return nullptr;
}

const OptionSpec* findShort(const std::vector<OptionSpec>& specs, char name)
{
    for (const auto& spec : specs)
        if (spec.shortName != 0 && spec.shortName == name) return &spec;
    return nullptr;
}

}  // namespace

std::string Args::parse(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs)
{
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option and becomes an operand.
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            operands_.push_back(arg);
            continue;
        }
        // Tested before the long form, which would otherwise look up an option with an empty name.
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        // Parsing goes on after a help request, so a later bad option still returns an error.
        if (arg == "--help" || arg == "-h") {
            help_ = true;
            continue;
        }
        const bool isLong = arg[1] == '-';
        std::string name = isLong ? arg.substr(2) : arg.substr(1, 1);
        // Tells "--name=" (an empty value) from "--name" (no value yet).
        std::optional<std::string> inlineValue;
        if (isLong) {
            // Only the first "=" splits, so --param=A=B gives the name param and the value A=B.
            if (auto eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
        } else if (arg.size() > 2) {
            inlineValue = arg.substr(2);  // -d/tmp
        }
        const OptionSpec* spec = isLong ? findLong(specs, name) : findShort(specs, name[0]);
        const std::string shown = isLong ? "--" + name : "-" + name;
        if (!spec) return "unknown option " + shown;
        if (!spec->takesValue) {
            // Short flags cannot be bundled: -fq reads as -f with the value q and ends here.
            if (inlineValue) return shown + " takes no value";
            given_.push_back({spec->name, ""});
            continue;
        }
        if (!inlineValue) {
            if (i + 1 == args.size()) return shown + " needs a value";
            // The next argument is taken even if it starts with a dash, so "-o -" and "--quality
            // -1" work.
            inlineValue = args[++i];
        }
        given_.push_back({spec->name, *inlineValue});
    }
    return "";
}

bool Args::has(const std::string& name) const
{
    for (const auto& g : given_)
        if (g.name == name) return true;
    return false;
}

std::optional<std::string> Args::value(const std::string& name) const
{
    std::optional<std::string> last;
    for (const auto& g : given_)
        if (g.name == name) last = g.value;
    return last;
}

std::vector<std::string> Args::values(const std::string& name) const
{
    std::vector<std::string> out;
    for (const auto& g : given_)
        if (g.name == name) out.push_back(g.value);
    return out;
}

std::optional<double> parseNumber(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || errno == ERANGE) return std::nullopt;
    return value;
}

std::optional<long> parseInteger(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (!end || *end != '\0' || errno == ERANGE) return std::nullopt;
    return value;
}

}  // namespace orviaudio
