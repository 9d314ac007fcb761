// What the orviaudio commands share: owned interface pointers, failures with the component's
// message, object creation, and the wave format block at the front of an audio buffer.
// Public interfaces only.
#pragma once
#include <string>
#include <vector>

#include <orvi/AudioFile4.h>

#include "Text.h"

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

// The calling thread in the multithreaded apartment for the scope: the component's objects
// are free-threaded, and every thread reaches the classes published there.
class ComApartment {
public:
    ComApartment() { CoInitializeEx(nullptr, 0); }  // COINIT_MULTITHREADED
    ~ComApartment() { CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

// Makes the component's classes reachable by CoCreateInstance from the apartment. Call once,
// inside a ComApartment.
HRESULT reachComponentClasses();

// A failed command: the message, the HRESULT (S_OK for a refusal of our own), the file it
// concerns when that is not the command's input, and the system's reason when known.
struct Failure {
    Failure() = default;
    Failure(std::string message_, HRESULT hr_, std::string file_ = {}, std::string reason_ = {})
        : message(std::move(message_)), hr(hr_), file(std::move(file_)), reason(std::move(reason_))
    {
    }
    std::string message;
    HRESULT hr = S_OK;
    std::string file;
    std::string reason;
};

// Clears the thread's error info, so that a later failure reads only its own.
void clearErrorInfo();
// The description of the thread's error info, or a text of ours for hr.
Failure failureOf(HRESULT hr);
// Throws failureOf(hr) when hr is a failure.
void check(HRESULT hr);
// "FILE: <message> (0x8004030N): <reason>".
std::string failureText(const std::string& file, const Failure& failure);
// "orviaudio: " and the failure's text on stderr.
void printFailure(const std::string& file, const Failure& failure);

Ptr<IAudioFile4> newAudioFile();
Ptr<IMediaAudioBuffer> newAudioBuffer();
Ptr<IMediaAudioConverter> newConverter();
// A general audio format object that takes the given wave format block.
Ptr<IMediaAudioFormat> formatFromBlock(const std::vector<BYTE>& block);
// The wave format block of a format object.
std::vector<BYTE> blockOf(IMediaAudioFormat* format);
// A format object for integer PCM (extensible when the layout needs it).
Ptr<IMediaAudioFormat> pcmFormat(LONG rate, LONG channels, LONG bits, LONG mask);

LONG formatValue(IMediaAudioFormat* format, HRESULT (STDMETHODCALLTYPE IMediaAudioFormat::*getter)(LONG*));

// The layout that a wave format block describes.
struct Layout {
    LONG formatTag = 0;
    LONG sampleRate = 0;
    LONG channels = 0;
    LONG bitsPerSample = 0;
    LONG blockAlign = 0;
    LONG channelMask = 0;  // 0 unless the block is extensible
};

// An audio buffer's bytes: the wave format block at the front, then the payload.
struct BufferView {
    std::vector<BYTE> block;
    const BYTE* payload = nullptr;
    LONG payloadSize = 0;
    Layout layout;
};
// Null when the buffer has no complete block at its front.
bool viewBuffer(IMediaAudioBuffer* buffer, BufferView& view);

}  // namespace orviaudio
