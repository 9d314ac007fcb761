// JPEG and PNG through GDI+ in the Windows form; its encoders are found by MIME type.
#include "platform/Image.h"

#include <windows.h>
#include <ole2.h>
#include <gdiplus.h>

#include <algorithm>
#include <vector>

namespace orvi::platform {
namespace {

using namespace Gdiplus;

// GDI+ is started once for the process and left running: it may not be shut down from DllMain.
bool gdiplusReady()
{
    // The static local runs the startup on the first call only and keeps its result, so a failed
    // start is not tried again and later calls fail at once.
    static const bool ready = [] {
        GdiplusStartupInput input;
        ULONG_PTR token = 0;
        return GdiplusStartup(&token, &input, nullptr) == Ok;
    }();
    return ready;
}

// Owns one reference to an in-memory COM stream, null when creating or filling it failed. get()
// lends the pointer without adding a reference, so it must not outlive this object; a copy would
// release the same reference twice, hence the deleted copies.
class MemoryStream {
public:
    // TRUE hands the memory block to the stream, which frees it at its last release.
    MemoryStream() { ::CreateStreamOnHGlobal(nullptr, TRUE, &stream_); }
    MemoryStream(const std::uint8_t* bytes, std::size_t size) : MemoryStream()
    {
        ULONG written = 0;
        // A failed or short write drops the stream, so a caller needs only to test get() for null.
        if (stream_ && (FAILED(stream_->Write(bytes, static_cast<ULONG>(size), &written)) || written != size)) reset();
        rewind();
    }
    ~MemoryStream() { reset(); }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    IStream* get() const { return stream_; }
    void rewind()
    {
        if (!stream_) return;
        LARGE_INTEGER zero{};
        stream_->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
    bool appendTo(std::vector<std::uint8_t>& out)
    {
        STATSTG stat{};
        // The cap keeps the length within the 32-bit count that Read takes.
        if (!stream_ || FAILED(stream_->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > 0x7FFFFFFF) return false;
        rewind();
        const std::size_t start = out.size();
        // New bytes go behind what out already holds; a failed or short read cuts it back to its
        // old length.
        out.resize(start + static_cast<std::size_t>(stat.cbSize.QuadPart));
        ULONG got = 0;
        if (FAILED(stream_->Read(out.data() + start, static_cast<ULONG>(out.size() - start), &got)) ||
            got != out.size() - start) {
            out.resize(start);
            return false;
        }
        return true;
    }

private:
    void reset()
    {
        if (stream_) stream_->Release();
        stream_ = nullptr;
    }
    IStream* stream_ = nullptr;
};

bool encoderFor(const wchar_t* mimeType, CLSID& clsid)
{
    UINT count = 0, size = 0;
    if (GetImageEncodersSize(&count, &size) != Ok || size == 0) return false;
    // The size is in bytes and exceeds count records, because the strings that the records point
    // to lie in the same block. The storage must therefore live until the MIME types have been
    // compared.
    std::vector<std::uint8_t> storage(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(storage.data());
    if (GetImageEncoders(count, size, codecs) != Ok) return false;
    for (UINT i = 0; i < count; ++i)
        if (codecs[i].MimeType && ::lstrcmpiW(codecs[i].MimeType, mimeType) == 0) {
            clsid = codecs[i].Clsid;
            return true;
        }
    return false;
}

// Decodes through GDI+ into 32-bit ARGB, which lies in memory as B, G, R, A.
bool decodeWithGdiPlus(const std::uint8_t* bytes, std::size_t size, Image& image)
{
    image = Image{};
    if (!bytes || size == 0 || size > 0x7FFFFFFF || !gdiplusReady()) return false;
    MemoryStream input(bytes, size);
    if (!input.get()) return false;
    GpBitmap* bitmap = nullptr;
    if (DllExports::GdipCreateBitmapFromStream(input.get(), &bitmap) != Ok || !bitmap) return false;
    UINT width = 0, height = 0;
    DllExports::GdipGetImageWidth(bitmap, &width);
    DllExports::GdipGetImageHeight(bitmap, &height);
    bool ok = false;
    // A failed size query leaves 0 here, which is refused like an oversized picture, before pixel
    // memory is allocated.
    if (AcceptableImageSize(width, height)) {
        image.width = width;
        image.height = height;
        image.pixels.assign(std::size_t(width) * height * 4, 0);
        BitmapData data{};
        data.Width = width;
        data.Height = height;
        // A positive stride gives top-down rows without padding: width 3 makes 12 bytes. The pixel
        // limit of 2^26 keeps width * 4 at or below 2^28, which fits an INT.
        data.Stride = static_cast<INT>(width * 4);
        data.PixelFormat = PixelFormat32bppARGB;
        data.Scan0 = image.pixels.data();
        const GpRect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
        // With the user input buffer flag GDI+ converts straight into Scan0, so image.pixels must
        // keep its size and address until the unlock.
        ok = DllExports::GdipBitmapLockBits(bitmap, &all, ImageLockModeRead | ImageLockModeUserInputBuf,
                                            PixelFormat32bppARGB, &data) == Ok;
        if (ok) DllExports::GdipBitmapUnlockBits(bitmap, &data);
    }
    DllExports::GdipDisposeImage(bitmap);
    if (!ok) image = Image{};
    return ok;
}

bool encodeWithGdiPlus(const Image& image, const wchar_t* mimeType, const EncoderParameters* parameters,
                       std::vector<std::uint8_t>& out)
{
    // The exact size check matters because GDI+ reads height rows of width * 4 bytes from the raw
    // pointer and cannot see where the vector ends.
    if (image.empty() || !AcceptableImageSize(image.width, image.height) ||
        image.pixels.size() != std::size_t(image.width) * image.height * 4 || !gdiplusReady())
        return false;
    CLSID encoder;
    if (!encoderFor(mimeType, encoder)) return false;
    MemoryStream output;
    if (!output.get()) return false;
    GpBitmap* bitmap = nullptr;
    auto* pixels = const_cast<BYTE*>(image.pixels.data());
    // The bitmap refers to the caller's pixels and does not copy them, so it has to be disposed of
    // before image can change or go away. The cast only satisfies the parameter type.
    if (DllExports::GdipCreateBitmapFromScan0(static_cast<INT>(image.width), static_cast<INT>(image.height),
                                              static_cast<INT>(image.width * 4), PixelFormat32bppARGB, pixels,
                                              &bitmap) != Ok ||
        !bitmap)
        return false;
    const bool ok = DllExports::GdipSaveImageToStream(bitmap, output.get(), &encoder, parameters) == Ok;
    DllExports::GdipDisposeImage(bitmap);
    return ok && output.appendTo(out);
}

}  // namespace

bool DecodeJpeg(const std::uint8_t* bytes, std::size_t size, Image& image)
{
    // GDI+ picks its decoder from the contents, so without this check another format would decode
    // here too.
    if (DetectImageFormat(bytes, size) != ImageFormat::Jpeg) {
        image = Image{};
        return false;
    }
    return decodeWithGdiPlus(bytes, size, image);
}

bool DecodePng(const std::uint8_t* bytes, std::size_t size, Image& image)
{
    if (DetectImageFormat(bytes, size) != ImageFormat::Png) {
        image = Image{};
        return false;
    }
    return decodeWithGdiPlus(bytes, size, image);
}

bool EncodeJpeg(const Image& image, std::vector<std::uint8_t>& out, int quality)
{
    // Quality 0 becomes 1 and 150 becomes 100. The parameter block stores only the address of
    // value, which must stay in scope until the encoder returns.
    ULONG value = static_cast<ULONG>(std::clamp(quality, 1, 100));
    EncoderParameters parameters{};
    parameters.Count = 1;
    parameters.Parameter[0].Guid = EncoderQuality;
    parameters.Parameter[0].Type = EncoderParameterValueTypeLong;
    parameters.Parameter[0].NumberOfValues = 1;
    parameters.Parameter[0].Value = &value;
    return encodeWithGdiPlus(image, L"image/jpeg", &parameters, out);
}

bool EncodePng(const Image& image, std::vector<std::uint8_t>& out) { return encodeWithGdiPlus(image, L"image/png", nullptr, out); }

}  // namespace orvi::platform
