// The picture object: a decoded image as 32-bit pixels behind IPicture and IPictureDisp.
#pragma once
#include "mediacore/CreateObject.h"
#include "platform/Image.h"

namespace orvi::mediacore {

// An empty picture (0 x 0), as CoCreateInstance makes it.
HRESULT CreateMediaPicture(IUnknown* outer, REFIID riid, void** ppv);

class CMediaPicture : public com::ComBase<IPictureDisp, IPicture> {
public:
    CMediaPicture() = default;
    explicit CMediaPicture(platform::Image image) : image_(std::move(image)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ORVI_VTABLE_ONLY_DISPATCH

    HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) override;
    HRESULT STDMETHODCALLTYPE get_Width(LONG* pixels) override;
    HRESULT STDMETHODCALLTYPE get_Height(LONG* pixels) override;
    // E_FAIL for an empty picture.
    HRESULT STDMETHODCALLTYPE SaveAsFile(BYTE** bytes, LONG* size) override;
    // Null for an empty picture.
    HRESULT STDMETHODCALLTYPE get_Pixels(const BYTE** pixels) override;

private:
    platform::Image image_;
};

}  // namespace orvi::mediacore
