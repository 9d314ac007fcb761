// JPEG and PNG through libturbojpeg and libpng, built as a module of their own
// (platform/images/) and loaded when a picture is first decoded or encoded, so that a process
// that touches no picture maps neither library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Image.h"

namespace orvi::platform {

struct ImageCodecs {
    bool (*decodeJpeg)(const std::uint8_t* bytes, std::size_t size, Image& image);
    bool (*decodePng)(const std::uint8_t* bytes, std::size_t size, Image& image);
    bool (*encodeJpeg)(const Image& image, std::vector<std::uint8_t>& out, int quality);
    bool (*encodePng)(const Image& image, std::vector<std::uint8_t>& out);
};

// The module's codecs, loaded on first use (once per process); null when it cannot be loaded.
const ImageCodecs* imageCodecs();

// The entry point the module exports.
using ImageCodecsEntry = const ImageCodecs* (*)();
inline constexpr const char* kImageCodecsEntry = "OrviImageCodecs";
inline constexpr const char* kImageCodecsModule = "libOrviImageCodecs.so";

}  // namespace orvi::platform
