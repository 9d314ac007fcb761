// Driving the converter through its interface: buffers in and out, format objects, and
// simple signals to push through it.
#pragma once
#include <cmath>
#include <cstring>
#include <vector>

#include "mediacore/MediaObjects.h"
#include "support/TestSupport.h"

namespace orvi::test {

inline com::ComPtr<IMediaAudioConverter> newConverter()
{
    return createMediaObject<IMediaAudioConverter>(CLSID_MediaAudioConverter, IID_IMediaAudioConverter);
}

// The block comes first and the payload second, the layout partsOf takes apart again. An empty
// payload is passed with size 0 and a data pointer that may be null, which decodeStream uses to
// mark the end.
inline com::ComPtr<IMediaAudioBuffer> bufferOf(const std::vector<BYTE>& block, const std::vector<BYTE>& payload)
{
    auto buffer = createMediaObject<IMediaAudioBuffer>(CLSID_MediaAudioBuffer, IID_IMediaAudioBuffer);
    EXPECT_EQ(S_OK, buffer->SetData(block.data(), static_cast<LONG>(block.size()), payload.data(),
                                    static_cast<LONG>(payload.size())));
    return buffer;
}

// The wave format block and the payload of a buffer.
struct BufferParts {
    std::vector<BYTE> block;
    std::vector<BYTE> payload;
};

// Returns both parts empty for a null buffer, one without bytes, one under 18 bytes, or one whose
// stated header runs past its size. Callers can therefore pass on a call's output unchecked.
inline BufferParts partsOf(IMediaAudioBuffer* buffer)
{
    BufferParts parts;
    if (!buffer) return parts;
    BYTE* bytes = nullptr;
    LONG size = 0;
    buffer->get_Buffer(&bytes);
    buffer->get_DataSize(&size);
    if (!bytes || size < 18) return parts;
    // Bytes 16 and 17 hold the little-endian count of extra format bytes. A count of 12 makes the
    // header 30 bytes long, and plain PCM with 0 makes it 18.
    const std::size_t header = 18 + (bytes[16] | bytes[17] << 8);
    if (header > static_cast<std::size_t>(size)) return parts;
    parts.block.assign(bytes, bytes + header);
    parts.payload.assign(bytes + header, bytes + size);
    return parts;
}

// Reads a little-endian field and does no bounds check, so b must hold at least at + 2 bytes. The
// offsets used here are 0 for the tag, 2 for the channels and 14 for the bits per sample.
inline WORD blockU16(const std::vector<BYTE>& b, std::size_t at) { return static_cast<WORD>(b[at] | b[at + 1] << 8); }

// A format object of the given class holding `block`.
inline com::ComPtr<IMediaAudioFormat> formatOf(const std::vector<BYTE>& block,
                                               REFCLSID clsid = CLSID_MediaAudioFormat)
{
    auto format = createMediaObject<IMediaAudioFormat>(clsid, IID_IMediaAudioFormat);
    EXPECT_EQ(S_OK, format->SetWaveFormat(block.data(), static_cast<LONG>(block.size())));
    return format;
}

inline std::vector<BYTE> pcmBlock(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM)
{
    // Bits are rounded up to whole bytes per sample: 16-bit stereo gives 4, and 12 bits would take
    // 2 bytes as well. Times the rate this is the byte rate, 176400 for 16-bit stereo at 44100.
    const WORD align = static_cast<WORD>(channels * ((bits + 7) / 8));
    return waveBlock(tag, channels, rate, align * rate, align, bits);
}

// Interleaved 16-bit samples of a sine per channel (channel c at freq * (c + 1)).
inline std::vector<int16_t> sine16(int rate, int channels, std::size_t frames, double freq = 440.0,
                                   double amplitude = 0.5)
{
    // Each channel gets its own frequency, so swapped or mixed channels can be told apart. At the
    // default amplitude the peak is about 16384, half of full scale.
    std::vector<int16_t> s(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<int16_t>(
                std::lrint(amplitude * 32767.0 * std::sin(2 * M_PI * freq * (c + 1) * i / rate)));
    return s;
}

// Interleaved 16-bit samples of a rising sweep (the same on every channel, the second and
// later channels at half level): no two delays look alike.
inline std::vector<int16_t> sweep16(int rate, int channels, std::size_t frames, double from = 200.0,
                                    double to = 3000.0, double amplitude = 0.5)
{
    std::vector<int16_t> s(frames * channels);
    // With no frames this is 0, but the loop that divides by it does not run then.
    const double seconds = static_cast<double>(frames) / rate;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The phase is the integral of a frequency rising linearly from from to to, hence the 2 in
        // the divisor. Over 3 seconds from 200 to 3000 Hz it reaches 600 + 4200 = 4800 cycles, the
        // mean 1600 Hz times 3. Without the 2 the sweep would end at 5800 Hz.
        const double phase = 2 * M_PI * (from * t + (to - from) * t * t / (2 * seconds));
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<int16_t>(std::lrint(amplitude * (c ? 0.5 : 1.0) * 32767.0 * std::sin(phase)));
    }
    return s;
}

// Copies the samples in host byte order, which matches wave PCM on a little-endian machine. The
// check for empty keeps a null pointer away from memcpy.
inline std::vector<BYTE> bytesOf16(const std::vector<int16_t>& s)
{
    std::vector<BYTE> b(s.size() * 2);
    if (!b.empty()) std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// The reverse of bytesOf16. An odd last byte is dropped, so 5 bytes give 2 samples.
inline std::vector<int16_t> samples16(const std::vector<BYTE>& b)
{
    std::vector<int16_t> s(b.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// Streamed behind an expectation, this runs only when the expectation fails. The returned string
// is a copy, so it stays valid after the Bstr is gone.
inline std::string lastError(IMediaAudioConverter* converter)
{
    Bstr text;
    converter->get_LastError(text.out());
    return text.utf8();
}

inline LONGLONG clockFrames(IMediaAudioConverter* converter)
{
    com::ComPtr<IMediaAudioClock> clock;
    EXPECT_EQ(S_OK, converter->GetClock(clock.put()));
    // Starts at -1, so if the getter leaves it untouched the result cannot match a real count.
    LONGLONG frames = -1;
    clock->get_SampleCount(&frames);
    return frames;
}

inline double clockTime(IMediaAudioConverter* converter)
{
    com::ComPtr<IMediaAudioClock> clock;
    EXPECT_EQ(S_OK, converter->GetClock(clock.put()));
    // As in clockFrames, -1 marks a time that was not filled in.
    double ms = -1;
    clock->get_Time(&ms);
    return ms;
}

// Sends `payload` through Convert in pieces of `chunk` bytes behind `block`; collects the
// payloads that come out (and, when drain is set, what Drain returns at the end).
inline BufferParts pump(IMediaAudioConverter* converter, const std::vector<BYTE>& block,
                        const std::vector<BYTE>& payload, std::size_t chunk, bool drain = false)
{
    // Payloads are joined in the order they arrive, while the last non-empty block replaces
    // earlier ones. An empty payload makes no Convert call at all, and chunk must not be 0 or the
    // loop would not advance.
    BufferParts all;
    for (std::size_t at = 0; at < payload.size(); at += chunk) {
        // The last piece is cut to what is left: 10000 bytes with a chunk of 4096 go out as 4096,
        // 4096 and 1808.
        std::vector<BYTE> piece(payload.begin() + at, payload.begin() + std::min(payload.size(), at + chunk));
        com::ComPtr<IMediaAudioBuffer> out;
        EXPECT_EQ(S_OK, converter->Convert(bufferOf(block, piece).get(), out.put()));
        // A Convert call may succeed without output, for instance while a codec is still filling a
        // frame; partsOf then adds nothing.
        BufferParts parts = partsOf(out.get());
        if (!parts.block.empty()) all.block = parts.block;
        all.payload.insert(all.payload.end(), parts.payload.begin(), parts.payload.end());
    }
    // Only a null output ends the drain; an empty buffer does not. The limit of 64 calls keeps a
    // converter that goes on returning buffers from hanging the test.
    for (int i = 0; drain && i < 64; ++i) {
        com::ComPtr<IMediaAudioBuffer> out;
        EXPECT_EQ(S_OK, converter->Drain(out.put()));
        if (!out) break;
        BufferParts parts = partsOf(out.get());
        if (!parts.block.empty()) all.block = parts.block;
        all.payload.insert(all.payload.end(), parts.payload.begin(), parts.payload.end());
    }
    return all;
}

// Decodes a coded stream as reading does: pieces of `chunk` bytes behind `block`, then an
// empty piece for the end of the data. Returns 16-bit interleaved samples.
inline std::vector<int16_t> decodeStream(const std::vector<BYTE>& block, const std::vector<BYTE>& coded, int rate,
                                         int channels, std::size_t chunk = 4096)
{
    auto converter = newConverter();
    // Mirrors the encode setup: the PCM format is fixed before Reset, and the coded format arrives
    // in the block in front of each piece.
    EXPECT_EQ(S_OK, converter->SetOutputFormat(rate, channels, 16, 0));
    EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_DECODE));
    // Drain stays off, because on this path the end is signalled by the empty piece below.
    BufferParts pcm = pump(converter.get(), block, coded, chunk);
    com::ComPtr<IMediaAudioBuffer> tail;
    // pump sends nothing for an empty payload, so the end marker needs a Convert call of its own.
    // What it returns belongs after everything collected so far.
    EXPECT_EQ(S_OK, converter->Convert(bufferOf(block, {}).get(), tail.put()));
    BufferParts last = partsOf(tail.get());
    pcm.payload.insert(pcm.payload.end(), last.payload.begin(), last.payload.end());
    return samples16(pcm.payload);
}

// A file that the audio file object writes: its container, name, target format and the PCM
// layout handed to WriteAudio.
struct FileWrite {
    LONG fileType;
    const char* file;
    std::vector<BYTE> target;
    // Must not be null: writeThroughFile dereferences it. Being a pointer and not a reference, it
    // leaves the struct assignable.
    const CLSID* formatClass;
    int rate;
    int channels;
};

// The fixed 16000 and 1 fill the byte rate and block alignment, the places pcmBlock computes. They
// are the same for each codec and do not describe its real data rate.
inline std::vector<BYTE> codedBlock(WORD tag, int channels, int rate, WORD bits = 16)
{
    return waveBlock(tag, static_cast<WORD>(channels), static_cast<DWORD>(rate), 16000, 1, bits);
}

// A failed creation is recorded and an empty pointer returned, so check the result before using
// it, as writeThroughFile does.
inline com::ComPtr<IAudioFile4> newAudioFile()
{
    com::ComPtr<IAudioFile4> file;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_AudioFile4, nullptr, CLSCTX_ALL, IID_IAudioFile4, file.putVoid()));
    return file;
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure ends
// only this helper, and the calling test carries on unless it checks for a fatal failure. Type and
// format are set before the file is created, and samples follow after that.
inline void writeThroughFile(const FileWrite& c, const std::string& path, const std::vector<int16_t>& pcm)
{
    auto file = newAudioFile();
    ASSERT_TRUE(file);
    ASSERT_EQ(S_OK, file->put_FileType(c.fileType));
    auto format = formatOf(c.target, *c.formatClass);
    ASSERT_EQ(S_OK, file->put_audioFormat(format.get()));
    ASSERT_EQ(S_OK, file->CreateVideoFile(Bstr(path).get()));
    const std::vector<BYTE> bytes = bytesOf16(pcm);
    // 4410 frames of 16-bit samples, 17640 bytes for stereo. Counting in whole frames keeps a
    // piece from splitting a sample or a channel group.
    const std::size_t piece = 4410 * 2 * c.channels;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::vector<BYTE> part(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + piece));
        ASSERT_EQ(S_OK, file->WriteAudio(bufferOf(pcmBlock(static_cast<WORD>(c.channels), c.rate, 16), part).get()));
    }
    ASSERT_EQ(S_OK, file->CloseFile());
}

inline std::vector<int16_t> readThroughFile(const std::string& path, int channels)
{
    auto file = newAudioFile();
    std::vector<int16_t> out;
    EXPECT_EQ(S_OK, file->OpenFile(Bstr(path).get()));
    // The result code is not looked at; the missing object alone ends the loop. A read error
    // therefore looks like the end of the file, so callers should check how much came back.
    for (;;) {
        com::ComPtr<IUnknown> unknown;
        file->ReadAudioSamples(4096, unknown.put());
        if (!unknown) break;
        auto buffer = unknown.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
        BufferParts parts = partsOf(buffer.get());
        // Checked for each buffer, not just the first, because samples16 takes the payload as
        // 16-bit and the joined result relies on one channel layout throughout.
        EXPECT_EQ(16, blockU16(parts.block, 14));
        EXPECT_EQ(channels, blockU16(parts.block, 2));
        const auto s = samples16(parts.payload);
        out.insert(out.end(), s.begin(), s.end());
    }
    file->CloseFile();
    return out;
}

}  // namespace orvi::test
