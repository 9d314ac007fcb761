/*
 * Converts linear PCM between integer and float sample formats, and translates between wave blocks
 * and PCM layouts. A conversion enters at convertSamples or appendConverted, passes two switches
 * that turn the run-time source and target formats into template arguments, and ends in
 * convertTyped. That picks a block copy, a vector step or a sample-by-sample loop. Single samples
 * travel through Sample: as a left-aligned 32-bit integer when both ends are integers, as a double
 * when either is float. Output is interleaved whether or not the input was planar, and no state is
 * kept between calls.
 */
#include "mediacore/codecs/Pcm.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvi::mediacore::codecs {

namespace {

// A float sample scaled to a signed integer of `bits` bits, rounded and clipped.
// 64-bit arithmetic: `long` has 32 bits on Windows, too few for 1 << 31.
std::int64_t scaleAndClip(double x, int bits)
{
    const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
    // For 16 bits the factor is 32768, so 0.5 gives 16384 and -1.0 gives -32768, while 1.0 gives
    // 32768, one more than fits, and is clipped to 32767 below.
    const double v = std::nearbyint(x * static_cast<double>(std::int64_t{1} << (bits - 1)));
    // Must come before the clipping: both comparisons are false for NaN, which would then reach
    // the integer cast, where its result is undefined.
    if (std::isnan(v)) return 0;
    return v > static_cast<double>(hi) ? hi : v < static_cast<double>(lo) ? lo : static_cast<std::int64_t>(v);
}

// Integers are handled left-aligned in 32 bits, floats as doubles in [-1, 1).
template <SampleFormat F>
struct Sample;

template <>
struct Sample<SampleFormat::U8> {
    static constexpr bool kFloat = false;
    // Flipping the top bit moves the unsigned midpoint to zero: byte 128 reads as 0, byte 0 as the
    // lowest 32-bit value.
    static int32_t read(const BYTE* p) { return static_cast<int32_t>(static_cast<uint32_t>(p[0] ^ 0x80) << 24); }
    static void write(BYTE* p, int32_t v) { p[0] = static_cast<BYTE>((v >> 24) + 128); }
    static void writeFloat(BYTE* p, double x) { p[0] = static_cast<BYTE>(scaleAndClip(x, 8) + 128); }
};

template <>
struct Sample<SampleFormat::S8> {
    static constexpr bool kFloat = false;
    // The sample's sign bit lands in bit 31, so no separate sign extension is needed: byte 0xFF
    // becomes 0xFF000000, which is -1 left-aligned.
    static int32_t read(const BYTE* p) { return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24); }
    static void write(BYTE* p, int32_t v) { p[0] = static_cast<BYTE>(v >> 24); }
    static void writeFloat(BYTE* p, double x) { p[0] = static_cast<BYTE>(scaleAndClip(x, 8)); }
};

template <>
struct Sample<SampleFormat::S16> {
    static constexpr bool kFloat = false;
    static int32_t read(const BYTE* p) { return static_cast<int32_t>(static_cast<uint32_t>(ReadLe16(p)) << 16); }
    static void write(BYTE* p, int32_t v) { PutLe16(p, static_cast<WORD>(v >> 16)); }
    static void writeFloat(BYTE* p, double x) { PutLe16(p, static_cast<WORD>(scaleAndClip(x, 16))); }
};

template <>
struct Sample<SampleFormat::S24> {
    static constexpr bool kFloat = false;
    // Bytes go to bits 8 to 31 and the lowest eight bits stay zero, so write() gives back the same
    // three bytes.
    static int32_t read(const BYTE* p)
    {
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                    static_cast<uint32_t>(p[2]) << 24);
    }
    static void write(BYTE* p, int32_t v)
    {
        p[0] = static_cast<BYTE>(v >> 8);
        p[1] = static_cast<BYTE>(v >> 16);
        p[2] = static_cast<BYTE>(v >> 24);
    }
    static void writeFloat(BYTE* p, double x)
    {
        // This value is right-aligned, unlike the one write() takes, so the byte shifts are 0, 8
        // and 16 here instead of 8, 16 and 24.
        uint32_t v = static_cast<uint32_t>(scaleAndClip(x, 24));
        p[0] = static_cast<BYTE>(v);
        p[1] = static_cast<BYTE>(v >> 8);
        p[2] = static_cast<BYTE>(v >> 16);
    }
};

template <>
struct Sample<SampleFormat::S32> {
    static constexpr bool kFloat = false;
    static int32_t read(const BYTE* p) { return static_cast<int32_t>(ReadLe32(p)); }
    static void write(BYTE* p, int32_t v) { PutLe32(p, static_cast<DWORD>(v)); }
    static void writeFloat(BYTE* p, double x)
    {
        PutLe32(p, static_cast<DWORD>(static_cast<int32_t>(scaleAndClip(x, 32))));
    }
};

// The float formats have no integer write(): convertOne goes through writeFloat whenever either
// end is float. Values outside [-1, 1) are stored as they are; clipping happens only on the way to
// an integer format.
template <>
struct Sample<SampleFormat::F32> {
    static constexpr bool kFloat = true;
    static double read(const BYTE* p)
    {
        float f;
        // Copied bytewise because a sample pointer into a byte buffer need not be aligned for a
        // float.
        std::memcpy(&f, p, 4);
        return f;
    }
    static void writeFloat(BYTE* p, double x)
    {
        float f = static_cast<float>(x);
        std::memcpy(p, &f, 4);
    }
};

template <>
struct Sample<SampleFormat::F64> {
    static constexpr bool kFloat = true;
    static double read(const BYTE* p)
    {
        double d;
        std::memcpy(&d, p, 8);
        return d;
    }
    static void writeFloat(BYTE* p, double x) { std::memcpy(p, &x, 8); }
};

// Must agree with bytesPerSample: appendConverted sizes the buffer with that function, while
// convertTyped steps through it with this constant.
template <SampleFormat F>
constexpr int kSize = F == SampleFormat::U8 || F == SampleFormat::S8 ? 1 : F == SampleFormat::S16 ? 2 : F == SampleFormat::S24 ? 3
                      : F == SampleFormat::F64                       ? 8
                                                                     : 4;

template <SampleFormat In, SampleFormat Out>
void convertOne(const BYTE* src, BYTE* dst)
{
    using I = Sample<In>;
    using O = Sample<Out>;
    if constexpr (!I::kFloat && !O::kFloat) {
        O::write(dst, I::read(src));
    } else if constexpr (I::kFloat) {
        O::writeFloat(dst, I::read(src));
    } else {
        // Dividing by 2^31 undoes the left alignment for every integer width: the 16-bit sample
        // 16384 is read as 1073741824 and becomes 0.5. A double holds any 32-bit integer exactly,
        // so nothing is lost before the target's own rounding.
        O::writeFloat(dst, static_cast<double>(I::read(src)) / 2147483648.0);
    }
}

// Interleaves 16-bit stereo planes eight frames at a time; returns the frames done.
std::size_t interleaveStereo16(const BYTE* left, const BYTE* right, std::size_t frames, BYTE* dst)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Runs only while eight whole frames remain, so no load passes the end of a plane. The caller
    // finishes the rest from the returned index, which is 0 when SSE2 is not available.
    for (; i + 8 <= frames; i += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 2 * i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + 2 * i));
        // The low halves give frames 0 to 3 as left, right, left, right; the high halves give
        // frames 4 to 7 in the next 16 bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i + 16), _mm_unpackhi_epi16(l, r));
    }
#endif
    return i;
}

// Widens 16-bit samples to left-aligned 32-bit ones eight at a time (the FLAC encoder's input);
// returns the samples done.
std::size_t widen16To32(const BYTE* src, std::size_t count, BYTE* dst)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        // With zero as the first operand each sample becomes the upper half of a little-endian
        // 32-bit value: 0x1234 turns into 0x12340000, the same result as convertOne from S16 to
        // S32.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_unpacklo_epi16(zero, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i + 16), _mm_unpackhi_epi16(zero, v));
    }
#endif
    return i;
}

// Expects at least one channel, which convertSamples checks. The source and dst must not overlap,
// since whole blocks are copied with memcpy.
template <SampleFormat In, SampleFormat Out>
void convertTyped(const PcmFrames& f, BYTE* dst)
{
    constexpr int inSize = kSize<In>;
    constexpr int outSize = kSize<Out>;
    const std::size_t channels = static_cast<std::size_t>(f.channels);
    if (!f.planar) {
        const BYTE* src = f.planes[0];
        // Interleaved input needs no notion of channels: it is one run of frames times channels
        // samples.
        const std::size_t count = f.frames * channels;
        if constexpr (In == Out) {
            std::memcpy(dst, src, count * inSize);
        } else {
            std::size_t i = 0;
            if constexpr (In == SampleFormat::S16 && Out == SampleFormat::S32) i = widen16To32(src, count, dst);
            for (; i < count; ++i) convertOne<In, Out>(src + i * inSize, dst + i * outSize);
        }
        return;
    }
    if constexpr (In == Out) {
        if (channels == 2) {
            // Stereo planes of one format only interleave: the common decoder output.
            const BYTE* left = f.planes[0];
            const BYTE* right = f.planes[1];
            std::size_t i = 0;
            if constexpr (In == SampleFormat::S16) i = interleaveStereo16(left, right, f.frames, dst);
            for (; i < f.frames; ++i) {
                std::memcpy(dst + 2 * i * inSize, left + i * inSize, inSize);
                std::memcpy(dst + (2 * i + 1) * inSize, right + i * inSize, inSize);
            }
            return;
        }
    }
    // Each channel is written in one pass, starting at its own slot and stepping a whole output
    // frame. With three S16 channels, frame 2 of channel 1 lands at byte 2 + 2 * 3 * 2 = 14.
    for (std::size_t c = 0; c < channels; ++c) {
        const BYTE* src = f.planes[c];
        BYTE* out = dst + c * outSize;
        for (std::size_t i = 0; i < f.frames; ++i) convertOne<In, Out>(src + i * inSize, out + i * channels * outSize);
    }
}

// Second half of the dispatch: the source format is already fixed, the target is chosen here. A
// new SampleFormat needs a case in both switches, a Sample specialisation and its size in kSize
// and bytesPerSample.
template <SampleFormat In>
void convertFrom(const PcmFrames& f, SampleFormat to, BYTE* dst)
{
    switch (to) {
    case SampleFormat::U8: return convertTyped<In, SampleFormat::U8>(f, dst);
    case SampleFormat::S8: return convertTyped<In, SampleFormat::S8>(f, dst);
    case SampleFormat::S16: return convertTyped<In, SampleFormat::S16>(f, dst);
    case SampleFormat::S24: return convertTyped<In, SampleFormat::S24>(f, dst);
    case SampleFormat::S32: return convertTyped<In, SampleFormat::S32>(f, dst);
    case SampleFormat::F32: return convertTyped<In, SampleFormat::F32>(f, dst);
    case SampleFormat::F64: return convertTyped<In, SampleFormat::F64>(f, dst);
    }
}

}  // namespace

int bytesPerSample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::U8: return 1;
    case SampleFormat::S8: return 1;
    case SampleFormat::S16: return 2;
    case SampleFormat::S24: return 3;
    case SampleFormat::S32: return 4;
    case SampleFormat::F32: return 4;
    case SampleFormat::F64: return 8;
    }
    return 0;
}

bool isFloat(SampleFormat format) { return format == SampleFormat::F32 || format == SampleFormat::F64; }

std::optional<SampleFormat> integerFormatForBits(int bits)
{
    // Zero, negative and over-wide depths are refused first, so each test below needs only an
    // upper bound: 12 bits give S16, 20 bits give S24.
    if (bits < 1 || bits > 32) return std::nullopt;
    if (bits <= 8) return SampleFormat::U8;
    if (bits <= 16) return SampleFormat::S16;
    if (bits <= 24) return SampleFormat::S24;
    return SampleFormat::S32;
}

DWORD defaultChannelMask(int channels)
{
    // Indexed by channel count, and each entry has as many bits set as its index: 0x3F for six
    // channels, 0x63F for eight.
    static constexpr DWORD kMasks[] = {0, 0x4, 0x3, 0xB, 0x33, 0x37, 0x3F, 0x637, 0x63F};
    return channels >= 1 && channels <= 8 ? kMasks[channels] : 0;
}

std::optional<PcmLayout> pcmLayoutOf(const WaveBlock& block)
{
    const WORD coding = block.codingTag();
    const int channels = block.channels();
    const int bits = block.bitsPerSample();
    // The rate limit keeps the later cast to int from overflowing.
    if (channels < 1 || block.sampleRate() == 0 || block.sampleRate() > 0x7FFFFFFF) return std::nullopt;

    // The container is as wide as the bits need; block align is not trusted, since some
    // writers put a wrong one there.
    const int container = (bits + 7) / 8;

    PcmLayout layout;
    layout.channels = channels;
    layout.rate = static_cast<int>(block.sampleRate());
    layout.mask = block.channelMask();
    if (coding == WAVE_FORMAT_PCM) {
        if (bits < 1 || bits > 32) return std::nullopt;
        // Depths between whole bytes take the next wider container: 20 bits give (20 + 7) / 8 = 3
        // and so S24.
        switch (container) {
        case 1: layout.format = SampleFormat::U8; break;
        case 2: layout.format = SampleFormat::S16; break;
        case 3: layout.format = SampleFormat::S24; break;
        case 4: layout.format = SampleFormat::S32; break;
        default: return std::nullopt;
        }
        return layout;
    }
    if (coding == WAVE_FORMAT_IEEE_FLOAT) {
        if (bits == 32 && container == 4) layout.format = SampleFormat::F32;
        else if (bits == 64 && container == 8) layout.format = SampleFormat::F64;
        else return std::nullopt;
        return layout;
    }
    return std::nullopt;
}

WaveBlock pcmBlockFor(const PcmLayout& layout, bool extensible)
{
    const int size = bytesPerSample(layout.format);
    // 24-bit stereo at 44100 Hz gives 3 * 2 = 6 bytes per frame and 264600 bytes per second.
    const WORD align = static_cast<WORD>(size * layout.channels);
    const WORD tag = isFloat(layout.format) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    WaveBlock block(tag, static_cast<WORD>(layout.channels), static_cast<DWORD>(layout.rate),
                    static_cast<DWORD>(align) * static_cast<DWORD>(layout.rate), align, static_cast<WORD>(size * 8));
    if (extensible) block.makeExtensible(tag, static_cast<WORD>(size * 8), layout.mask);
    return block;
}

std::optional<PcmLayout> flacHandlerLayout(const WaveBlock& block)
{
    const int channels = block.channels();
    if (channels < 1 || block.sampleRate() == 0 || block.sampleRate() > 0x7FFFFFFF) return std::nullopt;
    PcmLayout layout;
    layout.channels = channels;
    layout.rate = static_cast<int>(block.sampleRate());
    // Only exact widths match; 20 bits yield nothing here, whereas pcmLayoutOf rounds them up. The
    // format tag is not looked at, so the caller has to know which kind of block it passes.
    switch (block.bitsPerSample()) {
    case 8: layout.format = SampleFormat::S8; break;
    case 16: layout.format = SampleFormat::S16; break;
    case 24: layout.format = SampleFormat::S24; break;
    case 32: layout.format = SampleFormat::S32; break;
    default: return std::nullopt;
    }
    // The mask is taken from the first four extra bytes; a block with fewer leaves it 0.
    if (block.extraSize() >= 4) layout.mask = ReadLe32(block.extra());
    return layout;
}

void convertSamples(const PcmFrames& f, SampleFormat to, BYTE* dst)
{
    // Leaves dst and the planes untouched for empty input, and keeps a negative channel count from
    // turning into a huge unsigned one in convertTyped.
    if (f.frames == 0 || f.channels < 1) return;
    switch (f.format) {
    case SampleFormat::U8: return convertFrom<SampleFormat::U8>(f, to, dst);
    case SampleFormat::S8: return convertFrom<SampleFormat::S8>(f, to, dst);
    case SampleFormat::S16: return convertFrom<SampleFormat::S16>(f, to, dst);
    case SampleFormat::S24: return convertFrom<SampleFormat::S24>(f, to, dst);
    case SampleFormat::S32: return convertFrom<SampleFormat::S32>(f, to, dst);
    case SampleFormat::F32: return convertFrom<SampleFormat::F32>(f, to, dst);
    case SampleFormat::F64: return convertFrom<SampleFormat::F64>(f, to, dst);
    }
}

void appendConverted(const PcmFrames& f, SampleFormat to, Bytes& out)
{
    const std::size_t bytes = f.frames * static_cast<std::size_t>(f.channels) * bytesPerSample(to);
    // The old size is where the new samples start. It is kept as an offset, not a pointer, because
    // resize may move the storage; for the same reason the planes of f must not point into out.
    const std::size_t at = out.size();
    out.resize(at + bytes);
    convertSamples(f, to, out.data() + at);
}

}  // namespace orvi::mediacore::codecs
