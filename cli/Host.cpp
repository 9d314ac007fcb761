#include "Host.h"

#include <cstdio>

namespace orviaudio {

std::u16string fromUtf8(const std::string& s)
{
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c >> 4) == 14 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((c >> 3) == 30 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            len = 4;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string toUtf8(const OLECHAR* text, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

Text::Text(const std::string& utf8)
{
    std::u16string wide = fromUtf8(utf8);
    b_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string Text::utf8() const { return b_ ? toUtf8(b_, SysStringLen(b_)) : std::string(); }

Failure failureOf(HRESULT hr)
{
    Failure failure{"", hr};
    Ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        Text description;
        info->GetDescription(description.out());
        failure.message = description.utf8();
    }
    if (failure.message.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "operation failed");
        failure.message = text;
    }
    return failure;
}

void printFailure(const std::string& file, const Failure& failure)
{
    std::fprintf(stderr, "orviaudio: %s: %s (0x%08X)\n", file.c_str(), failure.message.c_str(),
                 static_cast<unsigned>(failure.hr));
}

void check(HRESULT hr)
{
    if (FAILED(hr)) throw failureOf(hr);
}

Ptr<IAudioFile4> newAudioFile()
{
    Ptr<IAudioFile4> file;
    SetErrorInfo(0, nullptr);
    check(CoCreateInstance(CLSID_AudioFile4, nullptr, CLSCTX_ALL, IID_IAudioFile4, file.putVoid()));
    if (!file) throw Failure{"the audio file object cannot be created", E_NOINTERFACE};
    return file;
}

Ptr<IMediaAudioFormat> pcmFormat(LONG rate, LONG channels, LONG bits, LONG mask)
{
    Ptr<IMediaAudioFormat> format;
    check(CoCreateInstance(CLSID_MediaAudioFormat, nullptr, CLSCTX_ALL, IID_IMediaAudioFormat, format.putVoid()));
    if (!format) throw Failure{"no audio format object", E_NOINTERFACE};
    const bool extensible = channels > 2 || bits > 16;
    check(format->put_FormatTag(extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM));
    check(format->put_SampleRate(rate));
    check(format->put_Channels(channels));
    check(format->put_BitsPerSample(bits));
    if (mask != 0) check(format->put_ChannelMask(mask));
    return format;
}

Ptr<IAudioFile4> openForReading(const std::string& path, bool withTags)
{
    auto file = newAudioFile();
    if (withTags) file->put_ExtraDataEnabled(VARIANT_TRUE);
    Text name(path);
    SetErrorInfo(0, nullptr);
    check(file->OpenFile(name.get()));
    return file;
}

LONG formatValue(IMediaAudioFormat* format, HRESULT (IMediaAudioFormat::*getter)(LONG*))
{
    LONG value = 0;
    if (format) (format->*getter)(&value);
    return value;
}

DecodedLayout probeDecodedLayout(IAudioFile4* opened)
{
    DecodedLayout layout;
    Ptr<IUnknown> format;
    opened->get_audioFormat(format.put());
    layout.channelMask = formatValue(format.as<IMediaAudioFormat>(IID_IMediaAudioFormat).get(),
                                     &IMediaAudioFormat::get_ChannelMask);
    Ptr<IUnknown> out;
    opened->ReadAudioSamples(1, out.put());
    auto buffer = out.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
    if (!buffer) return layout;
    buffer->get_SampleRate(&layout.sampleRate);
    buffer->get_Channels(&layout.channels);
    buffer->get_BitsPerSample(&layout.bitsPerSample);
    return layout;
}

}  // namespace orviaudio
