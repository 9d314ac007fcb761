/*
 * Gives the MPEG layer 3, AAC and Ogg Vorbis format objects their starting formats, range-checks
 * the encoder settings put into them, and registers the creation functions with the class table.
 * Each constructor fills format_, the wave format block; the setters here write settings_, apart
 * from the AAC channel mask, which goes into format_. Settings and block are separate state:
 * choosing a mode or a quality does not rewrite the block. The base template in AudioFormat.h
 * copies and compares both parts, so a value stored here reaches Clone, CopyFrom and IsEqual
 * without further code.
 */
#include "mediacore/AudioFormat.h"

#include <bit>

#include "com/ClassRegistry.h"

namespace orvi::mediacore {

namespace {

bool inRange(LONG v, LONG low, LONG high) { return v >= low && v <= high; }

// The shared tail of the range-checked setters. The caller works out valid first, and a refused
// value leaves the field as it was, so a failed put has no effect.
HRESULT storeIf(bool valid, LONG& field, LONG v)
{
    if (!valid) return E_INVALIDARG;
    field = v;
    return S_OK;
}

// 44100 Hz stereo at 128 kbit/s in the given coded format.
WaveFormat codedStereoFormat(WORD tag, WORD bits)
{
    WaveFormat format(tag, 2, 44100, bits, 0x3);
    (void)format.setBlockAlign(1);
    (void)format.setBitrate(128000);
    return format;
}

// The MPEG layer 3 extension: id, flags, block size, frames per block, codec delay.
WaveFormat mpeg3DefaultFormat()
{
    WaveFormat format = codedStereoFormat(WAVE_FORMAT_MPEGLAYER3, 0);
    constexpr WORD kIdMpeg = 1;
    constexpr DWORD kPaddingOff = 2;
    // Bytes in one frame without padding: a frame of 1152 samples gives the factor 144 (1152 / 8),
    // and 144 * 128000 / 44100 = 417.96, which integer division cuts to 417.
    const WORD blockSize = static_cast<WORD>(144 * 128000 / 44100);
    // The fields are written byte by byte in little-endian order, with no struct padding in
    // between. The block size 417 is 0x1A1, so its bytes are 0xA1 and 0x01; the 1 after them is
    // the frame count.
    const BYTE extension[12] = {kIdMpeg, 0, kPaddingOff, 0, 0, 0, static_cast<BYTE>(blockSize),
                                static_cast<BYTE>(blockSize >> 8), 1, 0, 0, 0};
    format.setExtra(extension, sizeof extension);
    return format;
}

}  // namespace

// ---- MPEG layer 3 ------------------------------------------------------------------

CMediaMpeg3Format::CMediaMpeg3Format() { format_ = mpeg3DefaultFormat(); }

// The mode is only an encoder setting: putting 3 (mono) leaves the channel count in format_ at 2
// until put_Channels is called.
HRESULT CMediaMpeg3Format::put_Layer(LONG v) { return storeIf(inRange(v, 1, 3), settings_.layer, v); }
HRESULT CMediaMpeg3Format::put_Mode(LONG v) { return storeIf(inRange(v, 0, 3), settings_.mode, v); }
HRESULT CMediaMpeg3Format::put_Quality(LONG v) { return storeIf(inRange(v, 0, 9), settings_.quality, v); }
HRESULT CMediaMpeg3Format::put_MaxBitrate(LONG v) { return storeIf(v >= 0, settings_.maxBitrate, v); }
HRESULT CMediaMpeg3Format::put_VbrQuality(LONG v) { return storeIf(inRange(v, 0, 9), settings_.vbrQuality, v); }
HRESULT CMediaMpeg3Format::put_AverageBitrate(LONG v) { return storeIf(v >= 0, settings_.averageBitrate, v); }

HRESULT CMediaMpeg3Format::put_VariableBitrate(LONG v)
{
    // Folding nonzero values into -1 also keeps the defaulted == on Settings meaningful: objects
    // set with 1 and with 2 compare equal.
    settings_.variableBitrate = v ? -1 : 0;
    return S_OK;
}

// ---- AAC ---------------------------------------------------------------------------

CMediaAacFormat::CMediaAacFormat() { format_ = codedStereoFormat(WAVE_FORMAT_AAC, 16); }

// A mono stream may be described with the front pair (0x3), as the component does.
HRESULT CMediaAacFormat::put_ChannelMask(LONG v)
{
    auto mask = static_cast<DWORD>(v);
    constexpr DWORD kSpeakerBits = 0x3FFFF;
    // With two channels 0x3 fits (two bits set) and 0x4 does not; with one channel 0x4 fits. The
    // test for zero keeps an empty mask from matching a channel count of 0.
    bool fits = mask != 0 && std::popcount(mask & kSpeakerBits) == format_.channels();
    bool monoAsPair = format_.channels() == 1 && mask == 0x3;
    if (fits || monoAsPair) format_.setChannelMask(mask);
    // Success is returned for an ignored mask too, so a caller has to read the mask back to learn
    // whether it was taken.
    return S_OK;
}

HRESULT CMediaAacFormat::put_MpegVersion(LONG v) { return storeIf(v == 2 || v == 4, settings_.mpegVersion, v); }

HRESULT CMediaAacFormat::put_UseTns(VARIANT_BOOL v)
{
    settings_.useTns = ToVariantBool(v);
    return S_OK;
}

HRESULT CMediaAacFormat::put_UseLtp(VARIANT_BOOL v)
{
    settings_.useLtp = ToVariantBool(v);
    return S_OK;
}

HRESULT CMediaAacFormat::put_OutputFormat(LONG v) { return storeIf(inRange(v, 0, 1), settings_.outputFormat, v); }

// The reading path passes the 16-bit profile word of an AAC block here, so any 16-bit value
// is kept; the encoder decides which object types it can make.
HRESULT CMediaAacFormat::put_ObjectType(LONG v) { return storeIf(inRange(v, 0, 0xFFFF), settings_.objectType, v); }

// ---- Ogg Vorbis --------------------------------------------------------------------

CMediaOggVorbisFormat::CMediaOggVorbisFormat() { format_ = codedStereoFormat(WAVE_FORMAT_OGG_VORBIS, 16); }

HRESULT CMediaOggVorbisFormat::put_Quality(float v)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well. A stored NaN would make an object unequal to its own clone.
    if (!(v >= -0.1f && v <= 1.0f)) return E_INVALIDARG;
    settings_.quality = v;
    return S_OK;
}

// Each limit is checked on its own and not against the other, so the two can be set in either
// order. Zero is accepted and stands for no limit.
HRESULT CMediaOggVorbisFormat::put_MinBitrate(LONG v) { return storeIf(v >= 0, settings_.minBitrate, v); }
HRESULT CMediaOggVorbisFormat::put_MaxBitrate(LONG v) { return storeIf(v >= 0, settings_.maxBitrate, v); }

HRESULT CMediaOggVorbisFormat::put_ManagedBitrate(VARIANT_BOOL v)
{
    settings_.managedBitrate = ToVariantBool(v);
    return S_OK;
}

// ---- Creation ----------------------------------------------------------------------

HRESULT CreateMediaAudioFormat(IUnknown* outer, REFIID riid, void** ppv)
{
    return CreateObject<CMediaAudioFormat>(outer, riid, ppv);
}
HRESULT CreateMediaMpeg3Format(IUnknown* outer, REFIID riid, void** ppv)
{
    return CreateObject<CMediaMpeg3Format>(outer, riid, ppv);
}
HRESULT CreateMediaAacFormat(IUnknown* outer, REFIID riid, void** ppv)
{
    return CreateObject<CMediaAacFormat>(outer, riid, ppv);
}
HRESULT CreateMediaOggVorbisFormat(IUnknown* outer, REFIID riid, void** ppv)
{
    return CreateObject<CMediaOggVorbisFormat>(outer, riid, ppv);
}

// Registration alone does not make a class reachable through OrviMediaGetClassObject, which also
// looks the class ID up in its own list in MediaCoreModule.cpp. A new class needs an entry in both
// places.
ORVI_REGISTER_CLASS(MediaAudioFormat, CLSID_MediaAudioFormat, u"OrviMedia.AudioFormat.1", u"OrviMedia.AudioFormat",
                    CreateMediaAudioFormat);
ORVI_REGISTER_CLASS(MediaMpeg3Format, CLSID_MediaMpeg3Format, u"OrviMedia.Mpeg3Format.1", u"OrviMedia.Mpeg3Format",
                    CreateMediaMpeg3Format);
ORVI_REGISTER_CLASS(MediaAacFormat, CLSID_MediaAacFormat, u"OrviMedia.AacFormat.1", u"OrviMedia.AacFormat",
                    CreateMediaAacFormat);
ORVI_REGISTER_CLASS(MediaOggVorbisFormat, CLSID_MediaOggVorbisFormat, u"OrviMedia.OggVorbisFormat.1",
                    u"OrviMedia.OggVorbisFormat", CreateMediaOggVorbisFormat);

}  // namespace orvi::mediacore
