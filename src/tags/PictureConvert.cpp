#include "tags/PictureConvert.h"

#include <cstring>
#include <vector>

#include "com/ComObject.h"
#include "com/Text.h"
#include "platform/Image.h"

namespace orvi::tags {
namespace {

using EncodeFn = bool (*)(const platform::Image&, std::vector<std::uint8_t>&);

bool encodeJpeg(const platform::Image& image, std::vector<std::uint8_t>& out) { return platform::EncodeJpeg(image, out); }

struct Encoder {
    std::u16string_view mimeType;
    CLSID clsid;
    EncodeFn encode;
};

// A row's position is the index FindEncoder returns, and encodeAs uses it to pick the function.
const Encoder kEncoders[] = {
    {u"image/bmp", {0x2B8F1D40, 0x6C1E, 0x4E0A, {0x9A, 0x31, 0x5E, 0x42, 0x77, 0x10, 0xB0, 0x01}}, platform::EncodeBmp},
    {u"image/jpeg", {0x2B8F1D40, 0x6C1E, 0x4E0A, {0x9A, 0x31, 0x5E, 0x42, 0x77, 0x10, 0xB0, 0x02}}, encodeJpeg},
    {u"image/png", {0x2B8F1D40, 0x6C1E, 0x4E0A, {0x9A, 0x31, 0x5E, 0x42, 0x77, 0x10, 0xB0, 0x03}}, platform::EncodePng},
};

// The image re-encoded as mimeType; empty when there is no such encoder or it fails.
std::vector<std::uint8_t> encodeAs(const platform::Image& image, std::u16string_view mimeType)
{
    std::vector<std::uint8_t> out;
    const int index = FindEncoder(mimeType, nullptr);
    // The type must match a table entry exactly, so "image/jpg" finds nothing. Clearing drops
    // partial output, leaving empty as the one sign of failure.
    if (index < 0 || !kEncoders[index].encode(image, out)) out.clear();
    return out;
}

IPictureDisp* pictureFrom(const BYTE* bytes, LONG count)
{
    IPictureDisp* made = nullptr;
    if (FAILED(OleLoadPictureFromBytes(bytes, count, IID_IPictureDisp, reinterpret_cast<void**>(&made)))) return nullptr;
    return made;
}

// Whether an image passed through the encoder for mimeType keeps its pixels.
bool lossless(std::u16string_view mimeType) { return mimeType == u"image/bmp" || mimeType == u"image/png"; }

void decodeToPicture(const BYTE* bytes, LONG count, std::u16string_view mimeType, IPictureDisp** picture)
{
    // Through a lossless format the pixels come out as the bytes give them, so the picture is
    // made from the bytes themselves and keeps them, for a save in their own format.
    if (lossless(mimeType)) {
        if (FindEncoder(mimeType, nullptr) >= 0) *picture = pictureFrom(bytes, count);
        return;
    }
    platform::Image image;
    if (!platform::DecodeImage(bytes, static_cast<std::size_t>(count), image)) return;
    const std::vector<std::uint8_t> encoded = encodeAs(image, mimeType);
    if (encoded.empty() || encoded.size() > 0x7FFFFFFF) return;
    *picture = pictureFrom(encoded.data(), static_cast<LONG>(encoded.size()));
}

// The bytes the picture was loaded from, when they are of mimeType. BMP is always made anew:
// its writers store the bitmap without the file header and need the pixels right behind it.
std::vector<std::uint8_t> originalBytes(IPictureDisp* picture, std::u16string_view mimeType)
{
    std::vector<std::uint8_t> out;
    if (mimeType == u"image/bmp") return out;
    com::ComPtr<IEncodedPicture> source;
    if (FAILED(picture->QueryInterface(IID_IEncodedPicture, source.putVoid())) || !source) return out;
    const BYTE* bytes = nullptr;
    LONG size = 0;
    BSTR type = nullptr;
    if (SUCCEEDED(source->GetEncodedImage(&bytes, &size, &type)) && bytes && size > 0 && type &&
        com::bstrView(type) == mimeType)
        out.assign(bytes, bytes + size);
    SysFreeString(type);
    return out;
}

// The picture's own pixels, read back from the copy that it saves.
bool savedImage(IPictureDisp* picture, platform::Image& image)
{
    com::ComPtr<IPicture> source;
    if (FAILED(picture->QueryInterface(IID_IPicture, source.putVoid())) || !source) return false;
    BYTE* saved = nullptr;
    LONG savedSize = 0;
    if (FAILED(OleSavePictureToBytes(source.get(), &saved, &savedSize)) || !saved) return false;
    const bool ok = savedSize > 0 && platform::DecodeImage(saved, static_cast<std::size_t>(savedSize), image);
    HeapFree(GetProcessHeap(), 0, saved);
    return ok;
}

void encodeFromPicture(IPictureDisp* picture, std::u16string_view mimeType, BYTE** bytes, LONG* count)
{
    *count = 0;
    const std::vector<std::uint8_t> encoded = PictureBytes(picture, mimeType);
    if (encoded.empty() || encoded.size() > 0x7FFFFFFF - 64) return;
    auto* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, encoded.size() + 64));
    if (!block) return;
    std::memcpy(block, encoded.data(), encoded.size());
    *bytes = block;
    *count = static_cast<LONG>(encoded.size());
}

}  // namespace

std::vector<std::uint8_t> PictureBytes(IPictureDisp* picture, std::u16string_view mimeType)
{
    if (!picture) return {};
    std::vector<std::uint8_t> encoded = originalBytes(picture, mimeType);
    if (!encoded.empty()) return encoded;
    platform::Image image;
    if (!savedImage(picture, image)) return {};
    return encodeAs(image, mimeType);
}

bool PictureShowsImage(IPictureDisp* picture, const BYTE* bytes, std::size_t count)
{
    platform::Image shown;
    platform::Image stored;
    return picture && bytes && savedImage(picture, shown) && platform::DecodeImage(bytes, count, stored) &&
           shown.width == stored.width && shown.height == stored.height && shown.pixels == stored.pixels;
}

int FindEncoder(std::u16string_view mimeType, CLSID* encoder)
{
    for (std::size_t i = 0; i < std::size(kEncoders); ++i) {
        if (kEncoders[i].mimeType != mimeType) continue;
        if (encoder) *encoder = kEncoders[i].clsid;
        return static_cast<int>(i);
    }
    return -1;
}

void ConvertPicture(BYTE** bytes, LONG* count, std::u16string_view mimeType, IPictureDisp** picture)
{
    if (!bytes || !count || !picture) return;
    // With both forms present or both absent nothing happens, so an existing buffer or picture is
    // never overwritten.
    if (!*picture && *bytes && *count > 0)
        decodeToPicture(*bytes, *count, mimeType, picture);
    else if (*picture && !*bytes)
        encodeFromPicture(*picture, mimeType, bytes, count);
}

}  // namespace orvi::tags
