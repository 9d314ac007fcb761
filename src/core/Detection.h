// Format detection as the object does it: the table's content probes first, then the file
// name's extension.
#pragma once
#include <string>
#include <string_view>

#include "formats/FormatTable.h"

namespace orvi::core {

inline std::string LowerExtension(const std::string& path) { return formats::LowerExtension(path); }

inline int DetectionCodeForExtension(std::string_view extension) { return formats::DetectionCodeForExtension(extension); }

}  // namespace orvi::core
