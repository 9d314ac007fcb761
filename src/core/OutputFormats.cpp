// The output format list of each file type code and the format objects handed out for it.
#include <span>

#include "core/AudioFile4.h"
#include "media/AudioFormatCalls.h"

namespace orvi::core {

using platform::MutexLock;

namespace {

constexpr LONG kRiffTags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW, WAVE_FORMAT_IMA_ADPCM,
                              WAVE_FORMAT_GSM610, WAVE_FORMAT_MPEGLAYER3, WAVE_FORMAT_ADPCM};
constexpr LONG kAiffTags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW, WAVE_FORMAT_AIFC_IMA4};
constexpr LONG kMpegTags[] = {WAVE_FORMAT_MPEG, WAVE_FORMAT_MPEGLAYER3, WAVE_FORMAT_AAC, WAVE_FORMAT_MUSEPACK};
constexpr LONG kOggTags[] = {WAVE_FORMAT_OGG_VORBIS};
constexpr LONG kAc3DtsTags[] = {WAVE_FORMAT_AC3, WAVE_FORMAT_DTS};
constexpr LONG kAmrTags[] = {WAVE_FORMAT_AMR};
constexpr LONG kFlacTags[] = {WAVE_FORMAT_FLAC};
constexpr LONG kQcelpTags[] = {WAVE_FORMAT_QCELP};

std::span<const LONG> outputTagsFor(LONG fileType)
{
    switch (fileType) {
    case FILETYPE_RIFF: return kRiffTags;
    case FILETYPE_AIFF: return kAiffTags;
    case FILETYPE_MPEG: return kMpegTags;
    case FILETYPE_OGG: return kOggTags;
    case FILETYPE_AC3_DTS: return kAc3DtsTags;
    case FILETYPE_AMR: return kAmrTags;
    case FILETYPE_FLAC: return kFlacTags;
    case FILETYPE_QCELP: return kQcelpTags;
    default: return {};
    }
}

// Made as IUnknown, run, then asked for riid.
template <class I>
com::ComPtr<I> makeRunning(REFCLSID clsid, REFIID riid)
{
    com::ComPtr<IUnknown> unknown;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.putVoid())) || !unknown) return {};
    if (FAILED(OleRun(unknown.get()))) return {};
    return unknown.template as<I>(riid);
}

// The format object offered for one output tag, with the setting its class needs.
com::ComPtr<IUnknown> makeOutputFormat(LONG tag)
{
    try {
        switch (tag) {
        case WAVE_FORMAT_MPEGLAYER3: {
            auto mp3 = makeRunning<IMediaMpeg3Format>(CLSID_MediaMpeg3Format, IID_IMediaMpeg3Format);
            if (!mp3) return {};
            media::checkFormatCall(mp3->put_VariableBitrate(0), "put_VariableBitrate");
            return mp3.template as<IUnknown>(IID_IUnknown);
        }
        case WAVE_FORMAT_OGG_VORBIS: {
            auto ogg = makeRunning<IMediaOggVorbisFormat>(CLSID_MediaOggVorbisFormat, IID_IMediaOggVorbisFormat);
            if (!ogg) return {};
            return ogg.template as<IUnknown>(IID_IUnknown);
        }
        case WAVE_FORMAT_AAC: {
            auto aac = makeRunning<IMediaAacFormat>(CLSID_MediaAacFormat, IID_IMediaAacFormat);
            if (!aac) return {};
            media::checkFormatCall(aac->put_ObjectType(2), "put_ObjectType");
            return aac.template as<IUnknown>(IID_IUnknown);
        }
        default: {
            auto format = makeRunning<IMediaAudioFormat>(CLSID_MediaAudioFormat, IID_IMediaAudioFormat);
            if (!format) return {};
            media::AudioFormatRef(format.get()).setFormatTag(tag);
            return format.template as<IUnknown>(IID_IUnknown);
        }
        }
    } catch (const media::MediaFormatError&) {
        return {};
    }
}

}  // namespace

void CAudioFile4::rebuildOutputFormats()
{
    auto tags = outputTagsFor(fileType_);
    outputFormatTags_.assign(tags.begin(), tags.end());
}

HRESULT CAudioFile4::get_availableAudioFormatsCount(LONG* pVal)
{
    MutexLock lock(mutex_);
    if (!pVal) return E_POINTER;
    *pVal = static_cast<LONG>(outputFormatTags_.size());
    return S_OK;
}

HRESULT CAudioFile4::get_availableAudioFormat(LONG index, IUnknown** pVal)
{
    MutexLock lock(mutex_);
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= outputFormatTags_.size()) return E_INVALIDARG;
    *pVal = makeOutputFormat(outputFormatTags_[static_cast<std::size_t>(index)]).detach();
    return S_OK;
}

}  // namespace orvi::core
