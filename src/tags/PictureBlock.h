// The picture block of FLAC files (metadata block type 6), which Ogg streams carry base64
// encoded in a METADATA_BLOCK_PICTURE comment: picture type, MIME type, description, size and
// colour depth, and the image bytes. All numbers are big-endian 32-bit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/TagSet.h"

namespace orvi::tags {

inline constexpr std::uint32_t kPictureTypeFrontCover = 3;
inline constexpr std::string_view kOggPictureCommentName = "METADATA_BLOCK_PICTURE";

struct PictureBlock {
    std::uint32_t type = kPictureTypeFrontCover;
    std::string mimeType;
    std::string description;  // UTF-8
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;   // bits per pixel
    std::uint32_t colors = 0;  // of an indexed image, else 0
    std::vector<std::uint8_t> data;
};

// The block's fields; nothing when a length runs past the bytes or the image is empty.
std::optional<PictureBlock> ParsePictureBlock(const std::uint8_t* bytes, std::size_t size);
std::vector<std::uint8_t> SerializePictureBlock(const PictureBlock& block);

// Standard base64 (RFC 4648) with padding. Decoding skips line breaks and refuses anything
// else outside the alphabet.
std::string EncodeBase64(const std::uint8_t* bytes, std::size_t size);
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

// A front cover whose image decodes becomes the TagSet's picture (replacing the one it held);
// false for other picture types and for images that do not decode.
bool TakeFrontCover(const PictureBlock& block, TagSet& tags);

// The TagSet's picture as a JPEG front cover; nothing without a picture or when it cannot be
// encoded.
std::optional<PictureBlock> FrontCoverBlockOf(const TagSet& tags);

}  // namespace orvi::tags
