// Where the binary (program or library) that holds a given address was loaded from: modules and
// registration entries are found beside it. Pass the address of a function of that binary.
#pragma once
#include <string>

namespace orvi::platform {

// The binary's absolute path (UTF-8); empty when the system cannot tell.
std::string BinaryPathOf(const void* address);

// The binary's folder with a trailing separator; empty when the system cannot tell.
std::string BinaryFolderOf(const void* address);

}  // namespace orvi::platform
