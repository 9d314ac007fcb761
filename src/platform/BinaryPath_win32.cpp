#include "platform/BinaryPath.h"

#include "platform/Win32Api.h"

namespace orvi::platform {
namespace {

// The folder part of a path, with its trailing separator; the current folder for a bare name.
std::string folderOf(const std::string& path)
{
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string(".\\") : path.substr(0, separator + 1);
}

}  // namespace

std::string BinaryPathOf(const void* address) { return win32::ModulePathOf(address); }

std::string BinaryFolderOf(const void* address)
{
    const std::string path = BinaryPathOf(address);
    return path.empty() ? std::string() : folderOf(path);
}

}  // namespace orvi::platform
