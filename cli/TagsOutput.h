// How orviaudio shows tags: lines of text under a file's name, or a JSON object.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "Describe.h"

namespace orviaudio {

// "  title     Song" lines, one per tag that is set.
std::string tagLines(const Tags& tags);
nlohmann::ordered_json tagsJson(const Tags& tags);

}  // namespace orviaudio
