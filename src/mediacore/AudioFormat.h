// Audio format objects: the general class and the MPEG layer 3, AAC and Ogg Vorbis classes,
// which add the encoder settings that the converter reads through their interfaces.
#pragma once
#include <cstring>
#include <new>

#include "mediacore/CreateObject.h"
#include "mediacore/WaveFormat.h"

namespace orvi::mediacore {

// Keeps an audio format as a COM object that pairs a WaveFormat, holding the wave block and
// channel mask, with a Settings struct of encoder options. The base template implements the shared
// interface on format_ and reaches the settings of the concrete class through self(), so the
// derived classes add little beyond a Settings struct, an interface id and accessors. Shared
// property setters hand their value to WaveFormat and return its verdict. Copying and comparing
// take both parts directly between objects of one class; with any other object they go through its
// interface and see only block and mask.
HRESULT CreateMediaAudioFormat(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMediaMpeg3Format(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMediaAacFormat(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMediaOggVorbisFormat(IUnknown* outer, REFIID riid, void** ppv);

// VARIANT_TRUE is -1, so a caller's 1 is true but not equal to it. Folding each nonzero value to
// -1 keeps two flags that mean the same from comparing as different in Settings.
inline VARIANT_BOOL ToVariantBool(VARIANT_BOOL v) { return v ? VARIANT_TRUE : VARIANT_FALSE; }

// IMediaAudioFormat over a WaveFormat. Derived names its interface (kIid) and its encoder
// settings (a Settings struct with ==, held in settings_), which Clone and CopyFrom carry
// between objects of the same class.
template <class Derived, class Iface>
class CAudioFormatBase : public com::ComBase<Iface> {
public:
    // One Iface pointer answers for all four ids, which works because Iface derives from
    // IMediaAudioFormat. For the general class the last two ids are the same.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (com::offer<Iface>(riid, ppv, this, {&IID_IUnknown, &IID_IDispatch, &IID_IMediaAudioFormat, &Derived::kIid}))
            return S_OK;
        return E_NOINTERFACE;
    }
    ORVI_TYPELIB_DISPATCH(Iface, Derived::kIid)

    HRESULT STDMETHODCALLTYPE CopyFrom(IMediaAudioFormat* source) override
    {
        if (!source) return E_POINTER;
        // The concrete class decides the path: an MPEG layer 3 object and a general one are
        // unrelated here, even with identical blocks, because each derives from its own instance
        // of the template.
        if (auto* same = dynamic_cast<Derived*>(source)) {
            format_ = same->format_;
            self().settings_ = same->settings_;
            return S_OK;
        }
        // Reads into a local so that a failure halfway, say after the block but before the mask,
        // leaves this object as it was. On success settings_ still keeps its old values, since a
        // foreign source offers only block and mask.
        WaveFormat next;
        HRESULT hr = readForeign(source, next);
        if (SUCCEEDED(hr)) format_ = next;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Clone(IMediaAudioFormat** copy) override
    {
        if (!copy) return E_POINTER;
        *copy = nullptr;
        // Needs a default constructor in Derived; the defaults it sets are then overwritten by
        // both assignments below. The nothrow form turns a failed allocation of the object into
        // E_OUTOFMEMORY instead of an exception leaving a COM method.
        Derived* made = new (std::nothrow) Derived();
        if (!made) return E_OUTOFMEMORY;
        made->format_ = format_;
        made->settings_ = self().settings_;
        *copy = made;
        return S_OK;
    }

    // Equal: the same block and channel mask, and for an object of this class the same
    // encoder settings.
    HRESULT STDMETHODCALLTYPE IsEqual(IMediaAudioFormat* other, VARIANT_BOOL* equal) override
    {
        if (!other || !equal) return E_POINTER;
        if (auto* same = dynamic_cast<Derived*>(other)) {
            *equal = format_ == same->format_ && self().settings_ == same->settings_ ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        // Settings play no part on this path: an MPEG layer 3 object equals a general one when
        // block and mask match, whatever its encoder options. If reading fails, *equal is left
        // unwritten.
        WaveFormat theirs;
        HRESULT hr = readForeign(other, theirs);
        if (FAILED(hr)) return hr;
        *equal = format_ == theirs ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return ReturnString(format_.name(), name); }
    HRESULT STDMETHODCALLTYPE get_BlockAlign(LONG* v) override { return com::writeOut(v, format_.blockAlign()); }
    HRESULT STDMETHODCALLTYPE put_BlockAlign(LONG v) override { return format_.setBlockAlign(v); }
    HRESULT STDMETHODCALLTYPE get_FormatTag(LONG* v) override { return com::writeOut(v, format_.tag()); }
    HRESULT STDMETHODCALLTYPE put_FormatTag(LONG v) override { return format_.setTag(v); }
    // The block stores the rate as an unsigned 32-bit number, so one above 2147483647 would come
    // out negative if it were simply cast to LONG.
    HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* v) override { return com::writeOut(v, ClampToLong(format_.sampleRate())); }
    HRESULT STDMETHODCALLTYPE put_SampleRate(LONG v) override { return format_.setSampleRate(v); }
    HRESULT STDMETHODCALLTYPE get_Bitrate(LONG* v) override { return com::writeOut(v, format_.bitrate()); }
    HRESULT STDMETHODCALLTYPE put_Bitrate(LONG v) override { return format_.setBitrate(v); }
    HRESULT STDMETHODCALLTYPE get_Channels(LONG* v) override { return com::writeOut(v, format_.channels()); }
    HRESULT STDMETHODCALLTYPE put_Channels(LONG v) override { return format_.setChannels(v); }
    HRESULT STDMETHODCALLTYPE get_BitsPerSample(LONG* v) override { return com::writeOut(v, format_.bitsPerSample()); }
    HRESULT STDMETHODCALLTYPE put_BitsPerSample(LONG v) override { return format_.setBitsPerSample(v); }
    HRESULT STDMETHODCALLTYPE get_AvgBytesPerSec(LONG* v) override { return com::writeOut(v, ClampToLong(format_.avgBytesPerSec())); }
    HRESULT STDMETHODCALLTYPE get_ExtraSize(LONG* v) override { return com::writeOut(v, format_.extraSize()); }
    HRESULT STDMETHODCALLTYPE get_IsCompressed(VARIANT_BOOL* v) override
    {
        if (!v) return E_POINTER;
        *v = format_.isLinearPcm() ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ChannelMask(LONG* v) override { return com::writeOut(v, static_cast<LONG>(format_.channelMask())); }
    // The cast keeps all 32 bits, so a mask with the top bit set arrives as a negative LONG and
    // get_ChannelMask returns the same number.
    HRESULT STDMETHODCALLTYPE put_ChannelMask(LONG v) override
    {
        format_.setChannelMask(static_cast<DWORD>(v));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WaveFormatSize(LONG* size) override { return com::writeOut(size, format_.size()); }

    // Gives the caller a copy of the block on the process heap, which the caller must release with
    // HeapFree, as readForeign does. Both outputs are cleared before the allocation, so running
    // out of memory leaves null and 0.
    HRESULT STDMETHODCALLTYPE GetWaveFormat(BYTE** block, LONG* size) override
    {
        if (!block || !size) return E_POINTER;
        *block = nullptr;
        *size = 0;
        auto* copy = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, format_.size()));
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, format_.data(), format_.size());
        *block = copy;
        *size = format_.size();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetWaveFormat(const BYTE* block, LONG size) override { return format_.assign(block, size); }

    // Refers to the live member, not a snapshot: later property calls show through it, and it must
    // not outlive the object.
    const WaveFormat& waveFormat() const { return format_; }

protected:
    // Runs before settings_ of the derived class exists, so the starting block cannot be computed
    // from settings_ and self() must not be used here.
    explicit CAudioFormatBase(const WaveFormat& initial = WaveFormat()) : format_(initial) {}


    WaveFormat format_;

private:
    // The cast is valid only when Derived is the very class that inherits from this instance, as
    // in CMediaAacFormat : CAudioFormatBase<CMediaAacFormat, ...>. It is needed because settings_
    // has a different type in each class and lives there.
    Derived& self() { return static_cast<Derived&>(*this); }

    // Block and mask of an object of another class or implementation.
    static HRESULT readForeign(IMediaAudioFormat* source, WaveFormat& into)
    {
        // Starts null so that the HeapFree below is skipped if the source reports success without
        // giving a block.
        BYTE* block = nullptr;
        LONG size = 0;
        HRESULT hr = source->GetWaveFormat(&block, &size);
        if (FAILED(hr)) return hr;
        hr = into.assign(block, size);
        // Comes before the check of hr so that a block which assign refuses is released too. It
        // also means that assign has to copy the bytes, not keep the pointer.
        if (block) HeapFree(GetProcessHeap(), 0, block);
        if (FAILED(hr)) return hr;
        // The mask needs a call of its own because a plain WAVEFORMATEX block has no field for it.
        LONG mask = 0;
        hr = source->get_ChannelMask(&mask);
        if (FAILED(hr)) return hr;
        // Goes straight to the WaveFormat, so the test in the AAC class's put_ChannelMask does not
        // filter a mask copied this way.
        into.setChannelMask(static_cast<DWORD>(mask));
        return S_OK;
    }
};

// Any format tag; PCM, 44100 Hz, stereo, 16 bits when new.
class CMediaAudioFormat : public CAudioFormatBase<CMediaAudioFormat, IMediaAudioFormat> {
public:
    static constexpr const IID& kIid = IID_IMediaAudioFormat;
    // Empty, yet required: the base copies and compares settings_ in every class. With no members
    // == is always true, so IsEqual rests on block and mask alone.
    struct Settings {
        bool operator==(const Settings&) const = default;
    };
    Settings settings_;
};

// MPEG layer 3: tag 0x55, 44100 Hz stereo at 128 kbit/s CBR when new. Bitrate (slot 17/18)
// is the constant rate, or the lowest rate of a variable-rate encoding.
class CMediaMpeg3Format : public CAudioFormatBase<CMediaMpeg3Format, IMediaMpeg3Format> {
public:
    static constexpr const IID& kIid = IID_IMediaMpeg3Format;
    // Mode: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono.
    struct Settings {
        LONG layer = 3;
        LONG mode = 1;
        LONG quality = 5;
        // In bits per second; 320000 is the highest standard layer III rate.
        LONG maxBitrate = 320000;
        LONG vbrQuality = 4;
        LONG averageBitrate = 0;
        VARIANT_BOOL crc = VARIANT_FALSE;
        VARIANT_BOOL original = VARIANT_TRUE;
        VARIANT_BOOL copyright = VARIANT_FALSE;
        LONG variableBitrate = 0;
        // Compares member by member, so a field added above automatically counts in IsEqual, just
        // as Clone and CopyFrom carry it by copying the whole struct.
        bool operator==(const Settings&) const = default;
    };
    // Public because the base template, which is no friend of this class, reads and writes it
    // through self() and the other object.
    Settings settings_;

    CMediaMpeg3Format();

    HRESULT STDMETHODCALLTYPE get_Layer(LONG* v) override { return com::writeOut(v, settings_.layer); }
    HRESULT STDMETHODCALLTYPE put_Layer(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_Mode(LONG* v) override { return com::writeOut(v, settings_.mode); }
    HRESULT STDMETHODCALLTYPE put_Mode(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_Quality(LONG* v) override { return com::writeOut(v, settings_.quality); }
    HRESULT STDMETHODCALLTYPE put_Quality(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_MaxBitrate(LONG* v) override { return com::writeOut(v, settings_.maxBitrate); }
    HRESULT STDMETHODCALLTYPE put_MaxBitrate(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_VbrQuality(LONG* v) override { return com::writeOut(v, settings_.vbrQuality); }
    HRESULT STDMETHODCALLTYPE put_VbrQuality(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_AverageBitrate(LONG* v) override { return com::writeOut(v, settings_.averageBitrate); }
    HRESULT STDMETHODCALLTYPE put_AverageBitrate(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_Crc(VARIANT_BOOL* v) override { return com::writeOut(v, settings_.crc); }
    HRESULT STDMETHODCALLTYPE put_Crc(VARIANT_BOOL v) override { return store(settings_.crc, v); }
    HRESULT STDMETHODCALLTYPE get_Original(VARIANT_BOOL* v) override { return com::writeOut(v, settings_.original); }
    HRESULT STDMETHODCALLTYPE put_Original(VARIANT_BOOL v) override { return store(settings_.original, v); }
    HRESULT STDMETHODCALLTYPE get_Copyright(VARIANT_BOOL* v) override { return com::writeOut(v, settings_.copyright); }
    HRESULT STDMETHODCALLTYPE put_Copyright(VARIANT_BOOL v) override { return store(settings_.copyright, v); }
    HRESULT STDMETHODCALLTYPE get_VariableBitrate(LONG* v) override { return com::writeOut(v, settings_.variableBitrate); }
    // Any nonzero value selects variable bitrate and reads back as -1.
    HRESULT STDMETHODCALLTYPE put_VariableBitrate(LONG v) override;

private:
    // Shared by the three flag setters and cannot fail: put_Crc(1) stores -1, and get_Crc then
    // returns -1.
    static HRESULT store(VARIANT_BOOL& field, VARIANT_BOOL v)
    {
        field = ToVariantBool(v);
        return S_OK;
    }
};

// AAC: tag 0xA106, 44100 Hz stereo at 128 kbit/s, object type 2 (LC), ADTS output when new.
class CMediaAacFormat : public CAudioFormatBase<CMediaAacFormat, IMediaAacFormat> {
public:
    static constexpr const IID& kIid = IID_IMediaAacFormat;
    struct Settings {
        LONG mpegVersion = 4;
        VARIANT_BOOL useTns = VARIANT_FALSE;
        VARIANT_BOOL useLtp = VARIANT_FALSE;
        // 1 is the ADTS output named above as the default.
        LONG outputFormat = 1;
        LONG objectType = 2;
        bool operator==(const Settings&) const = default;
    };
    Settings settings_;

    CMediaAacFormat();

    // Takes the mask only when it names as many speakers as there are channels (mono also
    // takes 0x3); any other value is ignored, since the component passes the first extension
    // word of an AAC block here.
    HRESULT STDMETHODCALLTYPE put_ChannelMask(LONG v) override;

    HRESULT STDMETHODCALLTYPE get_MpegVersion(LONG* v) override { return com::writeOut(v, settings_.mpegVersion); }
    HRESULT STDMETHODCALLTYPE put_MpegVersion(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_UseTns(VARIANT_BOOL* v) override { return com::writeOut(v, settings_.useTns); }
    HRESULT STDMETHODCALLTYPE put_UseTns(VARIANT_BOOL v) override;
    HRESULT STDMETHODCALLTYPE get_UseLtp(VARIANT_BOOL* v) override { return com::writeOut(v, settings_.useLtp); }
    HRESULT STDMETHODCALLTYPE put_UseLtp(VARIANT_BOOL v) override;
    HRESULT STDMETHODCALLTYPE get_OutputFormat(LONG* v) override { return com::writeOut(v, settings_.outputFormat); }
    HRESULT STDMETHODCALLTYPE put_OutputFormat(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_ObjectType(LONG* v) override { return com::writeOut(v, settings_.objectType); }
    HRESULT STDMETHODCALLTYPE put_ObjectType(LONG v) override;
};

// Ogg Vorbis: tag 0x674F, 44100 Hz stereo, quality 0.4, no bitrate limits when new.
class CMediaOggVorbisFormat : public CAudioFormatBase<CMediaOggVorbisFormat, IMediaOggVorbisFormat> {
public:
    static constexpr const IID& kIid = IID_IMediaOggVorbisFormat;
    struct Settings {
        float quality = 0.4f;
        // In this limit and the next, 0 means that no limit is set.
        LONG minBitrate = 0;
        LONG maxBitrate = 0;
        VARIANT_BOOL managedBitrate = VARIANT_FALSE;
        // The float is compared exactly: a cloned quality matches, but one that differs only by
        // rounding makes the formats unequal.
        bool operator==(const Settings&) const = default;
    };
    Settings settings_;

    CMediaOggVorbisFormat();

    HRESULT STDMETHODCALLTYPE get_Quality(float* v) override { return com::writeOut(v, settings_.quality); }
    HRESULT STDMETHODCALLTYPE put_Quality(float v) override;
    HRESULT STDMETHODCALLTYPE get_MinBitrate(LONG* v) override { return com::writeOut(v, settings_.minBitrate); }
    HRESULT STDMETHODCALLTYPE put_MinBitrate(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_MaxBitrate(LONG* v) override { return com::writeOut(v, settings_.maxBitrate); }
    HRESULT STDMETHODCALLTYPE put_MaxBitrate(LONG v) override;
    HRESULT STDMETHODCALLTYPE get_ManagedBitrate(VARIANT_BOOL* v) override { return com::writeOut(v, settings_.managedBitrate); }
    HRESULT STDMETHODCALLTYPE put_ManagedBitrate(VARIANT_BOOL v) override;
};

}  // namespace orvi::mediacore
