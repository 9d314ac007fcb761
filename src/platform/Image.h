// Image decoding and encoding for embedded pictures: JPEG, PNG and BMP to and from
// top-down 32-bit B, G, R, A pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvi::platform {

// Images above this many pixels are refused before any pixel memory is allocated.
constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top-down, B G R A

    bool empty() const { return width == 0 || height == 0; }
};

enum class ImageFormat { Unknown, Jpeg, Png, Bmp };

// Recognises the format by its signature.
ImageFormat DetectImageFormat(const std::uint8_t* bytes, std::size_t size);

// Any of the formats above; false (and an empty image) for bytes that cannot be decoded.
bool DecodeImage(const std::uint8_t* bytes, std::size_t size, Image& image);
bool DecodeJpeg(const std::uint8_t* bytes, std::size_t size, Image& image);
bool DecodePng(const std::uint8_t* bytes, std::size_t size, Image& image);
// A BMP file, or a device-independent bitmap without the 14-byte file header when
// withFileHeader is false.
bool DecodeBmp(const std::uint8_t* bytes, std::size_t size, Image& image, bool withFileHeader = true);

// Encoders append nothing and return false for an empty or inconsistent image.
bool EncodeJpeg(const Image& image, std::vector<std::uint8_t>& out, int quality = 90);
bool EncodePng(const Image& image, std::vector<std::uint8_t>& out);
// 24-bit for opaque images, 32-bit with the alpha byte otherwise; rows bottom-up.
bool EncodeBmp(const Image& image, std::vector<std::uint8_t>& out);

// True when width and height are non-zero and the pixel count is within kMaxImagePixels.
inline bool AcceptableImageSize(std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0) return false;
    if (width > kMaxImagePixels || height > kMaxImagePixels) return false;
    return width * height <= kMaxImagePixels;
}

// Makes image width x height zeroed pixels; false, with the image empty, for a size that is
// not acceptable.
inline bool AllocateImage(Image& image, std::uint64_t width, std::uint64_t height)
{
    image = Image{};
    if (!AcceptableImageSize(width, height)) return false;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels.assign(static_cast<std::size_t>(width * height * 4), 0);
    return true;
}

// True when the image is acceptable and holds exactly its pixels.
inline bool ConsistentImage(const Image& image)
{
    return !image.empty() && AcceptableImageSize(image.width, image.height) &&
           image.pixels.size() == std::size_t(image.width) * image.height * 4;
}

}  // namespace orvi::platform
