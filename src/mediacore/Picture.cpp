/*
 * Wraps a decoded image as a COM picture object and makes such objects from encoded image bytes or
 * from raw pixels. Both creation functions check their input, build the image and pass the new
 * object to handOut, which queries the requested interface. No method changes the image after
 * construction, so the methods need no lock. Pointers from get_Pixels and GetEncodedImage point
 * into the object and last as long as it does, while SaveAsFile gives the caller a block of its
 * own.
 */
#include "mediacore/Picture.h"

#include <cstring>
#include <new>

#include "com/ClassRegistry.h"

namespace orvi::mediacore {
namespace {

// Null means that there is no type to report, which GetEncodedImage treats like having no encoded
// bytes.
const char16_t* mimeTypeOf(platform::ImageFormat format)
{
    switch (format) {
    case platform::ImageFormat::Jpeg: return u"image/jpeg";
    case platform::ImageFormat::Png: return u"image/png";
    case platform::ImageFormat::Bmp: return u"image/bmp";
    case platform::ImageFormat::Unknown: break;
    }
    return nullptr;
}

// Hands a new picture out as riid.
HRESULT handOut(CMediaPicture* picture, REFIID riid, void** ppv)
{
    // Null here is a failed nothrow new in the caller.
    if (!picture) return E_OUTOFMEMORY;
    HRESULT hr = picture->QueryInterface(riid, ppv);
    // Drops the creation reference; if the query failed, this destroys the picture.
    picture->Release();
    return hr;
}

}  // namespace

HRESULT CMediaPicture::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Each base has its own IUnknown. COM identity needs the same pointer for every IUnknown
    // query, so it is answered through IPictureDisp alone.
    if (com::offer<IPictureDisp>(riid, ppv, this, {&IID_IUnknown, &IID_IDispatch, &IID_IPictureDisp})) return S_OK;
    if (com::offer<IPicture>(riid, ppv, this, {&IID_IPicture})) return S_OK;
    if (com::offer<IEncodedPicture>(riid, ppv, this, {&IID_IEncodedPicture})) return S_OK;
    return E_NOINTERFACE;
}

HRESULT CMediaPicture::get_Type(SHORT* type)
{
    if (!type) return E_POINTER;
    *type = PICTYPE_BITMAP;
    return S_OK;
}

// In pixels, unlike the HIMETRIC units of the system's OLE IPicture.
HRESULT CMediaPicture::get_Width(LONG* pixels)
{
    if (!pixels) return E_POINTER;
    *pixels = static_cast<LONG>(image_.width);
    return S_OK;
}

HRESULT CMediaPicture::get_Height(LONG* pixels)
{
    if (!pixels) return E_POINTER;
    *pixels = static_cast<LONG>(image_.height);
    return S_OK;
}

// Writes a BMP whatever the source was: a picture loaded from a PNG is saved as BMP, and its PNG
// bytes come from GetEncodedImage. The caller frees the block with HeapFree on the process heap.
HRESULT CMediaPicture::SaveAsFile(BYTE** bytes, LONG* size)
{
    if (!bytes || !size) return E_POINTER;
    *bytes = nullptr;
    *size = 0;
    std::vector<std::uint8_t> bmp;
    if (!platform::EncodeBmp(image_, bmp)) return E_FAIL;
    // The size is reported as a LONG, so anything above 2147483647 bytes cannot be described.
    if (bmp.size() > 0x7FFFFFFF) return E_OUTOFMEMORY;
    auto* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, bmp.size()));
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block, bmp.data(), bmp.size());
    *bytes = block;
    *size = static_cast<LONG>(bmp.size());
    return S_OK;
}

HRESULT CMediaPicture::get_Pixels(const BYTE** pixels)
{
    if (!pixels) return E_POINTER;
    *pixels = image_.empty() ? nullptr : image_.pixels.data();
    return S_OK;
}

// A picture without encoded bytes, or with an unknown format, gives null, 0 and null with S_OK.
// The caller frees mimeType but not bytes.
HRESULT CMediaPicture::GetEncodedImage(const BYTE** bytes, LONG* size, BSTR* mimeType)
{
    if (!bytes || !size || !mimeType) return E_POINTER;
    const char16_t* type = encoded_.empty() ? nullptr : mimeTypeOf(encodedFormat_);
    *bytes = type ? encoded_.data() : nullptr;
    *size = type ? static_cast<LONG>(encoded_.size()) : 0;
    *mimeType = type ? SysAllocString(type) : nullptr;
    return type && !*mimeType ? E_OUTOFMEMORY : S_OK;
}

HRESULT CreateMediaPicture(IUnknown* outer, REFIID riid, void** ppv) { return CreateObject<CMediaPicture>(outer, riid, ppv); }

ORVI_REGISTER_CLASS(MediaPicture, CLSID_MediaPicture, u"OrviMedia.Picture.1", u"OrviMedia.Picture", CreateMediaPicture);

}  // namespace orvi::mediacore

using orvi::mediacore::CMediaPicture;
using orvi::mediacore::handOut;

HRESULT OleLoadPictureFromBytes(const BYTE* bytes, LONG size, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!bytes || size <= 0) return E_INVALIDARG;
    orvi::platform::Image image;
    const auto count = static_cast<std::size_t>(size);
    // Decoded before the bytes are copied, so unreadable input fails without that copy.
    if (!orvi::platform::DecodeImage(bytes, count, image)) return E_FAIL;
    std::vector<std::uint8_t> encoded;
    try {
        // The picture keeps its own copy, so the caller may free its buffer afterwards.
        encoded.assign(bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const auto format = orvi::platform::DetectImageFormat(bytes, count);
    return handOut(new (std::nothrow) CMediaPicture(std::move(image), std::move(encoded), format), riid, ppv);
}

HRESULT OleCreatePictureFromPixels(const BYTE* pixels, LONG width, LONG height, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!pixels || width <= 0 || height <= 0) return E_INVALIDARG;
    if (!orvi::platform::AcceptableImageSize(std::uint64_t(width), std::uint64_t(height))) return E_INVALIDARG;
    orvi::platform::Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    // Four bytes per pixel with no row padding: 2 x 3 pixels read 24 bytes. Widening before
    // multiplying keeps the product out of 32-bit LONG arithmetic.
    image.pixels.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
    return handOut(new (std::nothrow) CMediaPicture(std::move(image)), riid, ppv);
}

// Checks only the picture; SaveAsFile checks the two outputs.
HRESULT OleSavePictureToBytes(IPicture* picture, BYTE** bytes, LONG* size)
{
    if (!picture) return E_POINTER;
    return picture->SaveAsFile(bytes, size);
}
