/*
 * Wraps the COM side of the audio component: it creates the objects, turns failed HRESULTs into
 * Failure exceptions and converts between format objects, raw WAVEFORMATEX blocks and the Layout
 * structure. Objects are made through create, which clears the thread's error info first; check
 * then throws what failureOf can find out about an error. viewBuffer splits an audio buffer into
 * its leading format block and the payload behind it.
 */
#include "Host.h"

#include <cstdio>
#include <cstring>

namespace orviaudio {
namespace {

constexpr std::size_t kFormatHeader = sizeof(WAVEFORMATEX);
// The bytes that WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX: valid bits (2), channel mask (4) and
// subformat GUID (16).
constexpr std::size_t kExtensibleExtra = 22;

// Assembled byte by byte in little-endian order, so the address needs no alignment.
WORD u16At(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
DWORD u32At(const BYTE* p) { return u16At(p) | static_cast<DWORD>(u16At(p + 2)) << 16; }

// A text for failures that come without error info.
std::string messageWithoutErrorInfo(HRESULT hr)
{
    switch (hr) {
    case REGDB_E_CLASSNOTREG: return "Class not registered.";
    case E_OUTOFMEMORY: return "Out of memory.";
    case E_POINTER: return "Invalid pointer.";
    case E_NOINTERFACE: return "Interface not supported.";
    case E_INVALIDARG: return "Invalid argument.";
    default: return "Unexpected error.";
    }
}

template <class I>
Ptr<I> create(REFCLSID clsid, REFIID iid)
{
    Ptr<I> object;
    // Drops a description left by an earlier call, which failureOf would otherwise report as the
    // reason for this one.
    clearErrorInfo();
    check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.putVoid()));
    if (!object) throw Failure{messageWithoutErrorInfo(E_NOINTERFACE), E_NOINTERFACE, ""};
    return object;
}

// Reads up to byte 16 without a size check, so the block must hold at least that much; viewBuffer
// makes sure of 18.
Layout layoutOf(const std::vector<BYTE>& block)
{
    Layout layout;
    const BYTE* p = block.data();
    layout.formatTag = u16At(p);
    layout.channels = u16At(p + 2);
    layout.sampleRate = static_cast<LONG>(u32At(p + 4));
    layout.blockAlign = u16At(p + 12);
    layout.bitsPerSample = u16At(p + 14);
    // The mask lies at byte 20, after the 18-byte header and the 2 bytes of valid bits. A shorter
    // block leaves it at its default.
    if (layout.formatTag == WAVE_FORMAT_EXTENSIBLE && block.size() >= kFormatHeader + kExtensibleExtra)
        layout.channelMask = static_cast<LONG>(u32At(p + 20));
    return layout;
}

// The component's errors for a part of it that cannot be loaded: a class or format module
// ("Control not installed.") or a codec module ("ACM audio codec is not installed.").
bool isMissingModule(HRESULT hr) { return hr == ORVI_E_NOTINSTALLED || hr == static_cast<HRESULT>(0x80040502u); }

}  // namespace

void clearErrorInfo() { SetErrorInfo(0, nullptr); }

Failure failureOf(HRESULT hr)
{
    Failure failure{"", hr, ""};
    Ptr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so the description can be
    // fetched only once per failure.
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        Text description;
        info->GetDescription(description.out());
        failure.message = description.utf8();
    }
    if (failure.message.empty()) failure.message = messageWithoutErrorInfo(hr);
    if (isMissingModule(hr)) failure.reason = "a library of the installation is missing or cannot be loaded";
    return failure;
}

void check(HRESULT hr)
{
    // Success codes other than S_OK, such as S_FALSE, pass without an exception.
    if (FAILED(hr)) throw failureOf(hr);
}

std::string failureText(const std::string& file, const Failure& failure)
{
    // The failure's own file takes precedence over the caller's. A full text reads "a.wav: Invalid
    // argument. (0x80070057)"; without a failing HRESULT the code is left out.
    std::string text = (failure.file.empty() ? file : failure.file) + ": " + failure.message;
    if (FAILED(failure.hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(failure.hr));
        text += std::string(" (") + code + ")";
    }
    if (!failure.reason.empty()) text += ": " + failure.reason;
    return text;
}

void printFailure(const std::string& file, const Failure& failure)
{
    std::fprintf(stderr, "orviaudio: %s\n", failureText(file, failure).c_str());
}

Ptr<IAudioFile4> newAudioFile() { return create<IAudioFile4>(CLSID_AudioFile4, IID_IAudioFile4); }

Ptr<IMediaAudioBuffer> newAudioBuffer()
{
    return create<IMediaAudioBuffer>(CLSID_MediaAudioBuffer, IID_IMediaAudioBuffer);
}

Ptr<IMediaAudioConverter> newConverter()
{
    return create<IMediaAudioConverter>(CLSID_MediaAudioConverter, IID_IMediaAudioConverter);
}

Ptr<IMediaAudioFormat> formatFromBlock(const std::vector<BYTE>& block)
{
    auto format = create<IMediaAudioFormat>(CLSID_MediaAudioFormat, IID_IMediaAudioFormat);
    check(format->SetWaveFormat(block.data(), static_cast<LONG>(block.size())));
    return format;
}

std::vector<BYTE> blockOf(IMediaAudioFormat* format)
{
    BYTE* block = nullptr;
    LONG size = 0;
    check(format->GetWaveFormat(&block, &size));
    std::vector<BYTE> out;
    if (block && size > 0) out.assign(block, block + size);
    // The block was allocated on the process heap for the caller, who has to free it once it is
    // copied.
    if (block) HeapFree(GetProcessHeap(), 0, block);
    return out;
}

Ptr<IMediaAudioFormat> pcmFormat(LONG rate, LONG channels, LONG bits, LONG mask)
{
    auto format = create<IMediaAudioFormat>(CLSID_MediaAudioFormat, IID_IMediaAudioFormat);
    // Plain PCM covers up to two channels of up to 16 bits without a speaker mask. Stereo at 24
    // bits therefore becomes extensible, as does any format with a mask.
    const bool extensible = channels > 2 || bits > 16 || mask != 0;
    check(format->put_FormatTag(extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM));
    check(format->put_SampleRate(rate));
    check(format->put_Channels(channels));
    check(format->put_BitsPerSample(bits));
    if (mask != 0) check(format->put_ChannelMask(mask));
    return format;
}

LONG formatValue(IMediaAudioFormat* format, HRESULT (STDMETHODCALLTYPE IMediaAudioFormat::*getter)(LONG*))
{
    // Gives 0 both for a null format and for a getter that writes nothing, so callers treat 0 as
    // not known.
    LONG value = 0;
    if (format) (format->*getter)(&value);
    return value;
}

bool viewBuffer(IMediaAudioBuffer* buffer, BufferView& view)
{
    BYTE* bytes = nullptr;
    LONG size = 0;
    if (!buffer || FAILED(buffer->get_Buffer(&bytes)) || FAILED(buffer->get_DataSize(&size))) return false;
    if (!bytes || size < static_cast<LONG>(kFormatHeader)) return false;
    // The word at byte 16 counts the extra bytes after the 18-byte header. With none, a buffer of
    // 4114 bytes holds 4096 bytes of audio; a header longer than the data or the largest format
    // block is refused.
    const LONG header = static_cast<LONG>(kFormatHeader) + u16At(bytes + 16);
    if (header > size || header > static_cast<LONG>(WAVE_FORMAT_BLOCK_SIZE)) return false;
    view.block.assign(bytes, bytes + header);
    // Points into the buffer itself, unlike the copied block, so the view is good only while the
    // buffer keeps this memory.
    view.payload = bytes + header;
    view.payloadSize = size - header;
    view.layout = layoutOf(view.block);
    return true;
}

}  // namespace orviaudio
