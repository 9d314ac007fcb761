#include "platform/BinaryPath.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace orvi::platform {

std::string BinaryPathOf(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    std::string path = info.dli_fname;
    if (path.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    return path;
}

namespace {

// The folder part of a path, with its trailing separator; the current folder for a bare name.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

std::string BinaryFolderOf(const void* address)
{
    const std::string path = BinaryPathOf(address);
    return path.empty() ? std::string() : folderOf(path);
}

}  // namespace orvi::platform
