// The picture object: a decoded image as 32-bit pixels behind IPicture and IPictureDisp, with
// the image bytes it was loaded from (IEncodedPicture).
#pragma once
#include "mediacore/CreateObject.h"
#include "platform/Image.h"

namespace orvi::mediacore {

// An empty picture (0 x 0), as CoCreateInstance makes it.
HRESULT CreateMediaPicture(IUnknown* outer, REFIID riid, void** ppv);

class CMediaPicture : public com::ComBase<IPictureDisp, IPicture, IEncodedPicture> {
public:
    CMediaPicture() = default;
    explicit CMediaPicture(platform::Image image, std::vector<std::uint8_t> encoded = {},
                           platform::ImageFormat format = platform::ImageFormat::Unknown)
        : image_(std::move(image)), encoded_(std::move(encoded)), encodedFormat_(format)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ORVI_VTABLE_ONLY_DISPATCH

    HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) override;
    HRESULT STDMETHODCALLTYPE get_Width(LONG* pixels) override;
    HRESULT STDMETHODCALLTYPE get_Height(LONG* pixels) override;
    // E_FAIL for an empty picture.
    HRESULT STDMETHODCALLTYPE SaveAsFile(BYTE** bytes, LONG* size) override;
    // Null for an empty picture.
    HRESULT STDMETHODCALLTYPE get_Pixels(const BYTE** pixels) override;
    HRESULT STDMETHODCALLTYPE GetEncodedImage(const BYTE** bytes, LONG* size, BSTR* mimeType) override;

private:
    platform::Image image_;
    std::vector<std::uint8_t> encoded_;
    platform::ImageFormat encodedFormat_ = platform::ImageFormat::Unknown;
};

}  // namespace orvi::mediacore
