// The audio buffer object: a growable byte block whose front is a wave format block, with
// the stamps that travel with the audio.
#pragma once
#include <memory>

#include "mediacore/CreateObject.h"
#include "mediacore/codecs/Bytes.h"

namespace orvi::mediacore {

HRESULT CreateMediaAudioBuffer(IUnknown* outer, REFIID riid, void** ppv);

// The largest block a buffer holds; larger requests fail with E_OUTOFMEMORY.
constexpr LONG AUDIO_BUFFER_MAX_BYTES = 1 << 30;

class CMediaAudioBuffer : public com::ComBase<IMediaAudioBuffer> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ORVI_TYPELIB_DISPATCH(IMediaAudioBuffer, IID_IMediaAudioBuffer)

    HRESULT STDMETHODCALLTYPE get_Capacity(LONG* bytes) override;
    // Frees the bytes and resets every stamp.
    HRESULT STDMETHODCALLTYPE Clear() override;
    // Grows to at least `bytes`, keeping the data; 0 frees the block.
    HRESULT STDMETHODCALLTYPE Allocate(LONG bytes) override;
    HRESULT STDMETHODCALLTYPE get_Buffer(BYTE** first) override;
    HRESULT STDMETHODCALLTYPE get_HeaderSize(LONG* bytes) override;
    HRESULT STDMETHODCALLTYPE get_DataSize(LONG* bytes) override;
    HRESULT STDMETHODCALLTYPE put_DataSize(LONG bytes) override;
    HRESULT STDMETHODCALLTYPE get_Discontinuity(SHORT* value) override;
    HRESULT STDMETHODCALLTYPE put_Discontinuity(SHORT value) override;
    HRESULT STDMETHODCALLTYPE get_SyncPoint(SHORT* value) override;
    HRESULT STDMETHODCALLTYPE get_TimeStamp(double* ms) override;
    HRESULT STDMETHODCALLTYPE put_TimeStamp(double ms) override;
    HRESULT STDMETHODCALLTYPE put_SyncPoint(SHORT value) override;
    HRESULT STDMETHODCALLTYPE get_Duration(double* ms) override;
    HRESULT STDMETHODCALLTYPE put_Duration(double ms) override;
    HRESULT STDMETHODCALLTYPE get_SampleCount(LONG* frames) override;
    HRESULT STDMETHODCALLTYPE get_FormatTag(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_Channels(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_BitsPerSample(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_PayloadSize(LONG* bytes) override;
    HRESULT STDMETHODCALLTYPE SetData(const BYTE* waveFormat, LONG formatSize, const BYTE* payload, LONG payloadSize) override;
    HRESULT STDMETHODCALLTYPE CopyFrom(IMediaAudioBuffer* source) override;
    HRESULT STDMETHODCALLTYPE get_Marker(LONG* value) override;
    HRESULT STDMETHODCALLTYPE put_Marker(LONG value) override;

    // Takes `bytes` (a front block and its payload) as the whole content, without a copy.
    // E_OUTOFMEMORY, with nothing changed, when they exceed the largest buffer.
    HRESULT adopt(codecs::Bytes&& bytes);

private:
    struct Stamps {
        double timeStamp = 0;
        double duration = 0;
        SHORT discontinuity = 0;
        SHORT syncPoint = 0;
        LONG marker = 0;
    };

    bool hasFrontBlock() const { return size_ >= 18; }
    WORD frontU16(std::size_t at) const;
    DWORD frontU32(std::size_t at) const;
    LONG headerSize() const;
    // Storage of at least `bytes`; the first `keep` bytes survive a move to a larger block.
    // New room is not zeroed: every writer sets the data size to what it wrote.
    HRESULT reserve(LONG bytes, LONG keep);
    void release();

    codecs::Bytes data_;  // capacity_ bytes
    LONG capacity_ = 0;
    LONG size_ = 0;
    Stamps stamps_;
};

}  // namespace orvi::mediacore
