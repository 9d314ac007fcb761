/*
 * Holds an audio format as a little-endian WAVEFORMATEX block, with an optional extension from
 * byte 18 on, and keeps its fields consistent. Setters for the tag, channels, rate and sample size
 * edit a copy through change, which recomputes block align and byte rate and stores the copy only
 * if they fit. Compressed formats have no computable layout, so their align and byte rate are kept
 * as set. The channel mask lives in the extension when there is one and in mask_ otherwise;
 * channelMask picks the right place.
 */
#include "mediacore/WaveFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace orvi::mediacore {

namespace {

// Bytes 4 to 15 of every sub-format GUID that carries a classic format tag in Data1.
constexpr BYTE kSubformatSuffix[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr LONG kLongMax = std::numeric_limits<LONG>::max();

bool fitsWord(LONG v) { return v >= 0 && v <= 0xFFFF; }

// A byte rate of 268435456 is 2147483648 bits per second, one more than a LONG holds, so it reads
// as 2147483647.
LONG clampToLong(ULONGLONG v) { return v > static_cast<ULONGLONG>(kLongMax) ? kLongMax : static_cast<LONG>(v); }

// The codings whose block align follows from channels and sample size alone.
bool isPcmLikeTag(WORD tag)
{
    return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_ALAW ||
           tag == WAVE_FORMAT_MULAW;
}

const char* knownName(WORD tag)
{
    switch (tag) {
    case WAVE_FORMAT_PCM: return "PCM";
    case WAVE_FORMAT_ADPCM: return "ADPCM";
    case WAVE_FORMAT_IEEE_FLOAT: return "IEEE Float";
    case WAVE_FORMAT_ALAW: return "A-Law";
    case WAVE_FORMAT_MULAW: return "mu-Law";
    case WAVE_FORMAT_DTS: return "DTS";
    case WAVE_FORMAT_IMA_ADPCM: return "IMA ADPCM";
    case WAVE_FORMAT_GSM610: return "GSM 6.10";
    case WAVE_FORMAT_MPEG: return "MPEG";
    case WAVE_FORMAT_MPEGLAYER3: return "MPEG Layer 3";
    case WAVE_FORMAT_AC3: return "AC-3";
    case WAVE_FORMAT_AMR: return "AMR";
    case WAVE_FORMAT_QCELP: return "QCELP";
    case WAVE_FORMAT_MUSEPACK: return "Musepack";
    case WAVE_FORMAT_AIFC_IMA4: return "IMA4 ADPCM";
    case WAVE_FORMAT_AIFC_MACE3: return "MACE 3:1";
    case WAVE_FORMAT_AIFC_MACE6: return "MACE 6:1";
    case WAVE_FORMAT_FLAC: return "FLAC";
    case WAVE_FORMAT_OGG_VORBIS: return "Ogg Vorbis";
    case WAVE_FORMAT_OGG_OPUS: return "Ogg Opus";
    case WAVE_FORMAT_OGG_FLAC: return "Ogg FLAC";
    case WAVE_FORMAT_OGG_SPEEX: return "Ogg Speex";
    case WAVE_FORMAT_AAC: return "AAC";
    case WAVE_FORMAT_EXTENSIBLE: return "Extensible";
    default: return nullptr;
    }
}

}  // namespace

// Stereo, 16 bits at 44100 Hz: align 4, 176400 bytes per second, 1411200 bits per second. Mask 0x3
// is front left and front right.
WaveFormat::WaveFormat() : WaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16, 0x3) {}

WaveFormat::WaveFormat(WORD tag, WORD channels, DWORD rate, WORD bits, DWORD channelMask)
{
    // The fields go in before setTag, which copies the sample size and mask into the extension
    // when the tag is WAVE_FORMAT_EXTENSIBLE.
    setU16(2, channels);
    setU32(4, rate);
    setU16(14, bits);
    mask_ = channelMask;
    (void)setTag(tag);
    deriveLayout();
}

void WaveFormat::setU16(std::size_t at, WORD v) { platform::PutLe16(block_.data() + at, v); }

void WaveFormat::setU32(std::size_t at, DWORD v) { platform::PutLe32(block_.data() + at, v); }

// The tag alone is not enough: with a shorter extension, reading the mask or sub-format would take
// bytes the block does not declare.
bool WaveFormat::isExtensible() const
{
    return tag() == WAVE_FORMAT_EXTENSIBLE && extraSize() >= WAVE_EXT_EXTRA_SIZE;
}

// Looks through the extensible wrapper to the real coding: a sub-format GUID starting with 1 gives
// WAVE_FORMAT_PCM. WAVE_FORMAT_EXTENSIBLE as the result means the GUID carries no classic tag.
WORD WaveFormat::codingTag() const
{
    if (!isExtensible()) return tag();
    const BYTE* guid = block_.data() + WAVE_EXT_SUBFORMAT;
    if (std::memcmp(guid + 4, kSubformatSuffix, sizeof kSubformatSuffix) != 0) return WAVE_FORMAT_EXTENSIBLE;
    // The tag fills only the low half of Data1, so a nonzero high half is some other GUID.
    if (u16(WAVE_EXT_SUBFORMAT + 2) != 0) return WAVE_FORMAT_EXTENSIBLE;
    return u16(WAVE_EXT_SUBFORMAT);
}

bool WaveFormat::isLinearPcm() const
{
    WORD coding = codingTag();
    return coding == WAVE_FORMAT_PCM || coding == WAVE_FORMAT_IEEE_FLOAT;
}

bool WaveFormat::hasDerivedLayout() const { return isPcmLikeTag(codingTag()); }

DWORD WaveFormat::channelMask() const { return isExtensible() ? u32(WAVE_EXT_CHANNEL_MASK) : mask_; }

LONG WaveFormat::bitrate() const { return clampToLong(static_cast<ULONGLONG>(avgBytesPerSec()) * 8); }

std::u16string WaveFormat::name() const
{
    WORD coding = codingTag();
    const char* known = knownName(coding);
    // Declared outside the if because known may point into it until the return.
    char text[32];
    if (!known) {
        std::snprintf(text, sizeof text, "Format 0x%04X", coding);
        known = text;
    }
    return std::u16string(known, known + std::strlen(known));
}

// Rounds the sample up to whole bytes: 20 bits take 3, so stereo at 48000 Hz gives align 6 and
// 288000 bytes per second. Both limits are tested before writing, so false leaves the block
// untouched.
bool WaveFormat::deriveLayout()
{
    if (!hasDerivedLayout()) return true;
    ULONGLONG align = static_cast<ULONGLONG>(channels()) * ((bitsPerSample() + 7u) / 8u);
    ULONGLONG avg = align * sampleRate();
    if (align > 0xFFFF || avg > 0xFFFFFFFFull) return false;
    setU16(12, static_cast<WORD>(align));
    setU32(8, static_cast<DWORD>(avg));
    return true;
}

// All or nothing: a change whose layout does not fit is dropped with the copy, and the current
// format stays as it was.
template <class Change>
HRESULT WaveFormat::change(Change&& apply)
{
    WaveFormat next = *this;
    apply(next);
    if (!next.deriveLayout()) return E_INVALIDARG;
    *this = next;
    return S_OK;
}

HRESULT WaveFormat::setTag(LONG value)
{
    if (!fitsWord(value)) return E_INVALIDARG;
    if (value == tag()) return S_OK;
    return change([value](WaveFormat& f) {
        // The mask and coding are read first because the fill below wipes the extension they may
        // come from.
        DWORD mask = f.channelMask();
        WORD coding = f.codingTag();
        std::fill(f.block_.begin() + 18, f.block_.end(), BYTE{0});
        f.setU16(0, static_cast<WORD>(value));
        f.setU16(16, 0);
        f.mask_ = mask;
        if (value != WAVE_FORMAT_EXTENSIBLE) return;
        // The extension keeps the sample coding and the mask the block had before.
        f.setU16(16, WAVE_EXT_EXTRA_SIZE);
        f.setU16(WAVE_EXT_VALID_BITS, f.bitsPerSample());
        f.setU32(WAVE_EXT_CHANNEL_MASK, mask);
        // A coding outside the PCM-like group, such as MP3, becomes PCM here.
        f.setU32(WAVE_EXT_SUBFORMAT, isPcmLikeTag(coding) ? coding : WAVE_FORMAT_PCM);
        std::memcpy(f.block_.data() + WAVE_EXT_SUBFORMAT + 4, kSubformatSuffix, sizeof kSubformatSuffix);
    });
}

HRESULT WaveFormat::setChannels(LONG value)
{
    if (!fitsWord(value)) return E_INVALIDARG;
    return change([value](WaveFormat& f) { f.setU16(2, static_cast<WORD>(value)); });
}

HRESULT WaveFormat::setSampleRate(LONG value)
{
    if (value < 0) return E_INVALIDARG;
    return change([value](WaveFormat& f) { f.setU32(4, static_cast<DWORD>(value)); });
}

HRESULT WaveFormat::setBitsPerSample(LONG value)
{
    if (!fitsWord(value)) return E_INVALIDARG;
    return change([value](WaveFormat& f) {
        WORD old = f.bitsPerSample();
        f.setU16(14, static_cast<WORD>(value));
        if (!f.isExtensible()) return;
        // Valid bits follow the container size unless they named a narrower sample.
        WORD valid = f.u16(WAVE_EXT_VALID_BITS);
        // With 32-bit containers and 24 valid bits, a change to 16 lowers the valid bits to 16,
        // while a change to 64 leaves them at 24.
        if (valid == 0 || valid == old || valid > value) f.setU16(WAVE_EXT_VALID_BITS, static_cast<WORD>(value));
    });
}

// Does not go through change, since deriveLayout would replace the given value. For an
// uncompressed format the byte rate follows: align 8 at 48000 Hz gives 384000. The next setter
// that uses change computes both again.
HRESULT WaveFormat::setBlockAlign(LONG value)
{
    if (!fitsWord(value)) return E_INVALIDARG;
    if (!hasDerivedLayout()) {
        setU16(12, static_cast<WORD>(value));
        return S_OK;
    }
    ULONGLONG avg = static_cast<ULONGLONG>(value) * sampleRate();
    if (avg > 0xFFFFFFFFull) return E_INVALIDARG;
    setU16(12, static_cast<WORD>(value));
    setU32(8, static_cast<DWORD>(avg));
    return S_OK;
}

HRESULT WaveFormat::setBitrate(LONG value)
{
    if (value < 0) return E_INVALIDARG;
    // An uncompressed layout states its own rate.
    if (hasDerivedLayout()) return value == bitrate() ? S_OK : E_INVALIDARG;
    // Stored as whole bytes per second: 128000 becomes 16000, and 128001 also reads back as
    // 128000.
    setU32(8, static_cast<DWORD>(value / 8));
    return S_OK;
}

void WaveFormat::setChannelMask(DWORD mask)
{
    if (isExtensible())
        setU32(WAVE_EXT_CHANNEL_MASK, mask);
    else
        mask_ = mask;
}

// Takes over a foreign block as it stands, without recomputing align or byte rate.
HRESULT WaveFormat::assign(const BYTE* block, LONG bytes)
{
    if (!block) return E_POINTER;
    if (bytes < 18 || bytes > static_cast<LONG>(WAVE_FORMAT_BLOCK_SIZE)) return E_INVALIDARG;
    block_.fill(0);
    std::memcpy(block_.data(), block, 18);
    // The declared extra size is cut to the bytes supplied: a 30-byte block that claims 22 extra
    // bytes keeps 12, and the size field is rewritten to match.
    WORD extra = static_cast<WORD>(std::min<LONG>(extraSize(), bytes - 18));
    std::memcpy(block_.data() + 18, block + 18, extra);
    setU16(16, extra);
    // A mask from the previous format must not carry over; the new block has one only in its
    // extension.
    mask_ = 0;
    return S_OK;
}

// Bytes beyond WAVE_FORMAT_MAX_EXTRA are dropped. bytes must hold count readable bytes.
void WaveFormat::setExtra(const BYTE* bytes, WORD count)
{
    count = static_cast<WORD>(std::min<std::size_t>(count, WAVE_FORMAT_MAX_EXTRA));
    DWORD mask = channelMask();
    std::fill(block_.begin() + 18, block_.end(), BYTE{0});
    std::memcpy(block_.data() + 18, bytes, count);
    setU16(16, count);
    // If the new bytes form a full extension, its mask counts; otherwise the old one is kept in
    // mask_.
    if (!isExtensible()) mask_ = mask;
}

// The mask is compared separately because, without an extension, it lies outside the block.
bool WaveFormat::operator==(const WaveFormat& other) const
{
    return size() == other.size() && std::memcmp(data(), other.data(), size()) == 0 &&
           channelMask() == other.channelMask();
}

}  // namespace orvi::mediacore
