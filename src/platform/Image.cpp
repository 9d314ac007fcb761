/*
 * Turns JPEG, PNG and BMP bytes into B G R A pixels and back. DecodeImage picks a decoder from the
 * leading bytes. JPEG and PNG calls go on to the table that imageCodecs() returns and are defined
 * here only outside Windows, while BMP is read and written by the code itself. A BMP decode first
 * fills a BmpLayout from the headers, then checks that the pixel rows fit the input, and only then
 * allocates the image and converts the rows. That order lets decodeBmpRows index its input without
 * bounds checks of its own.
 */
#include "platform/Image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/ByteOrder.h"

#ifndef _WIN32
#include "platform/ImageCodecs.h"
#endif

namespace orvi::platform {
namespace {

constexpr std::size_t kBmpFileHeaderSize = 14;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

bool opaque(const Image& image)
{
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 0xFF) return false;
    return true;
}

// ---- BMP ------------------------------------------------------------------------------

struct ChannelMask {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    unsigned bits = 0;

    // Derives the position and width of the channel: 0x03E0 gives shift 5 and bits 5. A zero mask
    // has to leave first, because the search for its lowest set bit would never find one.
    explicit ChannelMask(std::uint32_t m = 0) : mask(m)
    {
        if (!mask) return;
        while (((mask >> shift) & 1u) == 0) ++shift;
        while (bits < 32 - shift && (mask >> shift) >> bits) ++bits;
    }
    // Narrow channels are widened by repeating their bits, as 5 bits 10101 become 10101101.
    std::uint8_t extract(std::uint32_t value) const
    {
        if (!mask) return 0;
        const std::uint32_t v = (value & mask) >> shift;
        // A channel wider than 8 bits keeps its upper 8: a 10-bit 0x3FF is shifted right by 2 and
        // gives 0xFF.
        if (bits >= 8) return std::uint8_t(v >> (bits - 8));
        std::uint32_t widened = v << (8 - bits);
        // Each pass doubles the number of valid bits: 3 bits 101 start as 10100000, become
        // 10110100 with filled at 3 and 10110110 with filled at 6.
        for (unsigned filled = bits; filled < 8; filled *= 2) widened |= widened >> filled;
        return std::uint8_t(widened);
    }
};

struct BmpLayout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    unsigned bitsPerPixel = 0;
    std::uint32_t compression = kBiRgb;
    std::size_t paletteEntrySize = 4;
    // Counts from the start of the DIB header, not from the file header before it; headerEnd does
    // the same.
    std::size_t paletteOffset = 0;
    std::size_t paletteCount = 0;
    ChannelMask red, green, blue, alpha;
    bool hasMasks = false;
    std::size_t headerEnd = 0;  // first byte after header, masks and palette
};

// Fills layout from the header and returns false for a form that decodeBmpRows does not handle;
// layout may then be partly filled and must not be used.
bool readBmpLayout(const std::uint8_t* dib, std::size_t size, BmpLayout& layout)
{
    if (size < 4) return false;
    const std::uint32_t headerSize = ReadLe32(dib);
    if (headerSize == 12) {
        if (size < 12) return false;
        // This short header stores unsigned 16-bit sizes, so it cannot ask for top-down rows, and
        // its palette entries have no fourth byte.
        layout.width = ReadLe16(dib + 4);
        layout.height = ReadLe16(dib + 6);
        layout.bitsPerPixel = ReadLe16(dib + 10);
        layout.paletteEntrySize = 3;
        layout.paletteOffset = 12;
        if (layout.bitsPerPixel <= 8) layout.paletteCount = std::size_t(1) << layout.bitsPerPixel;
    } else if (headerSize >= 40 && headerSize <= size) {
        layout.width = static_cast<std::int32_t>(ReadLe32(dib + 4));
        // Widened to 64 bits before the sign is dropped, since -2147483648 has no positive 32-bit
        // counterpart.
        const std::int64_t height = static_cast<std::int32_t>(ReadLe32(dib + 8));
        layout.topDown = height < 0;
        layout.height = height < 0 ? -height : height;
        layout.bitsPerPixel = ReadLe16(dib + 14);
        layout.compression = ReadLe32(dib + 16);
        const std::uint32_t colorsUsed = ReadLe32(dib + 32);
        std::size_t offset = headerSize;
        if (layout.compression == kBiBitfields || layout.compression == kBiAlphaBitfields) {
            const std::size_t maskCount = layout.compression == kBiAlphaBitfields ? 4 : 3;
            // Version 2 and later headers hold the masks themselves; version 1 puts them behind.
            const std::size_t masksAt = 40;
            // Masks behind a 40-byte header push the palette back, to 52 with three masks and to
            // 56 with four.
            if (headerSize == 40) offset += 4 * maskCount;
            if (masksAt + 4 * maskCount > size) return false;
            layout.red = ChannelMask(ReadLe32(dib + masksAt));
            layout.green = ChannelMask(ReadLe32(dib + masksAt + 4));
            layout.blue = ChannelMask(ReadLe32(dib + masksAt + 8));
            // With three masks, an alpha mask is read only if the header is long enough to hold
            // bytes 52 to 55; otherwise those bytes can belong to the palette or the pixels.
            if (maskCount == 4 || headerSize >= 56) layout.alpha = ChannelMask(ReadLe32(dib + masksAt + 12));
            layout.hasMasks = true;
        }
        layout.paletteOffset = offset;
        if (layout.bitsPerPixel <= 8) {
            const std::size_t full = std::size_t(1) << layout.bitsPerPixel;
            // Zero means a full palette, 16 entries at 4 bits; larger counts are capped, as an
            // index cannot reach beyond full.
            layout.paletteCount = colorsUsed == 0 ? full : std::min<std::size_t>(colorsUsed, full);
        }
    } else {
        return false;
    }
    layout.headerEnd = layout.paletteOffset + layout.paletteCount * layout.paletteEntrySize;
    if (layout.headerEnd > size) return false;

    switch (layout.bitsPerPixel) {
    case 1: case 4: case 8: case 24:
        if (layout.compression != kBiRgb) return false;
        break;
    case 16: case 32:
        // Without masks in the file, 16-bit pixels are read as 5-5-5 with no alpha, and the top
        // byte of 32-bit pixels is taken as alpha unless decodeBmpRows finds it zero throughout.
        if (layout.compression == kBiRgb) {
            layout.hasMasks = true;
            if (layout.bitsPerPixel == 16) {
                layout.red = ChannelMask(0x7C00), layout.green = ChannelMask(0x03E0), layout.blue = ChannelMask(0x001F);
            } else {
                layout.red = ChannelMask(0x00FF0000), layout.green = ChannelMask(0x0000FF00);
                layout.blue = ChannelMask(0x000000FF), layout.alpha = ChannelMask(0xFF000000);
            }
        } else if (layout.compression != kBiBitfields && layout.compression != kBiAlphaBitfields) {
            return false;
        }
        break;
    default:
        return false;
    }
    return layout.width > 0 && layout.height > 0;
}

// Needs an image already allocated with the layout's size and input rows that DecodeBmp has
// measured. The last input row may end without padding, so nothing beyond its pixel bits may be
// read.
void decodeBmpRows(const std::uint8_t* data, std::size_t stride, const BmpLayout& layout, const std::uint8_t* dib,
                   Image& image)
{
    const std::uint8_t* palette = dib + layout.paletteOffset;
    bool anyAlpha = false;
    for (std::int64_t row = 0; row < layout.height; ++row) {
        const std::int64_t target = layout.topDown ? row : layout.height - 1 - row;
        const std::uint8_t* src = data + std::size_t(row) * stride;
        std::uint8_t* dst = image.pixels.data() + std::size_t(target) * image.width * 4;
        for (std::int64_t x = 0; x < layout.width; ++x, dst += 4) {
            const unsigned bpp = layout.bitsPerPixel;
            if (bpp <= 8) {
                const std::size_t bit = std::size_t(x) * bpp;
                // The leftmost pixel sits in the highest bits: at 4 bits and x = 3, bit is 12, so
                // byte 1 is shifted by 0 and masked with 15.
                const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index outside a shortened palette keeps the zeroes from AllocateImage and
                // shows as opaque black.
                if (index < layout.paletteCount) {
                    const std::uint8_t* entry = palette + index * layout.paletteEntrySize;
                    dst[0] = entry[0], dst[1] = entry[1], dst[2] = entry[2];
                }
                dst[3] = 0xFF;
            } else if (bpp == 24) {
                const std::uint8_t* p = src + x * 3;
                dst[0] = p[0], dst[1] = p[1], dst[2] = p[2], dst[3] = 0xFF;
            } else {
                const std::uint32_t value = bpp == 16 ? ReadLe16(src + x * 2) : ReadLe32(src + x * 4);
                dst[0] = layout.blue.extract(value);
                dst[1] = layout.green.extract(value);
                dst[2] = layout.red.extract(value);
                dst[3] = layout.alpha.mask ? layout.alpha.extract(value) : 0xFF;
                anyAlpha = anyAlpha || dst[3] != 0;
            }
        }
    }
    // 32-bit bitmaps often leave the fourth byte zero: such an image is opaque.
    if (layout.alpha.mask && !anyAlpha)
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0xFF;
}

}  // namespace

ImageFormat DetectImageFormat(const std::uint8_t* bytes, std::size_t size)
{
    if (!bytes) return ImageFormat::Unknown;
    static constexpr std::uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageFormat::Jpeg;
    if (size >= 8 && std::memcmp(bytes, png, 8) == 0) return ImageFormat::Png;
    if (size >= kBmpFileHeaderSize && bytes[0] == 'B' && bytes[1] == 'M') return ImageFormat::Bmp;
    return ImageFormat::Unknown;
}

bool DecodeImage(const std::uint8_t* bytes, std::size_t size, Image& image)
{
    // Null or unrecognised input reaches the default branch, which also clears what image held
    // before.
    switch (DetectImageFormat(bytes, size)) {
    case ImageFormat::Jpeg: return DecodeJpeg(bytes, size, image);
    case ImageFormat::Png: return DecodePng(bytes, size, image);
    case ImageFormat::Bmp: return DecodeBmp(bytes, size, image);
    default: image = Image{}; return false;
    }
}

#ifndef _WIN32
bool DecodeJpeg(const std::uint8_t* bytes, std::size_t size, Image& image)
{
    // Cleared before the codecs are asked for, so image is empty even when the module is not
    // available.
    image = Image{};
    const ImageCodecs* codecs = imageCodecs();
    return codecs && codecs->decodeJpeg(bytes, size, image);
}

bool DecodePng(const std::uint8_t* bytes, std::size_t size, Image& image)
{
    image = Image{};
    const ImageCodecs* codecs = imageCodecs();
    return codecs && codecs->decodePng(bytes, size, image);
}
#endif

bool DecodeBmp(const std::uint8_t* bytes, std::size_t size, Image& image, bool withFileHeader)
{
    image = Image{};
    if (!bytes) return false;
    std::size_t dibStart = 0;
    std::uint32_t dataOffset = 0;
    if (withFileHeader) {
        if (size < kBmpFileHeaderSize || bytes[0] != 'B' || bytes[1] != 'M') return false;
        dibStart = kBmpFileHeaderSize;
        dataOffset = ReadLe32(bytes + 10);
    }
    const std::uint8_t* dib = bytes + dibStart;
    const std::size_t dibSize = size - dibStart;
    BmpLayout layout;
    if (!readBmpLayout(dib, dibSize, layout)) return false;
    // Bounding width and height first keeps the 64-bit products below from overflowing.
    if (!AcceptableImageSize(std::uint64_t(layout.width), std::uint64_t(layout.height))) return false;

    // The file header's offset wins when it points behind the headers; otherwise the pixels
    // follow the palette directly.
    std::size_t pixelsAt = layout.headerEnd;
    // dataOffset counts from the file start and pixelsAt from the DIB: an offset of 54 with
    // headerEnd 40 gives 40. Without a file header dataOffset is 0 and never passes the test.
    if (dataOffset >= dibStart + layout.headerEnd && dataOffset < size) pixelsAt = dataOffset - dibStart;

    const std::uint64_t rowBits = std::uint64_t(layout.width) * layout.bitsPerPixel;
    // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, so stride is 12 and lastRow 9,
    // and two rows need 21 bytes.
    const std::uint64_t stride = (rowBits + 31) / 32 * 4;
    const std::uint64_t lastRow = (rowBits + 7) / 8;  // the final row may lack its padding
    const std::uint64_t needed = stride * std::uint64_t(layout.height - 1) + lastRow;
    if (pixelsAt > dibSize || needed > dibSize - pixelsAt) return false;

    if (!AllocateImage(image, std::uint64_t(layout.width), std::uint64_t(layout.height))) return false;
    decodeBmpRows(dib + pixelsAt, std::size_t(stride), layout, dib, image);
    return true;
}

#ifndef _WIN32
bool EncodeJpeg(const Image& image, std::vector<std::uint8_t>& out, int quality)
{
    const ImageCodecs* codecs = imageCodecs();
    return codecs && codecs->encodeJpeg(image, out, quality);
}

bool EncodePng(const Image& image, std::vector<std::uint8_t>& out)
{
    const ImageCodecs* codecs = imageCodecs();
    return codecs && codecs->encodePng(image, out);
}
#endif

bool EncodeBmp(const Image& image, std::vector<std::uint8_t>& out)
{
    // The loops below rely on this check: pixels holds exactly width * height * 4 bytes and
    // neither side is zero.
    if (!ConsistentImage(image)) return false;
    const unsigned bpp = opaque(image) ? 24 : 32;
    const std::uint64_t stride = (std::uint64_t(image.width) * bpp + 31) / 32 * 4;
    const std::uint64_t dataSize = stride * image.height;
    const std::uint64_t headersSize = kBmpFileHeaderSize + 40;
    if (headersSize + dataSize > 0xFFFFFFFFu) return false;

    out.reserve(out.size() + std::size_t(headersSize + dataSize));
    out.push_back('B');
    out.push_back('M');
    // Sizes and offsets count from the 'B' and not from the start of out, which may already hold
    // other bytes.
    AppendLe32(out, std::uint32_t(headersSize + dataSize));
    AppendLe32(out, 0);
    AppendLe32(out, std::uint32_t(headersSize));
    AppendLe32(out, 40);
    AppendLe32(out, image.width);
    AppendLe32(out, image.height);  // positive: bottom-up rows
    AppendLe16(out, 1);
    AppendLe16(out, std::uint16_t(bpp));
    AppendLe32(out, kBiRgb);
    AppendLe32(out, std::uint32_t(dataSize));
    AppendLe32(out, 2835);  // 72 dpi
    AppendLe32(out, 2835);
    AppendLe32(out, 0);
    AppendLe32(out, 0);

    // Three pixels at 24 bits take 9 of 12 bytes, leaving 3 zero bytes; 32-bit rows need none.
    const std::size_t padding = std::size_t(stride - std::uint64_t(image.width) * (bpp / 8));
    for (std::uint32_t row = image.height; row-- > 0;) {
        const std::uint8_t* src = image.pixels.data() + std::size_t(row) * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x, src += 4) {
            out.insert(out.end(), src, src + 3);
            if (bpp == 32) out.push_back(src[3]);
        }
        out.insert(out.end(), padding, 0);
    }
    return true;
}

}  // namespace orvi::platform
