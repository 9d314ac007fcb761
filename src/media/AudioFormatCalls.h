// Calls on audio format objects for the component's routines. A failing property call
// throws MediaFormatError; the routines that make such calls catch it and fail their own way.
// This is the only place where a failed format call turns into that exception.
#pragma once
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"
#include "com/Text.h"

namespace orvi::media {

// Keeps the HRESULT next to the message, so a routine that catches it can return the original code
// instead of parsing the text.
struct MediaFormatError : std::runtime_error {
    MediaFormatError(const char* operation, HRESULT result)
        : std::runtime_error(describe(operation, result)), hr(result)
    {
    }
    HRESULT hr;

private:
    // Static because it runs while the base class is being built, before hr has a value.
    static std::string describe(const char* operation, HRESULT result)
    {
        // The text needs 11 characters at most: "0x", eight digits and the terminator. E_POINTER,
        // for example, prints as 0x80004003.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
        return std::string("audio format call ") + operation + " failed with " + code;
    }
};

// Throws MediaFormatError when hr is a failure; use it for the codec-specific interfaces too
// (IMediaMpeg3Format, IMediaAacFormat, IMediaOggVorbisFormat).
inline void checkFormatCall(HRESULT hr, const char* operation)
{
    // Success codes other than S_OK, such as S_FALSE, pass without an exception.
    if (FAILED(hr)) throw MediaFormatError(operation, hr);
}

// A borrowed IMediaAudioFormat whose property calls throw on failure. A null format makes
// every call throw with E_POINTER.
class AudioFormatRef {
public:
    // No reference is added, so the caller must keep the format alive for as long as this object
    // is used.
    explicit AudioFormatRef(IMediaAudioFormat* format) : f_(format) {}

    LONG formatTag() const { return getLong(&IMediaAudioFormat::get_FormatTag, "get_FormatTag"); }
    void setFormatTag(LONG v) { put(&IMediaAudioFormat::put_FormatTag, v, "put_FormatTag"); }
    LONG sampleRate() const { return getLong(&IMediaAudioFormat::get_SampleRate, "get_SampleRate"); }
    void setSampleRate(LONG v) { put(&IMediaAudioFormat::put_SampleRate, v, "put_SampleRate"); }
    LONG channels() const { return getLong(&IMediaAudioFormat::get_Channels, "get_Channels"); }
    void setChannels(LONG v) { put(&IMediaAudioFormat::put_Channels, v, "put_Channels"); }
    LONG bitsPerSample() const { return getLong(&IMediaAudioFormat::get_BitsPerSample, "get_BitsPerSample"); }
    void setBitsPerSample(LONG v) { put(&IMediaAudioFormat::put_BitsPerSample, v, "put_BitsPerSample"); }
    LONG blockAlign() const { return getLong(&IMediaAudioFormat::get_BlockAlign, "get_BlockAlign"); }
    void setBlockAlign(LONG v) { put(&IMediaAudioFormat::put_BlockAlign, v, "put_BlockAlign"); }
    LONG bitrate() const { return getLong(&IMediaAudioFormat::get_Bitrate, "get_Bitrate"); }
    void setBitrate(LONG v) { put(&IMediaAudioFormat::put_Bitrate, v, "put_Bitrate"); }
    LONG channelMask() const { return getLong(&IMediaAudioFormat::get_ChannelMask, "get_ChannelMask"); }
    void setChannelMask(LONG v) { put(&IMediaAudioFormat::put_ChannelMask, v, "put_ChannelMask"); }
    LONG avgBytesPerSec() const { return getLong(&IMediaAudioFormat::get_AvgBytesPerSec, "get_AvgBytesPerSec"); }
    LONG extraSize() const { return getLong(&IMediaAudioFormat::get_ExtraSize, "get_ExtraSize"); }
    LONG waveFormatSize() const { return getLong(&IMediaAudioFormat::get_WaveFormatSize, "get_WaveFormatSize"); }

    bool isCompressed() const
    {
        VARIANT_BOOL v = VARIANT_FALSE;
        checkFormatCall(object("get_IsCompressed")->get_IsCompressed(&v), "get_IsCompressed");
        // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE and any nonzero value
        // counts as true.
        return v != VARIANT_FALSE;
    }

    std::u16string name() const
    {
        BSTR text = nullptr;
        checkFormatCall(object("get_Name")->get_Name(&text), "get_Name");
        // The characters are copied before the string is freed, because a view does not own them.
        std::u16string out(com::bstrView(text));
        SysFreeString(text);
        return out;
    }

    // The whole block in use (18 + extra bytes); the object's heap copy is freed here.
    std::vector<BYTE> waveFormat() const
    {
        BYTE* block = nullptr;
        LONG size = 0;
        checkFormatCall(object("GetWaveFormat")->GetWaveFormat(&block, &size), "GetWaveFormat");
        // A call that reports success but gives no block or a negative size is treated as a
        // failure too. The block, if there is one, is freed before the throw, since no caller
        // would get the chance.
        if (!block || size < 0) {
            if (block) HeapFree(GetProcessHeap(), 0, block);
            throw MediaFormatError("GetWaveFormat", E_POINTER);
        }
        // A size of 0 gives an empty vector, so a caller must check the length before it reads the
        // 18-byte head.
        std::vector<BYTE> out(block, block + size);
        HeapFree(GetProcessHeap(), 0, block);
        return out;
    }

    void setWaveFormat(const BYTE* block, LONG size)
    {
        checkFormatCall(object("SetWaveFormat")->SetWaveFormat(block, size), "SetWaveFormat");
    }
    void setWaveFormat(const std::vector<BYTE>& block)
    {
        // The size becomes a signed 32-bit count here, as the interface takes a LONG.
        setWaveFormat(block.data(), static_cast<LONG>(block.size()));
    }

    com::ComPtr<IMediaAudioFormat> clone() const
    {
        com::ComPtr<IMediaAudioFormat> copy;
        checkFormatCall(object("Clone")->Clone(copy.put()), "Clone");
        // Success without an object also throws, so callers can use the returned pointer without a
        // null check. The result owns its reference, unlike this class.
        if (!copy) throw MediaFormatError("Clone", E_POINTER);
        return copy;
    }

    // The one accessor that does not throw on a null format; it hands back the borrowed pointer
    // with no reference added.
    IMediaAudioFormat* get() const { return f_; }

private:
    // Each call on the format goes through this check first, so a null pointer turns into an
    // exception that names the operation before anything is dereferenced.
    IMediaAudioFormat* object(const char* operation) const
    {
        if (!f_) throw MediaFormatError(operation, E_POINTER);
        return f_;
    }
    // One body serves the LONG getters: the member pointer selects the property, and the name is
    // used only in the error message. The two must be kept in step, or a failure would be reported
    // under the wrong property.
    LONG getLong(HRESULT (STDMETHODCALLTYPE IMediaAudioFormat::*getter)(LONG*), const char* operation) const
    {
        LONG v = 0;
        checkFormatCall((object(operation)->*getter)(&v), operation);
        return v;
    }
    void put(HRESULT (STDMETHODCALLTYPE IMediaAudioFormat::*setter)(LONG), LONG v, const char* operation)
    {
        checkFormatCall((object(operation)->*setter)(v), operation);
    }

    IMediaAudioFormat* f_;
};

}  // namespace orvi::media
