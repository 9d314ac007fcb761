/*
 * Holds one block of bytes that may begin with a wave format, followed by the audio payload,
 * together with timing and marker values. The storage is data_, capacity_ is its usable length and
 * size_ the part in use; size_ stays within capacity_. The format getters keep no parsed copy but
 * decode the front bytes on each call, so writing through the pointer from get_Buffer changes what
 * they report. The stamps are separate: SetData and Allocate leave them alone, while Clear resets
 * them and CopyFrom replaces them.
 */
#include "mediacore/AudioBuffer.h"

#include <algorithm>
#include <cstring>

#include "com/ClassRegistry.h"
#include "mediacore/WaveFormat.h"

namespace orvi::mediacore {

HRESULT CMediaAudioBuffer::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (com::offer<IMediaAudioBuffer>(riid, ppv, this, {&IID_IUnknown, &IID_IDispatch, &IID_IMediaAudioBuffer}))
        return S_OK;
    return E_NOINTERFACE;
}

// Grows the block and never shrinks it; the first keep bytes survive, and keep must not exceed the
// old block. The new block is filled before the swap, so a failed allocation leaves the buffer as
// it was. After growth, pointers obtained from get_Buffer are stale.
HRESULT CMediaAudioBuffer::reserve(LONG bytes, LONG keep)
{
    if (bytes <= capacity_) return S_OK;
    if (bytes > AUDIO_BUFFER_MAX_BYTES) return E_OUTOFMEMORY;
    codecs::Bytes grown;
    try {
        grown.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (keep > 0) std::memcpy(grown.data(), data_.data(), static_cast<std::size_t>(keep));
    data_.swap(grown);
    capacity_ = bytes;
    return S_OK;
}

void CMediaAudioBuffer::release()
{
    // Swapping with an empty temporary gives the memory back, which clear() on the container would
    // not do.
    codecs::Bytes().swap(data_);
    capacity_ = 0;
    size_ = 0;
}

HRESULT CMediaAudioBuffer::adopt(codecs::Bytes&& bytes)
{
    // Tested before the move, so a refused block stays with the caller, and the size is known to
    // fit a LONG below.
    if (bytes.size() > static_cast<std::size_t>(AUDIO_BUFFER_MAX_BYTES)) return E_OUTOFMEMORY;
    data_ = std::move(bytes);
    capacity_ = static_cast<LONG>(data_.size());
    size_ = capacity_;
    return S_OK;
}

HRESULT CMediaAudioBuffer::get_Capacity(LONG* bytes) { return com::writeOut(bytes, capacity_); }

HRESULT CMediaAudioBuffer::Clear()
{
    release();
    stamps_ = Stamps();
    return S_OK;
}

// Zero frees the block but, unlike Clear, keeps the stamps. A request below the present capacity
// changes nothing, and growth preserves the bytes in use.
HRESULT CMediaAudioBuffer::Allocate(LONG bytes)
{
    if (bytes < 0) return E_INVALIDARG;
    if (bytes == 0) {
        release();
        return S_OK;
    }
    return reserve(bytes, size_);
}

HRESULT CMediaAudioBuffer::get_Buffer(BYTE** first) { return com::writeOut(first, capacity_ > 0 ? data_.data() : nullptr); }

WORD CMediaAudioBuffer::frontU16(std::size_t at) const
{
    // Little-endian whatever the machine's byte order: bytes 0x44 0xAC give 0xAC44, which is
    // 44100.
    return static_cast<WORD>(data_[at] | data_[at + 1] << 8);
}

DWORD CMediaAudioBuffer::frontU32(std::size_t at) const
{
    return frontU16(at) | static_cast<DWORD>(frontU16(at + 2)) << 16;
}

LONG CMediaAudioBuffer::headerSize() const
{
    if (!hasFrontBlock()) return 0;
    // 18 fixed bytes plus the extra-byte count stored at offset 16: a count of 22 gives 40. The
    // limit to size_ keeps a count larger than the data from making the payload size negative.
    return std::min<LONG>(18 + frontU16(16), size_);
}

HRESULT CMediaAudioBuffer::get_HeaderSize(LONG* bytes) { return com::writeOut(bytes, headerSize()); }
HRESULT CMediaAudioBuffer::get_DataSize(LONG* bytes) { return com::writeOut(bytes, size_); }

// Moves only the end of the used part; no bytes are touched. Code that fills the block through
// get_Buffer declares the length this way, after Allocate has made room.
HRESULT CMediaAudioBuffer::put_DataSize(LONG bytes)
{
    if (bytes < 0 || bytes > capacity_) return E_INVALIDARG;
    size_ = bytes;
    return S_OK;
}

HRESULT CMediaAudioBuffer::get_Discontinuity(SHORT* value) { return com::writeOut(value, stamps_.discontinuity); }

HRESULT CMediaAudioBuffer::put_Discontinuity(SHORT value)
{
    stamps_.discontinuity = value;
    return S_OK;
}

HRESULT CMediaAudioBuffer::get_SyncPoint(SHORT* value) { return com::writeOut(value, stamps_.syncPoint); }

HRESULT CMediaAudioBuffer::put_SyncPoint(SHORT value)
{
    stamps_.syncPoint = value;
    return S_OK;
}

HRESULT CMediaAudioBuffer::get_TimeStamp(double* ms) { return com::writeOut(ms, stamps_.timeStamp); }

HRESULT CMediaAudioBuffer::put_TimeStamp(double ms)
{
    stamps_.timeStamp = ms;
    return S_OK;
}

HRESULT CMediaAudioBuffer::get_Duration(double* ms) { return com::writeOut(ms, stamps_.duration); }

HRESULT CMediaAudioBuffer::put_Duration(double ms)
{
    stamps_.duration = ms;
    return S_OK;
}

HRESULT CMediaAudioBuffer::get_Marker(LONG* value) { return com::writeOut(value, stamps_.marker); }

HRESULT CMediaAudioBuffer::put_Marker(LONG value)
{
    stamps_.marker = value;
    return S_OK;
}

HRESULT CMediaAudioBuffer::get_FormatTag(LONG* value) { return com::writeOut(value, hasFrontBlock() ? frontU16(0) : 0); }
HRESULT CMediaAudioBuffer::get_Channels(LONG* value) { return com::writeOut(value, hasFrontBlock() ? frontU16(2) : 0); }
HRESULT CMediaAudioBuffer::get_BitsPerSample(LONG* value) { return com::writeOut(value, hasFrontBlock() ? frontU16(14) : 0); }
HRESULT CMediaAudioBuffer::get_SampleRate(LONG* value)
{
    return com::writeOut(value, hasFrontBlock() ? ClampToLong(frontU32(4)) : 0);
}

// Without a front block the header size is 0 and all bytes in use count as payload.
HRESULT CMediaAudioBuffer::get_PayloadSize(LONG* bytes) { return com::writeOut(bytes, size_ - headerSize()); }

HRESULT CMediaAudioBuffer::get_SampleCount(LONG* frames)
{
    if (!frames) return E_POINTER;
    *frames = 0;
    if (!hasFrontBlock()) return S_OK;
    LONG header = headerSize();
    WaveFormat front;
    // The extra count may announce up to 65535 bytes, so no more than a format block's worth is
    // handed over. A block that is refused leaves the count at 0 with S_OK.
    if (FAILED(front.assign(data_.data(), std::min<LONG>(header, WAVE_FORMAT_BLOCK_SIZE)))) return S_OK;
    // Whole frames only: 4020 bytes with an 18-byte header and a block align of 4 give 4002 / 4 =
    // 1000, and the 2 left over are dropped.
    if (front.hasDerivedLayout() && front.blockAlign() > 0) *frames = (size_ - header) / front.blockAlign();
    return S_OK;
}

HRESULT CMediaAudioBuffer::SetData(const BYTE* waveFormat, LONG formatSize, const BYTE* payload, LONG payloadSize)
{
    if (!waveFormat) return E_POINTER;
    if (formatSize < 18 || formatSize > static_cast<LONG>(WAVE_FORMAT_BLOCK_SIZE) || payloadSize < 0)
        return E_INVALIDARG;
    if (payloadSize > 0 && !payload) return E_POINTER;

    // The block is taken as far as its extra-byte count and the given size agree.
    BYTE block[WAVE_FORMAT_BLOCK_SIZE];
    // A local copy, because waveFormat may point into this buffer too and because the extra count
    // is rewritten below.
    std::memcpy(block, waveFormat, formatSize);
    // The smaller of the two wins: with formatSize 40, a stored count of 100 becomes 22, and a
    // stored count of 0 stays 0, giving an 18-byte header.
    LONG extra = std::min<LONG>(block[16] | block[17] << 8, formatSize - 18);
    block[16] = static_cast<BYTE>(extra);
    block[17] = static_cast<BYTE>(extra >> 8);
    LONG header = 18 + extra;
    // Added as LONGLONG, since a payload size near the LONG maximum would overflow before the
    // comparison.
    if (static_cast<LONGLONG>(header) + payloadSize > AUDIO_BUFFER_MAX_BYTES) return E_OUTOFMEMORY;
    LONG total = header + payloadSize;

    // The payload may lie inside this buffer: it is read before the old block goes away.
    if (total > capacity_) {
        codecs::Bytes grown;
        try {
            grown.resize(static_cast<std::size_t>(total));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (payloadSize > 0) std::memcpy(grown.data() + header, payload, payloadSize);
        data_.swap(grown);
        capacity_ = total;
    } else if (payloadSize > 0) {
        // Source and destination may overlap, hence memmove. The header is written only
        // afterwards, because it could overwrite payload bytes not yet moved.
        std::memmove(data_.data() + header, payload, payloadSize);
    }
    std::memcpy(data_.data(), block, header);
    size_ = total;
    return S_OK;
}

// Everything is read from the source into locals before this buffer changes, so a failing getter
// or allocation leaves the old contents and stamps whole.
HRESULT CMediaAudioBuffer::CopyFrom(IMediaAudioBuffer* source)
{
    if (!source) return E_POINTER;
    if (source == static_cast<IMediaAudioBuffer*>(this)) return S_OK;

    LONG size = 0;
    BYTE* bytes = nullptr;
    Stamps stamps;
    HRESULT hr = source->get_DataSize(&size);
    if (SUCCEEDED(hr)) hr = source->get_Buffer(&bytes);
    if (SUCCEEDED(hr)) hr = source->get_TimeStamp(&stamps.timeStamp);
    if (SUCCEEDED(hr)) hr = source->get_Duration(&stamps.duration);
    if (SUCCEEDED(hr)) hr = source->get_Discontinuity(&stamps.discontinuity);
    if (SUCCEEDED(hr)) hr = source->get_SyncPoint(&stamps.syncPoint);
    if (SUCCEEDED(hr)) hr = source->get_Marker(&stamps.marker);
    if (FAILED(hr)) return hr;
    if (size < 0) return E_INVALIDARG;
    if (size > 0 && !bytes) return E_POINTER;

    // Nothing needs keeping, as the copy overwrites the contents. A block that is already large
    // enough is reused, so the capacity may end up above the source's size.
    hr = reserve(size, 0);
    if (FAILED(hr)) return hr;
    if (size > 0) std::memcpy(data_.data(), bytes, size);
    size_ = size;
    stamps_ = stamps;
    return S_OK;
}

HRESULT CreateMediaAudioBuffer(IUnknown* outer, REFIID riid, void** ppv)
{
    return CreateObject<CMediaAudioBuffer>(outer, riid, ppv);
}

ORVI_REGISTER_CLASS(MediaAudioBuffer, CLSID_MediaAudioBuffer, u"OrviMedia.AudioBuffer.1", u"OrviMedia.AudioBuffer",
                    CreateMediaAudioBuffer);

}  // namespace orvi::mediacore
