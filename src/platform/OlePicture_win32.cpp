// Pictures on Windows are the system's OLE pictures: image bytes are loaded through a stream
// on global memory, and a picture saves itself back into one.
#include <cstring>

#include <orvi/Media.h>

namespace {

// A stream over a copy of the bytes; null when memory runs out.
IStream* streamOver(const BYTE* bytes, LONG size)
{
    // CreateStreamOnHGlobal takes movable memory, which has to be locked for the copy.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
    if (!memory) return nullptr;
    void* target = GlobalLock(memory);
    if (!target) {
        GlobalFree(memory);
        return nullptr;
    }
    std::memcpy(target, bytes, static_cast<std::size_t>(size));
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    // TRUE hands the memory to the stream, which frees it at its last release; only when the call
    // fails is it still ours to free.
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
        GlobalFree(memory);
        return nullptr;
    }
    return stream;
}

}  // namespace

HRESULT OleLoadPictureFromBytes(const BYTE* bytes, LONG size, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!bytes || size <= 0) return E_INVALIDARG;
    IStream* stream = streamOver(bytes, size);
    if (!stream) return E_OUTOFMEMORY;
    // FALSE lets the picture keep its original format data.
    HRESULT hr = OleLoadPicture(stream, size, FALSE, riid, ppv);
    stream->Release();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

HRESULT OleSavePictureToBytes(IPicture* picture, BYTE** bytes, LONG* size)
{
    if (!picture || !bytes || !size) return E_POINTER;
    *bytes = nullptr;
    *size = 0;
    IStream* stream = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr)) return hr;
    LONG written = 0;
    hr = picture->SaveAsFile(stream, TRUE, &written);
    HGLOBAL memory = nullptr;
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream, &memory);
    // The memory block can be larger than the saved data, so written gives the length and
    // GlobalSize only bounds it.
    if (SUCCEEDED(hr) && (written <= 0 || static_cast<SIZE_T>(written) > GlobalSize(memory))) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        const void* saved = GlobalLock(memory);
        // The result comes from the process heap and passes to the caller, who must release it
        // with HeapFree.
        auto* block = saved ? static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(written))) : nullptr;
        if (block) {
            std::memcpy(block, saved, static_cast<std::size_t>(written));
            *bytes = block;
            *size = written;
        } else {
            hr = E_OUTOFMEMORY;
        }
        if (saved) GlobalUnlock(memory);
    }
    // This release frees the stream's memory as well, so the copy and the unlock have to come
    // first.
    stream->Release();
    return hr;
}
