// Stdio streams for the codec libraries that read and write through FILE*: UTF-8 paths and
// 64-bit positions on every platform.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace orvi::platform {

std::FILE* openStdio(const std::string& path, const char* mode);
// As fseek and ftell, with 64-bit offsets; a seek clears the end-of-file mark on every platform.
int seekStdio(std::FILE* stream, std::int64_t offset, int whence);
std::int64_t tellStdio(std::FILE* stream);
// Flushes the stream and its file to disk; false when either fails.
bool syncStdio(std::FILE* stream);

}  // namespace orvi::platform
