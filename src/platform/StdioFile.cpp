#include "platform/StdioFile.h"

#include <sys/types.h>
#include <unistd.h>

namespace orvi::platform {

std::FILE* openStdio(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int seekStdio(std::FILE* stream, std::int64_t offset, int whence)
{
    return ::fseeko(stream, static_cast<off_t>(offset), whence);
}

std::int64_t tellStdio(std::FILE* stream) { return ::ftello(stream); }

bool syncStdio(std::FILE* stream)
{
    return std::fflush(stream) == 0 && !std::ferror(stream) && ::fsync(::fileno(stream)) == 0;
}

}  // namespace orvi::platform
