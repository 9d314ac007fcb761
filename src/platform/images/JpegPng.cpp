// The image codecs module: JPEG through libturbojpeg, PNG through libpng.
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>

#include "platform/ImageCodecs.h"

namespace orvi::platform {
namespace {

struct TjHandle {
    tjhandle handle;
    explicit TjHandle(tjhandle h) : handle(h) {}
    ~TjHandle()
    {
        if (handle) tjDestroy(handle);
    }
};

// Adobe CMYK JPEGs store inverted values, so a channel is C * K / 255.
void cmykToBgra(const std::vector<std::uint8_t>& cmyk, Image& image)
{
    for (std::size_t i = 0; i + 3 < cmyk.size(); i += 4) {
        const unsigned c = cmyk[i], m = cmyk[i + 1], y = cmyk[i + 2], k = cmyk[i + 3];
        image.pixels[i] = std::uint8_t(y * k / 255);
        image.pixels[i + 1] = std::uint8_t(m * k / 255);
        image.pixels[i + 2] = std::uint8_t(c * k / 255);
        image.pixels[i + 3] = 0xFF;
    }
}

// A warning (for instance a truncated scan) still leaves a usable image.
bool tjSucceeded(int result, tjhandle handle) { return result == 0 || tjGetErrorCode(handle) == TJERR_WARNING; }

bool decodeJpeg(const std::uint8_t* bytes, std::size_t size, Image& image)
{
    image = Image{};
    if (!bytes || size == 0 || size > 0xFFFFFFFFu) return false;
    TjHandle tj(tjInitDecompress());
    if (!tj.handle) return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* source = const_cast<unsigned char*>(bytes);
    const auto length = static_cast<unsigned long>(size);
    if (tjDecompressHeader3(tj.handle, source, length, &width, &height, &subsampling, &colorspace) != 0) return false;
    if (width <= 0 || height <= 0 || !AllocateImage(image, std::uint64_t(width), std::uint64_t(height))) return false;

    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    std::vector<std::uint8_t> cmykPixels;
    if (cmyk) cmykPixels.assign(image.pixels.size(), 0);
    unsigned char* target = cmyk ? cmykPixels.data() : image.pixels.data();
    const int result = tjDecompress2(tj.handle, source, length, target, width, width * 4, height,
                                     cmyk ? TJPF_CMYK : TJPF_BGRA, TJFLAG_LIMITSCANS);
    if (!tjSucceeded(result, tj.handle)) {
        image = Image{};
        return false;
    }
    if (cmyk) cmykToBgra(cmykPixels, image);
    return true;
}

bool decodePng(const std::uint8_t* bytes, std::size_t size, Image& image)
{
    image = Image{};
    if (!bytes || size == 0) return false;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes, size)) {
        png_image_free(&png);
        return false;
    }
    png.format = PNG_FORMAT_BGRA;
    if (!AllocateImage(image, png.width, png.height)) {
        png_image_free(&png);
        return false;
    }
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), static_cast<png_int_32>(image.width * 4), nullptr)) {
        png_image_free(&png);
        image = Image{};
        return false;
    }
    return true;
}

bool encodeJpeg(const Image& image, std::vector<std::uint8_t>& out, int quality)
{
    if (!ConsistentImage(image) || image.width > 65500 || image.height > 65500) return false;
    TjHandle tj(tjInitCompress());
    if (!tj.handle) return false;
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int result = tjCompress2(tj.handle, image.pixels.data(), int(image.width), int(image.width * 4),
                                   int(image.height), TJPF_BGRA, &jpeg, &jpegSize, TJSAMP_420,
                                   std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
    const bool ok = result == 0 && jpeg && jpegSize > 0;
    if (ok) out.insert(out.end(), jpeg, jpeg + jpegSize);
    tjFree(jpeg);
    return ok;
}

bool encodePng(const Image& image, std::vector<std::uint8_t>& out)
{
    if (!ConsistentImage(image)) return false;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_BGRA;
    const auto stride = static_cast<png_int_32>(image.width * 4);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), stride, nullptr) || size == 0) {
        png_image_free(&png);
        return false;
    }
    const std::size_t start = out.size();
    out.resize(start + size);
    if (!png_image_write_to_memory(&png, out.data() + start, &size, 0, image.pixels.data(), stride, nullptr)) {
        png_image_free(&png);
        out.resize(start);
        return false;
    }
    out.resize(start + size);
    return true;
}

const ImageCodecs kCodecs = {decodeJpeg, decodePng, encodeJpeg, encodePng};

}  // namespace
}  // namespace orvi::platform

extern "C" __attribute__((visibility("default"))) const orvi::platform::ImageCodecs* OrviImageCodecs()
{
    return &orvi::platform::kCodecs;
}
