// The output format list of the file type, from the format table, and the format objects
// handed out for it.
#include <span>

#include "core/AudioFile4.h"
#include "formats/FormatTable.h"
#include "media/AudioFormatCalls.h"

namespace orvi::core {

using platform::MutexLock;

namespace {

// The format object offered for one output tag, with the setting its class needs.
com::ComPtr<IUnknown> makeOutputFormat(LONG tag)
{
    try {
        switch (tag) {
        case WAVE_FORMAT_MPEGLAYER3: {
            auto mp3 = com::createRunning<IMediaMpeg3Format>(CLSID_MediaMpeg3Format, IID_IMediaMpeg3Format);
            if (!mp3) return {};
            // The offered MP3 format is set to constant bit rate.
            media::checkFormatCall(mp3->put_VariableBitrate(0), "put_VariableBitrate");
            return mp3.template as<IUnknown>(IID_IUnknown);
        }
        case WAVE_FORMAT_OGG_VORBIS: {
            auto ogg = com::createRunning<IMediaOggVorbisFormat>(CLSID_MediaOggVorbisFormat, IID_IMediaOggVorbisFormat);
            if (!ogg) return {};
            return ogg.template as<IUnknown>(IID_IUnknown);
        }
        case WAVE_FORMAT_AAC: {
            auto aac = com::createRunning<IMediaAacFormat>(CLSID_MediaAacFormat, IID_IMediaAacFormat);
            if (!aac) return {};
            media::checkFormatCall(aac->put_ObjectType(2), "put_ObjectType");
            return aac.template as<IUnknown>(IID_IUnknown);
        }
        // The general class serves many formats, so it has to be told the tag; the classes above
        // are each chosen for one format.
        default: {
            auto format = com::createRunning<IMediaAudioFormat>(CLSID_MediaAudioFormat, IID_IMediaAudioFormat);
            if (!format) return {};
            media::AudioFormatRef(format.get()).setFormatTag(tag);
            return format.template as<IUnknown>(IID_IUnknown);
        }
        }
    } catch (const media::MediaFormatError&) {
        // A format that cannot be set up comes back empty, and get_availableAudioFormat then
        // returns S_OK with a null pointer.
        return {};
    }
}

}  // namespace

// The list is a snapshot for the current fileType_, so this has to run again after the type
// changes; until then the count and the indexes below still describe the former type.
void CAudioFile4::rebuildOutputFormats()
{
    outputFormatTags_ = formats::OutputTagsFor(fileType_);
}

HRESULT CAudioFile4::get_availableAudioFormatsCount(LONG* pVal)
{
    MutexLock lock(mutex_);
    if (!pVal) return E_POINTER;
    *pVal = static_cast<LONG>(outputFormatTags_.size());
    return S_OK;
}

// Makes a new object on each call, and the caller owns the reference it receives.
HRESULT CAudioFile4::get_availableAudioFormat(LONG index, IUnknown** pVal)
{
    MutexLock lock(mutex_);
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    // The sign is tested before the cast, which would turn -1 into a huge index. With three tags,
    // 0 to 2 are accepted and 3 gives E_INVALIDARG, with the pointer already null.
    if (index < 0 || static_cast<std::size_t>(index) >= outputFormatTags_.size()) return E_INVALIDARG;
    *pVal = makeOutputFormat(outputFormatTags_[static_cast<std::size_t>(index)]).detach();
    return S_OK;
}

}  // namespace orvi::core
