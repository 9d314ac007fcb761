/*
 * Checks detection, decoding and encoding of BMP, JPEG and PNG around Image, which holds rows from
 * the top down with four bytes per pixel in the order B, G, R, A. Bitmaps are assembled byte by
 * byte by bmp() so that each field can be set wrong on purpose, while JPEG and PNG input comes
 * mostly from fixture files. Successful decodes are compared by pixel or by size, and refused
 * bitmaps and oversized images must also leave the pixel buffer empty.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Image.h"
#include "support/TestSupport.h"

using namespace orvi::platform;
using orvi::test::fixture;
using orvi::test::readFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as BMP stores its numbers: 24 becomes 18 00 in hexadecimal.
void put16(Bytes& b, std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A BMP file: file header, 40-byte info header, extra (masks or palette), pixel rows.
Bytes bmp(std::int32_t width, std::int32_t height, std::uint16_t bpp, std::uint32_t compression, const Bytes& extra,
          const Bytes& rows, std::uint32_t colorsUsed = 0)
{
    Bytes b{'B', 'M'};
    // 54 is the 14-byte file header plus the 40-byte info header. The pixel offset two fields
    // further on adds only extra, since masks or palette lie between the headers and the rows.
    put32(b, std::uint32_t(54 + extra.size() + rows.size()));
    put32(b, 0);
    put32(b, std::uint32_t(54 + extra.size()));
    put32(b, 40);
    put32(b, std::uint32_t(width));
    // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF, the
    // mark of a top-down bitmap.
    put32(b, std::uint32_t(height));
    put16(b, 1);
    put16(b, bpp);
    put32(b, compression);
    put32(b, std::uint32_t(rows.size()));
    put32(b, 0);
    put32(b, 0);
    put32(b, colorsUsed);
    put32(b, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

// Copies the four bytes of one pixel; x and y must lie inside the image, as nothing checks them.
// At (3, 2) in an image 4 wide the offset is (2 * 4 + 3) * 4 = 44.
Bytes pixel(const Image& image, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
    return Bytes(p, p + 4);
}

Image solid(std::uint32_t width, std::uint32_t height, Bytes bgra)
{
    Image image;
    image.width = width;
    image.height = height;
    for (std::uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), bgra.begin(), bgra.end());
    return image;
}

// The JPEG fixture with its frame header claiming other dimensions.
Bytes jpegClaiming(std::uint16_t width, std::uint16_t height)
{
    Bytes jpeg = readFile(fixture("tags/cover.jpg"));
    // Starts behind the two-byte start marker and looks for FF C0, the baseline frame header. A
    // two-byte length and one precision byte follow it, so the height lies at i + 5 and the width
    // at i + 7, both high byte first. The bound keeps these writes inside the buffer.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = std::uint8_t(height >> 8), jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8), jpeg[i + 8] = std::uint8_t(width);
            return jpeg;
        }
    }
    // A function that returns a value cannot use the ASSERT macros, so the failure is recorded and
    // the unchanged file handed back.
    ADD_FAILURE() << "no SOF0 in the fixture";
    return jpeg;
}

}  // namespace

TEST(Image, DetectsFormatsBySignature)
{
    // The temporary vector lives until the end of the full expression, so data() stays valid
    // during the call.
    EXPECT_EQ(DetectImageFormat(readFile(fixture("tags/cover.jpg")).data(), 671), ImageFormat::Jpeg);
    const Bytes png = readFile(fixture("tags/cover.png"));
    EXPECT_EQ(DetectImageFormat(png.data(), png.size()), ImageFormat::Png);
    const Bytes b = bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
    EXPECT_EQ(DetectImageFormat(b.data(), b.size()), ImageFormat::Bmp);
    // Four bytes are only half of the eight-byte PNG signature.
    EXPECT_EQ(DetectImageFormat(png.data(), 4), ImageFormat::Unknown);
    EXPECT_EQ(DetectImageFormat(nullptr, 100), ImageFormat::Unknown);
}

// Hand-made bitmaps of each supported depth: the pixel at (x, y) in top-down order.
TEST(Image, DecodesBitmapDepths)
{
    const Bytes palette = {10, 20, 30, 0, 40, 50, 60, 0};  // two B, G, R, x entries
    // Rows are padded to a multiple of four bytes, so two 24-bit pixels take 6 bytes and 2 of
    // padding. In the 4-bit case the byte 0x01 holds index 0 and then index 1, high half first, so
    // x = 1 selects the second palette entry. In the 1-bit case pixel 8 is the top bit of the
    // second byte, 0x80.
    struct Case {
        const char* name;
        Bytes file;
        std::uint32_t x, y;
        // In B, G, R, A order. Narrow channels are stretched to the full range: 31 of 31 in 5-5-5
        // and 63 of 63 in 5-6-5 both become 255.
        Bytes expected;
    } cases[] = {
        // 2 x 2, bottom-up: the first row in the file is the lowest.
        {"24-bit", bmp(2, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}), 0, 0, {7, 8, 9, 255}},
        {"24-bit top-down", bmp(2, -2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}), 1, 0,
         {4, 5, 6, 255}},
        {"8-bit palette", bmp(2, 1, 8, 0, palette, {1, 0, 0, 0}, 2), 0, 0, {40, 50, 60, 255}},
        {"4-bit palette", bmp(2, 1, 4, 0, palette, {0x01, 0, 0, 0}, 2), 1, 0, {40, 50, 60, 255}},
        {"1-bit palette", bmp(9, 1, 1, 0, palette, {0x00, 0x80, 0, 0}, 2), 8, 0, {40, 50, 60, 255}},
        // 16-bit 5-5-5: pure red is 0x7C00.
        {"16-bit 555", bmp(1, 1, 16, 0, {}, {0x00, 0x7C, 0, 0}), 0, 0, {0, 0, 255, 255}},
        // 16-bit 5-6-5 through bit fields: pure green is 0x07E0.
        {"16-bit 565", bmp(1, 1, 16, 3, {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}, {0xE0, 0x07, 0, 0}), 0, 0,
         {0, 255, 0, 255}},
        // A zero fourth byte everywhere means an opaque image.
        {"32-bit no alpha", bmp(1, 1, 32, 0, {}, {9, 8, 7, 0}), 0, 0, {9, 8, 7, 255}},
        {"32-bit alpha", bmp(2, 1, 32, 0, {}, {9, 8, 7, 0, 1, 2, 3, 128}), 1, 0, {1, 2, 3, 128}},
        // The last row may come without its padding.
        {"short last row", bmp(1, 2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6}), 0, 0, {4, 5, 6, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        // An assertion rather than an expectation, because pixel() must not index the empty buffer
        // of a failed decode.
        ASSERT_TRUE(DecodeBmp(c.file.data(), c.file.size(), image));
        EXPECT_EQ(pixel(image, c.x, c.y), c.expected);
    }
}

TEST(Image, DecodesDeviceIndependentBitmapWithoutFileHeader)
{
    const Bytes file = bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
    Image image;
    // Skips the 14-byte file header. The pixel offset was stored there, so the decoder has to work
    // out the start of the rows from the info header alone.
    ASSERT_TRUE(DecodeBmp(file.data() + 14, file.size() - 14, image, false));
    EXPECT_EQ(pixel(image, 0, 0), (Bytes{1, 2, 3, 255}));
}

TEST(Image, RefusesBadBitmaps)
{
    // The first case needs 4 rows of 12 bytes, 48 in all, and has 20, which is more than lost
    // padding. Compression 1 in the second is the 8-bit run-length code. 100000 x 100000 is 10^10
    // pixels, a count that does not even fit in 32 bits.
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"rows cut short", bmp(4, 4, 24, 0, {}, Bytes(20, 0))},
        {"run-length coded", bmp(2, 2, 8, 1, Bytes(8, 0), Bytes(8, 0), 2)},
        {"zero width", bmp(0, 2, 24, 0, {}, Bytes(8, 0))},
        {"unknown depth", bmp(1, 1, 7, 0, {}, Bytes(4, 0))},
        {"too many pixels", bmp(100000, 100000, 24, 0, {}, Bytes(16, 0))},
        {"header only", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        EXPECT_FALSE(DecodeBmp(c.file.data(), c.file.size(), image));
        EXPECT_TRUE(image.empty());
        EXPECT_TRUE(image.pixels.empty());
    }
}

TEST(Image, BitmapEncodingRoundTrips)
{
    // One colour is opaque and one has alpha 77, so the encoder has to keep the fourth byte.
    for (const Bytes& bgra : {Bytes{10, 20, 30, 255}, Bytes{10, 20, 30, 77}}) {
        Image source = solid(3, 2, bgra);
        // This is the blue byte of the top left pixel. If the rows came back upside down, the 99
        // would turn up at index 12, the start of the second row of three pixels.
        source.pixels[0] = 99;  // one odd pixel shows the row order
        Bytes file;
        ASSERT_TRUE(EncodeBmp(source, file));
        Image back;
        ASSERT_TRUE(DecodeImage(file.data(), file.size(), back));
        EXPECT_EQ(back.width, 3u);
        EXPECT_EQ(back.height, 2u);
        EXPECT_EQ(back.pixels, source.pixels);
    }
}

TEST(Image, DecodesJpegAndPng)
{
    const Bytes jpeg = readFile(fixture("tags/cover.jpg"));
    Image image;
    ASSERT_TRUE(DecodeImage(jpeg.data(), jpeg.size(), image));
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 12u);
    EXPECT_EQ(image.pixels.size(), 16u * 12 * 4);

    const Bytes png = readFile(fixture("tags/alpha.png"));  // red at half opacity
    // Decodes into the image that still holds the 16 x 12 JPEG, so the old size and pixels must be
    // replaced, not added to.
    ASSERT_TRUE(DecodeImage(png.data(), png.size(), image));
    EXPECT_EQ(image.width, 4u);
    const Bytes p = pixel(image, 3, 2);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[2], 255);
    EXPECT_NEAR(p[3], 128, 1);
}

TEST(Image, JpegAndPngEncodingRoundTrip)
{
    const Image source = solid(24, 16, {40, 120, 200, 255});
    Bytes jpeg, png;
    ASSERT_TRUE(EncodeJpeg(source, jpeg));
    ASSERT_TRUE(EncodePng(source, png));
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);

    Image back;
    ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), back));
    ASSERT_EQ(back.pixels.size(), source.pixels.size());
    // JPEG is lossy, so a plain colour may shift by a few steps, whereas PNG has to return the
    // same bytes.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(back.pixels[i], source.pixels[i], 3);
    ASSERT_TRUE(DecodePng(png.data(), png.size(), back));
    EXPECT_EQ(back.pixels, source.pixels);

    EXPECT_FALSE(EncodeJpeg(Image{}, jpeg));
    Image inconsistent = source;
    // One byte fewer than width * height * 4, which an encoder trusting the dimensions would read
    // past.
    inconsistent.pixels.pop_back();
    EXPECT_FALSE(EncodePng(inconsistent, png));
}

TEST(Image, RefusesHugeDimensionsBeforeAllocating)
{
    // 60000 x 60000 would need about 14 GB of pixels.
    const Bytes jpeg = jpegClaiming(60000, 60000);
    Image image;
    EXPECT_FALSE(DecodeJpeg(jpeg.data(), jpeg.size(), image));
    EXPECT_TRUE(image.pixels.empty());

    // A PNG header of 40000 x 40000 with a valid CRC and no image data.
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                 0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40, 8, 2, 0, 0, 0};
    // The checksum is computed correctly so that a refusal cannot be put down to a damaged chunk.
    // The dimension bytes 9C 40 are 40000.
    const Bytes crc = [&] {
        // CRC-32 over the chunk type and data.
        std::uint32_t c = 0xFFFFFFFF;
        // Index 12 skips the 8 signature bytes and the 4 length bytes, which the checksum does not
        // cover.
        for (std::size_t i = 12; i < png.size(); ++i) {
            c ^= png[i];
            // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only when a one is shifted out.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        c ^= 0xFFFFFFFF;
        // PNG stores the checksum high byte first, unlike the BMP fields above.
        return Bytes{std::uint8_t(c >> 24), std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)};
    }();
    png.insert(png.end(), crc.begin(), crc.end());
    EXPECT_FALSE(DecodePng(png.data(), png.size(), image));
    EXPECT_TRUE(image.pixels.empty());

    // 8192 x 8192 is 67108864 pixels and still passes; one more column does not.
    EXPECT_TRUE(AcceptableImageSize(8192, 8192));
    EXPECT_FALSE(AcceptableImageSize(8193, 8192));
    EXPECT_FALSE(AcceptableImageSize(0, 10));
}

TEST(Image, CorruptJpegNeverCrashes)
{
    const Bytes jpeg = readFile(fixture("tags/cover.jpg"));
    // Shared by all the cuts, so a refused decode must also clear what an earlier successful one
    // left behind.
    Image image;
    // Cut anywhere: either refused or an image of the stated size.
    for (std::size_t cut = 0; cut < jpeg.size(); cut += 7) {
        if (DecodeJpeg(jpeg.data(), cut, image)) {
            EXPECT_EQ(image.pixels.size(), std::size_t(16) * 12 * 4);
        } else {
            EXPECT_TRUE(image.pixels.empty());
        }
    }
    Bytes garbled = jpeg;
    for (std::size_t i = garbled.size() / 2; i < garbled.size(); i += 3) garbled[i] ^= 0x5A;
    // The result is not checked, since damaged picture data may still decode to something; the
    // call only has to return.
    DecodeJpeg(garbled.data(), garbled.size(), image);
    // Begins like a JPEG, but the segment length 01 02 claims 258 bytes where only a few follow.
    const Bytes noise = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(DecodeImage(noise.data(), noise.size(), image));
}
