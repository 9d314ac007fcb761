/*
 * Checks picture objects made in three ways: decoded from image bytes, built from raw pixels, and
 * created empty by class id. load and saved wrap the two byte conversions, so a test can take a
 * fixture to a picture, to a bitmap file and back. Outputs are often preset to impossible values
 * such as 1 or -1, so that a null or 0 afterwards must have been written by the call. Pixel and
 * encoded-image pointers are read while their picture is still held and are not freed here, unlike
 * the saved block and the type string.
 */
#include <gtest/gtest.h>

#include "mediacore/MediaObjects.h"
#include "platform/Image.h"
#include "support/TestSupport.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

using Bytes = std::vector<BYTE>;

// A failed load is recorded but doesn't stop the test, and the pointer comes back empty, so
// callers assert on it before use.
ComPtr<IPicture> load(const Bytes& bytes)
{
    ComPtr<IPicture> picture;
    EXPECT_EQ(S_OK, OleLoadPictureFromBytes(bytes.data(), LONG(bytes.size()), IID_IPicture, picture.putVoid()));
    return picture;
}

// SaveAsFile hands over a block from the process heap. It is copied into the vector before
// HeapFree, so the result doesn't depend on the block.
Bytes saved(IPicture* picture)
{
    BYTE* block = nullptr;
    LONG size = 0;
    EXPECT_EQ(S_OK, picture->SaveAsFile(&block, &size));
    Bytes out(block, block + size);
    HeapFree(GetProcessHeap(), 0, block);
    return out;
}

}  // namespace

TEST(Picture, LoadsEachImageFormatAndAnswersBothInterfaces)
{
    for (const char* name : {"tags/cover.jpg", "tags/cover.png"}) {
        SCOPED_TRACE(name);
        ComPtr<IPicture> picture = load(readFile(fixture(name)));
        ASSERT_TRUE(picture);
        SHORT type = 0;
        LONG width = 0, height = 0;
        EXPECT_EQ(S_OK, picture->get_Type(&type));
        EXPECT_EQ(PICTYPE_BITMAP, type);
        picture->get_Width(&width);
        picture->get_Height(&height);
        // Sizes are in pixels here, as the 16 * 12 * 4 byte pixel block below confirms, not in the
        // HIMETRIC units of the standard OLE picture.
        EXPECT_EQ(16, width);
        EXPECT_EQ(12, height);

        ComPtr<IPictureDisp> disp = picture.as<IPictureDisp>(IID_IPictureDisp);
        ASSERT_TRUE(disp);
        // COM requires the same IUnknown pointer from each interface of one object, while other
        // interface pointers may differ. That makes this the valid comparison for identity.
        ComPtr<IUnknown> a = picture.as<IUnknown>(IID_IUnknown), b = disp.as<IUnknown>(IID_IUnknown);
        EXPECT_EQ(a.get(), b.get()) << "one identity";
        EXPECT_FALSE(disp.as<IExtraData>(IID_IExtraData));
    }
}

TEST(Picture, SavesItsPixelsAsBitmapFile)
{
    ComPtr<IPicture> picture = load(readFile(fixture("tags/cover.png")));
    ASSERT_TRUE(picture);
    const Bytes bmp = saved(picture.get());
    // A bitmap file has a 14-byte file header and usually a 40-byte info header, so more than 54
    // bytes means there is something after them. The assert also guards the indexing below.
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ('B', bmp[0]);
    EXPECT_EQ('M', bmp[1]);

    orvi::platform::Image image;
    ASSERT_TRUE(orvi::platform::DecodeBmp(bmp.data(), bmp.size(), image));
    const BYTE* pixels = nullptr;
    ASSERT_EQ(S_OK, picture->get_Pixels(&pixels));
    ASSERT_NE(nullptr, pixels);
    // 16 * 12 pixels at four bytes each give 768 bytes with no padding between rows. Comparing
    // with a separate decode of the saved file shows that row order and channel order match too.
    EXPECT_EQ(image.pixels, Bytes(pixels, pixels + 16 * 12 * 4));

    // The saved file loads back into the same picture.
    ComPtr<IPicture> again = load(bmp);
    ASSERT_TRUE(again);
    const BYTE* againPixels = nullptr;
    again->get_Pixels(&againPixels);
    EXPECT_EQ(Bytes(againPixels, againPixels + 16 * 12 * 4), image.pixels);
}

TEST(Picture, KeepsTheBytesItWasLoadedFrom)
{
    struct Case {
        const char* name;
        std::u16string_view mimeType;
    };
    for (const Case& c : {Case{"tags/cover.jpg", u"image/jpeg"}, Case{"tags/cover.png", u"image/png"}}) {
        SCOPED_TRACE(c.name);
        const Bytes original = readFile(fixture(c.name));
        // The loaded picture is a temporary; the queried interface holds its own reference and
        // keeps the object, and the bytes it returns, alive.
        ComPtr<IEncodedPicture> picture = load(original).as<IEncodedPicture>(IID_IEncodedPicture);
        ASSERT_TRUE(picture);
        const BYTE* bytes = nullptr;
        LONG size = 0;
        BSTR type = nullptr;
        ASSERT_EQ(S_OK, picture->GetEncodedImage(&bytes, &size, &type));
        EXPECT_EQ(original, Bytes(bytes, bytes + size));
        EXPECT_EQ(c.mimeType, std::u16string_view(type, SysStringLen(type)));
        SysFreeString(type);
    }

    // Made from pixels, or empty: nothing to give.
    const Bytes bgra = {1, 2, 3, 255};
    // One pixel needs 1 * 1 * 4 bytes, which is the whole array.
    ComPtr<IEncodedPicture> fromPixels;
    ASSERT_EQ(S_OK, OleCreatePictureFromPixels(bgra.data(), 1, 1, IID_IEncodedPicture, fromPixels.putVoid()));
    ComPtr<IEncodedPicture> empty = createMediaObject<IEncodedPicture>(CLSID_MediaPicture, IID_IEncodedPicture);
    for (IEncodedPicture* picture : {fromPixels.get(), empty.get()}) {
        ASSERT_TRUE(picture);
        const BYTE* bytes = reinterpret_cast<const BYTE*>(1);
        LONG size = -1;
        BSTR type = reinterpret_cast<BSTR>(1);
        // Having no source bytes is not an error: the call succeeds with null, 0 and null, so a
        // caller must test the pointer and not just the result.
        EXPECT_EQ(S_OK, picture->GetEncodedImage(&bytes, &size, &type));
        EXPECT_EQ(nullptr, bytes);
        EXPECT_EQ(0, size);
        EXPECT_EQ(nullptr, type);
    }
    EXPECT_EQ(E_POINTER, fromPixels->GetEncodedImage(nullptr, nullptr, nullptr));
}

TEST(Picture, CreatesFromPixels)
{
    // Two pixels, the second with alpha 128. Its colours must come back as 4, 5, 6; scaled by
    // alpha, the 4 would have become 2.
    const Bytes bgra = {1, 2, 3, 255, 4, 5, 6, 128};
    ComPtr<IPictureDisp> disp;
    ASSERT_EQ(S_OK, OleCreatePictureFromPixels(bgra.data(), 2, 1, IID_IPictureDisp, disp.putVoid()));
    ComPtr<IPicture> picture = disp.as<IPicture>(IID_IPicture);
    ASSERT_TRUE(picture);
    const BYTE* pixels = nullptr;
    picture->get_Pixels(&pixels);
    EXPECT_EQ(Bytes(pixels, pixels + 8), bgra);
}

TEST(Picture, RefusesBadInput)
{
    void* out = reinterpret_cast<void*>(1);
    // Begins like a JPEG but holds no image, so the arguments pass and decoding fails. That gives
    // E_FAIL, where a null block or zero length gives E_INVALIDARG.
    const Bytes noise = {0xFF, 0xD8, 0xFF, 0x00, 0x13, 0x37};
    EXPECT_EQ(E_FAIL, OleLoadPictureFromBytes(noise.data(), LONG(noise.size()), IID_IPicture, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_INVALIDARG, OleLoadPictureFromBytes(nullptr, 10, IID_IPicture, &out));
    EXPECT_EQ(E_INVALIDARG, OleLoadPictureFromBytes(noise.data(), 0, IID_IPicture, &out));
    EXPECT_EQ(E_POINTER, OleLoadPictureFromBytes(noise.data(), 6, IID_IPicture, nullptr));

    // Four bytes hold one pixel. The larger claim below would need 40,000,000,000 bytes, more than
    // a 32-bit size can express.
    const Bytes one = {0, 0, 0, 0};
    EXPECT_EQ(E_INVALIDARG, OleCreatePictureFromPixels(one.data(), 0, 1, IID_IPicture, &out));
    // Refused before the pixels are read: the block is far smaller than the claim.
    EXPECT_EQ(E_INVALIDARG, OleCreatePictureFromPixels(one.data(), 100000, 100000, IID_IPicture, &out));
    EXPECT_EQ(nullptr, out);

    // A good image isolates the interface check: the refusal comes from the id asked for, not from
    // the data.
    const Bytes png = readFile(fixture("tags/cover.png"));
    EXPECT_EQ(E_NOINTERFACE, OleLoadPictureFromBytes(png.data(), LONG(png.size()), IID_IExtraData, &out));
    EXPECT_EQ(nullptr, out);
}

TEST(Picture, CreatedByClassIdIsEmpty)
{
    ComPtr<IPicture> picture = createMediaObject<IPicture>(CLSID_MediaPicture, IID_IPicture);
    ASSERT_TRUE(picture);
    LONG width = -1;
    picture->get_Width(&width);
    EXPECT_EQ(0, width);
    BYTE* block = reinterpret_cast<BYTE*>(1);
    LONG size = -1;
    // With no pixels there is no file to write, so saving fails and still resets both outputs,
    // leaving the caller nothing to free.
    EXPECT_EQ(E_FAIL, picture->SaveAsFile(&block, &size));
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(0, size);
    const BYTE* pixels = reinterpret_cast<const BYTE*>(1);
    picture->get_Pixels(&pixels);
    EXPECT_EQ(nullptr, pixels);
}
