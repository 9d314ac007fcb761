// Win32 form of the stdio streams: wide paths, _fseeki64, _commit.
#include "platform/StdioFile.h"

#include <io.h>

#include "platform/Win32Api.h"

namespace orvi::platform {

std::FILE* openStdio(const std::string& path, const char* mode)
{
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(win32::WidePath(path).c_str(), wideMode.c_str());
}

// A seek ends the end-of-file state; Wine's runtime keeps the mark, so it is cleared here (an
// error mark stays).
int seekStdio(std::FILE* stream, std::int64_t offset, int whence)
{
    const int result = ::_fseeki64(stream, offset, whence);
    if (result == 0 && std::feof(stream) && !std::ferror(stream)) std::clearerr(stream);
    return result;
}

std::int64_t tellStdio(std::FILE* stream) { return ::_ftelli64(stream); }

bool syncStdio(std::FILE* stream)
{
    return std::fflush(stream) == 0 && !std::ferror(stream) && ::_commit(::_fileno(stream)) == 0;
}

}  // namespace orvi::platform
