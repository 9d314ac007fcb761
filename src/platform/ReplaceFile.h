// Crash-safe replacement of a file's whole contents.
#pragma once
#include <functional>
#include <string>

#include "platform/File.h"

namespace orvi::platform {

// Lets write fill a temporary file in the same folder, flushes it to disk and renames it over
// path in one step; permissions and owner are kept. On any failure the temporary file is
// removed and path is untouched. True when path holds the new contents.
bool ReplaceFileContents(const std::string& path, const std::function<bool(File&)>& write);

}  // namespace orvi::platform
