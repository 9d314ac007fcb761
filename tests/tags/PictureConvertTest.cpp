/*
 * Drives ConvertPicture in both directions, from encoded bytes to a picture object and back, and
 * checks how FindEncoder maps MIME types. The decode and encode helpers each fill one side of the
 * in/out parameters and leave the other null, because that is how the direction is chosen. The
 * tests chain them: fixture bytes go through decode, the picture goes through encode, and the
 * result is checked by its format, its width or byte for byte. Encoded blocks live on the process
 * heap, so encode copies them out and frees them.
 */
#include <gtest/gtest.h>

#include "com/ComObject.h"
#include "platform/Image.h"
#include "support/TestSupport.h"
#include "tags/PictureConvert.h"

using orvi::com::ComPtr;
using namespace orvi::tags;
using orvi::test::fixture;
using orvi::test::readFile;
using orvi::test::NewEmptyPicture;
using orvi::test::PictureWidth;

namespace {

using Bytes = std::vector<BYTE>;

ComPtr<IPictureDisp> decode(Bytes bytes, std::u16string_view mime)
{
    BYTE* data = bytes.data();
    LONG count = LONG(bytes.size());
    IPictureDisp* picture = nullptr;
    ConvertPicture(&data, &count, mime, &picture);
    EXPECT_EQ(bytes.data(), data) << "the input block is left alone";
    return ComPtr<IPictureDisp>(picture, false);
}

// The encoded bytes; empty when nothing came out.
Bytes encode(IPictureDisp* picture, std::u16string_view mime, std::size_t* blockSize = nullptr)
{
    BYTE* data = nullptr;
    // A made-up count: a failed encode must set it to 0, and a count left alone would show up in
    // the check below.
    LONG count = 12345;
    IPictureDisp* in = picture;
    ConvertPicture(&data, &count, mime, &in);
    EXPECT_EQ(picture, in);
    if (!data) {
        EXPECT_EQ(0, count);
        return {};
    }
    // The block's size has to be read before HeapFree. It is larger than count, so only the first
    // count bytes are image data.
    if (blockSize) *blockSize = HeapSize(GetProcessHeap(), 0, data);
    Bytes out(data, data + count);
    HeapFree(GetProcessHeap(), 0, data);
    return out;
}

}  // namespace

TEST(PictureConvert, PngToPictureToJpeg)
{
    // PNG bytes decode under "image/bmp": the MIME type must be a known one but need not match the
    // data.
    ComPtr<IPictureDisp> picture = decode(readFile(fixture("tags/cover.png")), u"image/bmp");
    ASSERT_TRUE(picture);
    EXPECT_EQ(16, PictureWidth(picture.get()));

    std::size_t blockSize = 0;
    const Bytes jpeg = encode(picture.get(), u"image/jpeg", &blockSize);
    ASSERT_GT(jpeg.size(), 2u);
    // FF D8 is the marker that starts every JPEG file.
    EXPECT_EQ(0xFF, jpeg[0]);
    EXPECT_EQ(0xD8, jpeg[1]);
    EXPECT_GE(blockSize, jpeg.size() + 64) << "blocks are 64 bytes longer than the count";
    EXPECT_EQ(orvi::platform::ImageFormat::Jpeg, orvi::platform::DetectImageFormat(jpeg.data(), jpeg.size()));

    for (std::u16string_view mime : {u"image/png", u"image/bmp"}) {
        const Bytes out = encode(picture.get(), mime);
        orvi::platform::Image image;
        ASSERT_TRUE(orvi::platform::DecodeImage(out.data(), out.size(), image));
        EXPECT_EQ(16u, image.width);
    }
}

TEST(PictureConvert, SavesTheLoadedBytesUnchangedInTheirOwnFormat)
{
#ifdef _WIN32
    // The skip leaves the whole test, so the bitmap part at its end does not run on Windows
    // either.
    GTEST_SKIP() << "the system's OLE pictures keep no image bytes; they are encoded anew";
#endif
    // The readers decode through "image/bmp"; the picture still holds the file's own bytes.
    for (const char* name : {"tags/cover.jpg", "tags/cover.png"}) {
        SCOPED_TRACE(name);
        const Bytes original = readFile(fixture(name));
        ComPtr<IPictureDisp> picture = decode(original, u"image/bmp");
        ASSERT_TRUE(picture);
        const bool jpeg = orvi::platform::DetectImageFormat(original.data(), original.size()) ==
                          orvi::platform::ImageFormat::Jpeg;
        EXPECT_EQ(original, encode(picture.get(), jpeg ? u"image/jpeg" : u"image/png"));

        // Another format is encoded anew.
        const Bytes other = encode(picture.get(), jpeg ? u"image/png" : u"image/jpeg");
        EXPECT_EQ(jpeg ? orvi::platform::ImageFormat::Png : orvi::platform::ImageFormat::Jpeg,
                  orvi::platform::DetectImageFormat(other.data(), other.size()));
    }

    // A bitmap is always made anew, so that its pixels follow its header (RIFF stores it
    // without the file header): here from one with a gap before the pixels.
    orvi::platform::Image image;
    image.width = 2;
    image.height = 1;
    image.pixels = {10, 20, 30, 255, 40, 50, 60, 255};
    Bytes gapped;
    ASSERT_TRUE(orvi::platform::EncodeBmp(image, gapped));
    // The pixels start at 14 + 40 = 54, after the two headers. With 16 filler bytes put in there,
    // the offset stored at byte 10 becomes 70. The total grows from 62 to 78 bytes, so changing
    // the low byte of each field is enough.
    gapped.insert(gapped.begin() + 54, 16, 0xEE);
    gapped[10] = 54 + 16;
    gapped[2] = static_cast<BYTE>(gapped.size());
    ComPtr<IPictureDisp> bitmap = decode(gapped, u"image/bmp");
    ASSERT_TRUE(bitmap);
    Bytes expected;
    orvi::platform::EncodeBmp(image, expected);
    EXPECT_EQ(expected, encode(bitmap.get(), u"image/bmp"));
}

TEST(PictureConvert, MimeTypesAreExact)
{
    CLSID jpeg{}, bmp{};
    // The result is the encoder's index, or -1 for an unknown type; the CLSID pointer may be null
    // when only the index is wanted.
    EXPECT_EQ(0, FindEncoder(u"image/bmp", &bmp));
    EXPECT_EQ(1, FindEncoder(u"image/jpeg", &jpeg));
    EXPECT_EQ(2, FindEncoder(u"image/png", nullptr));
    EXPECT_NE(jpeg, bmp);
    for (std::u16string_view mime : {u"image/JPEG", u"image/jpg", u"image/gif", u"", u"image/jpeg "})
        EXPECT_EQ(-1, FindEncoder(mime, nullptr));

    ComPtr<IPictureDisp> picture = decode(readFile(fixture("tags/cover.jpg")), u"image/jpeg");
    ASSERT_TRUE(picture);
    EXPECT_TRUE(encode(picture.get(), u"image/JPEG").empty());
    EXPECT_FALSE(decode(readFile(fixture("tags/cover.jpg")), u"image/gif"));
}

TEST(PictureConvert, NothingHappensWithoutExactlyOneSide)
{
    // An empty block.
    BYTE byte = 0;
    BYTE* data = &byte;
    // A valid pointer with a count of 0 counts as no bytes, so no conversion starts in either
    // direction.
    LONG count = 0;
    IPictureDisp* picture = nullptr;
    ConvertPicture(&data, &count, u"image/bmp", &picture);
    EXPECT_EQ(nullptr, picture);
    EXPECT_EQ(&byte, data);

    // No picture and no bytes.
    data = nullptr;
    // With neither side present the count stays at 7, unlike a failed encode, which sets it to 0.
    count = 7;
    ConvertPicture(&data, &count, u"image/jpeg", &picture);
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(7, count);

    // Both present.
    Bytes png = readFile(fixture("tags/cover.png"));
    ComPtr<IPictureDisp> existing = decode(png, u"image/bmp");
    data = png.data();
    count = LONG(png.size());
    picture = existing.get();
    ConvertPicture(&data, &count, u"image/bmp", &picture);
    EXPECT_EQ(existing.get(), picture);
    EXPECT_EQ(png.data(), data);

    ConvertPicture(nullptr, &count, u"image/bmp", &picture);  // null out-parameters are ignored
}

TEST(PictureConvert, UndecodableInputGivesNoPicture)
{
    Bytes corrupt = readFile(fixture("tags/cover.jpg"));
    // The first 40 bytes still begin like a JPEG, but no image can be decoded from them.
    corrupt.resize(40);
    EXPECT_FALSE(decode(corrupt, u"image/bmp"));
    EXPECT_FALSE(decode(Bytes{'B', 'M', 1, 2, 3}, u"image/bmp"));

    // A picture without pixels encodes to nothing.
    ComPtr<IPictureDisp> empty(NewEmptyPicture(), false);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(encode(empty.get(), u"image/jpeg").empty());
}
