// What the orviaudio commands share: interface pointers, text conversion, the audio file
// object opened for reading or writing, and error messages. Public interfaces only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <orvi/AudioFile4.h>

namespace orviaudio {

// An owned interface pointer.
template <class I>
class Ptr {
public:
    Ptr() = default;
    ~Ptr() { reset(); }
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ptr& operator=(Ptr&& o) noexcept
    {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    I** put()
    {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset()
    {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    template <class J>
    Ptr<J> as(REFIID iid) const
    {
        Ptr<J> out;
        if (p_) p_->QueryInterface(iid, out.putVoid());
        return out;
    }

private:
    I* p_ = nullptr;
};

// A BSTR owned for the scope.
class Text {
public:
    Text() = default;
    explicit Text(const std::string& utf8);
    ~Text() { SysFreeString(b_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    BSTR get() const { return b_; }
    BSTR* out()
    {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    std::string utf8() const;

private:
    BSTR b_ = nullptr;
};

std::string toUtf8(const OLECHAR* text, std::size_t length);
std::u16string fromUtf8(const std::string& text);

// A failure of one command: the component's message (or a text of ours) and the HRESULT.
struct Failure {
    std::string message;
    HRESULT hr = S_OK;
};

// The message of the thread's error info, or a generic text for hr.
Failure failureOf(HRESULT hr);
// "orviaudio: FILE: <message> (0x8004030N)" on stderr.
void printFailure(const std::string& file, const Failure& failure);

// A new audio file object; throws Failure when the class cannot be made.
Ptr<IAudioFile4> newAudioFile();
// A general audio format object for PCM in the given layout (extensible when the layout needs
// a channel mask or more than 16 bits).
Ptr<IMediaAudioFormat> pcmFormat(LONG rate, LONG channels, LONG bits, LONG mask);

// Throws failureOf(hr) when hr is a failure.
void check(HRESULT hr);

// The decoded layout that reading hands out.
struct DecodedLayout {
    LONG sampleRate = 0;
    LONG channels = 0;
    LONG bitsPerSample = 0;
    LONG channelMask = 0;
};

// Opens a file for reading (tags enabled when asked); throws Failure.
Ptr<IAudioFile4> openForReading(const std::string& path, bool withTags);
// Reads one frame to learn the decoded layout, then seeks back to the start.
DecodedLayout probeDecodedLayout(IAudioFile4* file);

LONG formatValue(IMediaAudioFormat* format, HRESULT (IMediaAudioFormat::*getter)(LONG*));

}  // namespace orviaudio
