// The audio file object: one file at a time, read or written through the format handlers.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"
#include "com/ConnectionPoints.h"
#include "formats/FormatHandler.h"
#include "media/WaveFormatBlock.h"
#include "platform/FileReplacement.h"
#include "platform/Mutex.h"
#include "com/ModuleLock.h"
#include "tags/TagSet.h"

namespace orvi::media {
// The header uses this type only by reference, so the declaration is enough and its own header is
// not needed here.
class AudioFormatRef;
}

namespace orvi::core {

// Makes a CAudioFile4 (aggregated when outer is given) and asks it for riid.
HRESULT CreateAudioFile4Instance(IUnknown* outer, REFIID riid, void** ppv);

// The wave format block: WAVEFORMATEX and up to 162 extra bytes.
using media::WaveFormatBlock;

// What the object does with its file: the value of Status.
enum class FileStatus : LONG {
    // get_Status hands these numbers to callers as they are, so renumbering them would change the
    // interface.
    Closed = 0,
    Reading = 1,
    Writing = 2,
};

class CAudioFile4 final : public IAudioFile4,
                          public IConnectionPointContainer,
                          public ISupportErrorInfo,
                          public IProvideClassInfo2 {
public:
    // The way to make an object, since the constructor is private; it also runs FinalConstruct,
    // which the constructor cannot report errors from.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    // IUnknown, delegating to the controlling unknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

    // IDispatch: late binding knows FileType only.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;

    // IOrviVideoFileTemplate
    HRESULT STDMETHODCALLTYPE get_Status(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR fileName) override;
    HRESULT STDMETHODCALLTYPE CreateVideoFile(BSTR fileName) override;
    HRESULT STDMETHODCALLTYPE CloseFile() override;
    HRESULT STDMETHODCALLTYPE SetAdditionalParam(BSTR name, VARIANT value) override;
    HRESULT STDMETHODCALLTYPE GetAdditionalParam(BSTR name, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE ReadVideo(IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE ReadAudio(double duration, IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE ReadAudioSamples(LONG nSamples, IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE ReadData(IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE WriteVideo(IUnknown* buffer) override;
    HRESULT STDMETHODCALLTYPE WriteAudio(IUnknown* buffer) override;
    HRESULT STDMETHODCALLTYPE WriteData(IUnknown* buffer) override;
    HRESULT STDMETHODCALLTYPE get_SeekEnabled(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE get_SeekMode(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_SeekMode(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE Seek(double nVal) override;
    HRESULT STDMETHODCALLTYPE SkipVideo(double nVal) override;
    HRESULT STDMETHODCALLTYPE SkipAudio(double nVal) override;
    HRESULT STDMETHODCALLTYPE SkipData(double nVal) override;
    HRESULT STDMETHODCALLTYPE get_CompressedVideo(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_CompressedVideo(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_CompressedAudio(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_CompressedAudio(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_CompressedData(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_CompressedData(VARIANT_BOOL newVal) override;
    HRESULT STDMETHODCALLTYPE get_videoFormat(IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE put_videoFormat(IUnknown* newVal) override;
    HRESULT STDMETHODCALLTYPE get_audioFormat(IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE put_audioFormat(IUnknown* newVal) override;
    HRESULT STDMETHODCALLTYPE get_dataFormat(IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE put_dataFormat(IUnknown* newVal) override;
    HRESULT STDMETHODCALLTYPE get_videoCurrentTime(double* pVal) override;
    HRESULT STDMETHODCALLTYPE get_audioCurrentTime(double* pVal) override;
    HRESULT STDMETHODCALLTYPE get_dataCurrentTime(double* pVal) override;
    HRESULT STDMETHODCALLTYPE get_videoDuration(double* pVal) override;
    HRESULT STDMETHODCALLTYPE get_audioDuration(double* pVal) override;
    HRESULT STDMETHODCALLTYPE get_dataDuration(double* pVal) override;
    HRESULT STDMETHODCALLTYPE get_videoTracksCount(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_videoTracksCount(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_audioTracksCount(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_audioTracksCount(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_dataTracksCount(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_dataTracksCount(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_videoTrackNumber(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_videoTrackNumber(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_audioTrackNumber(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_audioTrackNumber(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_dataTrackNumber(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_dataTrackNumber(LONG newVal) override;
    HRESULT STDMETHODCALLTYPE get_availableVideoFormatsCount(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_availableVideoFormat(LONG index, IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE get_availableAudioFormatsCount(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_availableAudioFormat(LONG index, IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE get_availableDataFormatsCount(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_availableDataFormat(LONG index, IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE get_VideoFrameTrasformFilter(IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE get_ExtraData(IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE put_ExtraData(IUnknown* newVal) override;
    HRESULT STDMETHODCALLTYPE get_ExtraDataEnabled(VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ExtraDataEnabled(VARIANT_BOOL newVal) override;

    // IAudioFile4
    HRESULT STDMETHODCALLTYPE get_FileType(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_FileType(LONG newVal) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

    // IProvideClassInfo2
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

private:
    // The non-delegating unknown that owns the object's life.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(CAudioFile4& owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

    private:
        // A plain reference suffices because the inner unknown is a member of its owner and lives
        // exactly as long.
        CAudioFile4& owner_;
    };

    // Only stores the controlling unknown; work that can fail belongs in FinalConstruct.
    explicit CAudioFile4(IUnknown* outer);
    // Private, so the object cannot live on the stack or be deleted from outside;
    // InnerUnknown::Release does it.
    ~CAudioFile4();
    // A copy would share the BSTR in fileName_ and free it twice, and its reference count would
    // mean nothing.
    CAudioFile4(const CAudioFile4&) = delete;
    CAudioFile4& operator=(const CAudioFile4&) = delete;

    HRESULT innerQueryInterface(REFIID riid, void** ppv);
    int FinalConstruct();
    // Runs only if FinalConstruct succeeded, just before deletion and with the count held at 1.
    void FinalRelease();
    int createConverter();

    // Output formats and named parameters.
    void rebuildOutputFormats();
    void setBroadcastMpeg(SHORT value);
    HRESULT setStreamDelay(std::u16string_view name, const VARIANT& value);

    // Format description.
    bool BuildFormatObject();
    void makeDecodedFormat(media::AudioFormatRef& format);
    void takeHostLayout();
    void recomputeHeaderlessLength();

    // Opening.
    formats::HandlerSettings handlerSettings() const;
    int openServedFile(const std::string& path, tags::TagSet* tags);
    void primeDecoder();
    void primeDecoderOnce();

    // Reading and seeking.
    int ReadCore(LONG bytes, com::ComPtr<IMediaAudioBuffer>& out);
    HRESULT failedRead(IUnknown** pAudio);
    int SeekCore(LONGLONG target);
    void skipFrames(LONGLONG frames, LONG rate);
    int SeekBytes(LONGLONG offset, LONGLONG& landed);
    void readDecodedFrames(LONG nSamples, IUnknown** pAudio);
    HRESULT readCompressed(LONG nSamples, IUnknown** pAudio);
    LONG chunkBytesFor(LONG nSamples);
    com::ComPtr<IMediaAudioBuffer> readWholeChunk(LONG chunk, LONG wanted, com::ComPtr<IMediaAudioBuffer>& first);
    com::ComPtr<IMediaAudioBuffer> newOutputBuffer(LONG wanted, BYTE*& write);
    // The write pointer and the remaining count are references here and in the two methods below,
    // so the steps that fill one output buffer can share a single position.
    void takeFromCarry(BYTE*& write, LONG& remaining);
    void fillFromReadCore(LONG chunk, BYTE*& write, LONG& remaining, com::ComPtr<IMediaAudioBuffer> first);
    LONG takeDecoded(IMediaAudioBuffer* decoded, BYTE*& write, LONG& remaining);
    void keepInCarry(IMediaAudioBuffer* holder, const BYTE* surplus, LONG count);

    // Writing and closing.
    int writeBuffer(IMediaAudioBuffer* buffer, LONGLONG frames, bool advance);
    LONGLONG framesInPayload(LONG payload) const;
    void drainConverter();
    int startWrittenFile(const std::string& target);
    bool closeCurrentFile();
    void clearTags() { tags_.Clear(); }
    tags::TagSet* writingTags();

    // The handler that serves the file.
    bool seeksByFrame() const;
    LONG readServed(BYTE* into, LONG count);
    LONGLONG seekServedBytes(LONGLONG offset);
    LONGLONG seekServedFrames(LONGLONG target);
    LONGLONG estimateReadBytes(LONG frames) const;
    int createServedFile(const std::string& path, tags::TagSet* tags);
    void writeContainerHeader();
    LONG writeServed(const BYTE* bytes, LONG count);
    bool closeServedFile(tags::TagSet* tags);
    bool finishWrittenFile(tags::TagSet* tags);
    bool finishWithConverter(const char16_t* parameter);

    // Binding to *this here is fine although the object is not complete yet, because the inner
    // unknown only stores the reference.
    InnerUnknown inner_{*this};
    // Not counted and not null: it is either the aggregating object or inner_.
    IUnknown* outer_;
    // Starts at 0; Create adds the first reference before set-up begins. Atomic because AddRef and
    // Release do not take mutex_.
    std::atomic<ULONG> refs_{0};
    // Tells Release whether FinalRelease has anything to undo.
    bool constructed_ = false;
    // Members are destroyed in reverse order, so this holder goes after the connection points,
    // buffers, converter and handler declared below it.
    com::ModuleLockHolder moduleLock_;
    com::ConnectionPoint propertyNotifyPoint_{this, IID_IPropertyNotifySink};
    com::ConnectionPoint eventsPoint_{this, DIID__IAudioFile4Events};

    // Recursive, so a method that holds the lock can call another one that takes it on the same
    // thread.
    platform::RecursiveMutex mutex_;
    // Holds 0 or 1, not the -1 of VARIANT_TRUE.
    BYTE compressedAudio_ = 0;
    com::ComPtr<IMediaAudioFormat> format_;
    // Made in FinalConstruct and kept until FinalRelease. SetAdditionalParam still tests it before
    // use.
    com::ComPtr<IMediaAudioConverter> converter_;
    com::ComPtr<IMediaAudioBuffer> coreInput_;  // ReadCore's input, refilled by each call
    int readError_ = 0;  // a decoding failure of the read in progress
    // Decoded bytes beyond what a read wanted: the tail of the decoded buffer holding them.
    com::ComPtr<IMediaAudioBuffer> carry_;
    // Points into the buffer that carry_ keeps alive and owns nothing; it must not be used after
    // carry_ is reset.
    const BYTE* carryAt_ = nullptr;
    // Has to be zeroed together with carry_, as FinalRelease does, because carryAt_ itself is not
    // cleared there.
    LONG carryCount_ = 0;
    LONGLONG samplePosition_ = 0;
    double currentTime_ = 0.0;
    double duration_ = 0.0;
    LONGLONG totalSamples_ = 0;
    BYTE discontinuity_ = 0;
    WaveFormatBlock currentFormat_{};
    WaveFormatBlock decodedFormat_{};
    LONG sourceFormatTag_ = 0;
    // -1 means no track; SetAdditionalParam passes settings to the converter only from 0 upwards.
    LONG audioTrackNumber_ = -1;
    LONG seekMode_ = 0;
    FileStatus status_ = FileStatus::Closed;
    // put_FileType changes it only while status_ is Closed, so it stays fixed against callers
    // while a file is open.
    LONG fileType_ = FILETYPE_NONE;
    // Stored just as the caller passed it, without reduction to 0 or 1.
    VARIANT_BOOL extraDataEnabled_ = VARIANT_FALSE;
    std::vector<LONG> outputFormatTags_;
    // Owned: it has to be freed before a new string is stored, as FinalConstruct does, and the
    // destructor frees the last one.
    BSTR fileName_ = nullptr;
    // The file being written: where its bytes go (beside an existing target, which it replaces
    // only when it is finished whole), and whether any write to it has failed.
    std::string writtenPath_;
    std::unique_ptr<platform::FileReplacement> replacement_;
    bool writeFailed_ = false;
    // FinalConstruct does not touch this, so the value given here is the one a new object starts
    // with.
    VARIANT_BOOL seekEnabled_ = VARIANT_TRUE;
    tags::TagSet tags_;

    SHORT broadcastMpeg_ = 0;  // kept across files for the life of the object
    formats::StreamDelays streamDelays_;  // for the next created file; CloseFile forgets them
    // Bound when a file is opened or created; null while no file is served.
    std::unique_ptr<formats::FormatHandler> handler_;
    bool decoderPrimePending_ = false;  // the stream's header packets have not reached the converter yet
};

}  // namespace orvi::core
