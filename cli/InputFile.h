// An input as given on the command line: a path, or `-` for standard input, which is copied
// into a temporary file named with the extension its first bytes suggest (the component tells
// several formats only by extension).
#pragma once
#include <string>

#include "Host.h"
#include "OutputFile.h"

namespace orviaudio {

class InputFile {
public:
    // Throws Failure when standard input cannot be copied.
    explicit InputFile(const std::string& given);
    // What the user called it ("-" for standard input) and where the component opens it.
    const std::string& name() const { return given_; }
    const std::string& path() const { return staged_.path().empty() ? given_ : staged_.path(); }

private:
    std::string given_;
    TemporaryFile staged_;
};

// The failure to open `path` with the system's reason added: no such file, permission denied,
// a folder, an empty file, an unknown format or a damaged file.
Failure withOpenReason(const std::string& path, Failure failure);

// The lower-case extension of a path with its dot, or empty.
std::string extensionOf(const std::string& path);

}  // namespace orviaudio
