/*
 * Collects what is known about an audio file into plain values and turns numeric codes into
 * readable names. describe opens the file as a Source, copies the stream format's numbers, derives
 * the sample count from the duration and then adds the tags and the layout of the decoded PCM.
 * Tags take their own path: tagsOfFile gets the extra-data object of an open file, and tagsOf
 * reads it through small helpers. Result codes of the getters are not examined, so a number that
 * the component leaves unset keeps its zero default.
 */
#include "Describe.h"

#include <cmath>
#include <cstdio>


#include "Source.h"
#include "System.h"

namespace orviaudio {
namespace {

// The getter comes as a pointer to member, so one helper serves the ten text properties that
// tagsOf reads. STDMETHODCALLTYPE belongs to the pointer's type because COM methods have that
// calling convention.
std::string textOf(IExtraData* data, HRESULT (STDMETHODCALLTYPE IExtraData::*getter)(BSTR*))
{
    Text value;
    (data->*getter)(value.out());
    return value.utf8();
}

std::vector<NamedTag> namedTagsOf(IExtraData* data)
{
    std::vector<NamedTag> tags;
    // Starting at 0 means that a count the component does not deliver gives an empty list.
    LONG count = 0;
    data->get_TagsCount(&count);
    for (LONG i = 0; i < count; ++i) {
        // Declared inside the loop so that no text of the previous tag can carry over into this
        // one.
        Text name, value;
        data->GetTag(i, name.out(), value.out());
        tags.push_back({name.utf8(), value.utf8()});
    }
    return tags;
}

std::vector<Marker> markersOf(IExtraData* data)
{
    std::vector<Marker> markers;
    LONG count = 0;
    data->get_MarkersCount(&count);
    for (LONG i = 0; i < count; ++i) {
        // A new marker for each index: its times start at 0 and are written in place, while the
        // two texts need converting to UTF-8 first.
        Marker marker;
        Text label, note;
        data->GetMarker(i, &marker.startMs, &marker.lengthMs, label.out(), note.out());
        marker.label = label.utf8();
        marker.note = note.utf8();
        markers.push_back(std::move(marker));
    }
    return markers;
}

std::optional<PictureSize> pictureOf(IExtraData* data)
{
    Ptr<IPictureDisp> disp;
    data->get_Picture(disp.put());
    // IPictureDisp is only the dispatch side of a picture; the dimensions are read through
    // IPicture. Without that interface the file counts as having no picture.
    auto picture = disp.as<IPicture>(IID_IPicture);
    if (!picture) return std::nullopt;
    PictureSize size;
    // IPicture reports its size in HIMETRIC units of 0.01 mm, not in pixels: 2540 is one inch.
    picture->get_Width(&size.width);
    picture->get_Height(&size.height);
    return size;
}

}  // namespace

Tags tagsOfFile(IAudioFile4* file)
{
    // The extra data arrives as a plain IUnknown and has to be asked for IExtraData. If that gives
    // nothing, the result is an empty Tags, not a failure.
    Ptr<IUnknown> unknown;
    file->get_ExtraData(unknown.put());
    auto data = unknown.as<IExtraData>(IID_IExtraData);
    return data ? orviaudio::tagsOf(data.get()) : Tags{};
}

namespace {

std::string nameOf(IMediaAudioFormat* format)
{
    Text name;
    if (format) format->get_Name(name.out());
    return name.utf8();
}

// The PCM that decoding gives, as the stream's format object describes it (no decoder is
// needed to know it): its rate, channels and speaker mask, its sample width rounded up to
// whole bytes. Nothing for a stream without audio.
std::optional<Layout> decodedLayoutOf(IMediaAudioFormat* format, double durationMs)
{
    Layout layout;
    layout.formatTag = WAVE_FORMAT_PCM;
    layout.sampleRate = formatValue(format, &IMediaAudioFormat::get_SampleRate);
    layout.channels = formatValue(format, &IMediaAudioFormat::get_Channels);
    // A null format is caught here too, since formatValue gives 0 for it. The duration test is
    // written as a negation so that NaN is rejected along with zero and negative values.
    if (layout.sampleRate <= 0 || layout.channels <= 0 || !(durationMs > 0)) return std::nullopt;
    const LONG bits = formatValue(format, &IMediaAudioFormat::get_BitsPerSample);
    // Integer division rounds up to whole bytes: 20 bits give 27 / 8 = 3 bytes, so 24 bits, and 12
    // give 16. A width outside 1 to 32, such as the 0 of a stream that states none, becomes 16.
    layout.bitsPerSample = bits >= 1 && bits <= 32 ? (bits + 7) / 8 * 8 : 16;
    // Divides without remainder because the width is already a multiple of 8: 2 channels of 24
    // bits make 6 bytes.
    layout.blockAlign = layout.channels * layout.bitsPerSample / 8;
    layout.channelMask = formatValue(format, &IMediaAudioFormat::get_ChannelMask);
    return layout;
}

}  // namespace

Tags tagsOf(IExtraData* data)
{
    Tags tags;
    tags.title = textOf(data, &IExtraData::get_Title);
    tags.artist = textOf(data, &IExtraData::get_Artist);
    tags.album = textOf(data, &IExtraData::get_Album);
    tags.comment = textOf(data, &IExtraData::get_Comment);
    tags.composer = textOf(data, &IExtraData::get_Composer);
    tags.copyright = textOf(data, &IExtraData::get_Copyright);
    tags.url = textOf(data, &IExtraData::get_URL);
    tags.encodedBy = textOf(data, &IExtraData::get_EncodedBy);
    tags.genre = textOf(data, &IExtraData::get_Genre);
    tags.originalArtist = textOf(data, &IExtraData::get_OriginalArtist);
    // Year and track number are written straight into the result; 0 stands for absent, as
    // Tags::empty() assumes.
    data->get_Year(&tags.year);
    data->get_TrackNumber(&tags.trackNumber);
    tags.namedTags = namedTagsOf(data);
    tags.markers = markersOf(data);
    tags.picture = pictureOf(data);
    return tags;
}

// The results are string literals, so callers can keep the pointer without owning it.
// FILETYPE_NONE and codes not listed here share the default.
const char* fileTypeName(LONG code)
{
    switch (code) {
    case FILETYPE_RIFF: return "RIFF/WAVE";
    case FILETYPE_AIFF: return "AIFF/AIFC";
    case FILETYPE_MPEG: return "MPEG audio";
    case FILETYPE_OGG: return "Ogg Vorbis";
    case FILETYPE_AC3_DTS: return "AC-3/DTS";
    case FILETYPE_HEADERLESS: return "headerless";
    case FILETYPE_AMR: return "AMR";
    case FILETYPE_FLAC: return "FLAC";
    case FILETYPE_ORVIF: return ".orvif";
    case FILETYPE_QCELP: return "QCELP";
    default: return "none";
    }
}

// One file type code covers all Ogg files, so the stream's tag decides: Opus in Ogg gives "Ogg",
// Vorbis gives "Ogg Vorbis". Other file types keep their usual name.
const char* containerName(LONG fileType, LONG formatTag)
{
    return fileType == FILETYPE_OGG && formatTag != WAVE_FORMAT_OGG_VORBIS ? "Ogg" : fileTypeName(fileType);
}

// Different tags can share a name: native FLAC and FLAC in Ogg both give "FLAC". Code that must
// tell them apart needs the tag.
std::string codecName(LONG formatTag, const std::string& formatName)
{
    switch (formatTag) {
    case WAVE_FORMAT_PCM: return "PCM";
    case 0x0002: return "MS ADPCM";
    case 0x0003: return "IEEE float";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0008: return "DTS";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG layer 1/2";
    case 0x0055: return "MPEG layer 3";
    case 0x0092: return "AC-3";
    case 0x0136: return "AMR";
    case 0x0150: return "QCELP";
    case 0x0888: return "Musepack";
    case 0x5555: return "FLAC";
    case 0x674F: return "Vorbis";
    case WAVE_FORMAT_OGG_OPUS: return "Opus";
    case WAVE_FORMAT_OGG_SPEEX: return "Speex";
    case WAVE_FORMAT_OGG_FLAC: return "FLAC";
    case 0xA106: return "AAC";
    case WAVE_FORMAT_EXTENSIBLE: return "PCM (extensible)";
    default: return formatName.empty() ? "unknown" : formatName;
    }
}

FileInfo describe(const std::string& path)
{
    // Stays open until the function returns; the FileInfo receives copied values, so it remains
    // valid after the source is gone.
    Source source(path, true);
    FileInfo info;
    info.file = path;
    source.file()->get_FileType(&info.fileType);
    auto format = source.format();
    info.formatName = nameOf(format.get());
    info.formatTag = formatValue(format.get(), &IMediaAudioFormat::get_FormatTag);
    info.sampleRate = formatValue(format.get(), &IMediaAudioFormat::get_SampleRate);
    info.channels = formatValue(format.get(), &IMediaAudioFormat::get_Channels);
    info.bitsPerSample = formatValue(format.get(), &IMediaAudioFormat::get_BitsPerSample);
    info.blockAlign = formatValue(format.get(), &IMediaAudioFormat::get_BlockAlign);
    info.avgBytesPerSec = formatValue(format.get(), &IMediaAudioFormat::get_AvgBytesPerSec);
    // The duration and the sample rate must both be set before the frame count is computed from
    // them: 1500 ms at 44100 Hz give 66150. Rounding to the nearest integer keeps a duration a
    // hair below the exact value from losing a frame.
    info.durationMs = source.durationMs();
    // The interface gives the length as a duration; the frame count follows from the rate.
    info.totalSamples = std::llround(info.durationMs * info.sampleRate / 1000.0);
    info.seekable = source.seekable();
    // Only a regular file has a size worth reporting; for anything else fileSize stays 0.
    if (const sys::PathStatus status = sys::statusOf(path); status.regular) info.fileSize = status.size;
    info.tags = tagsOfFile(source.file());
    info.decoded = decodedLayoutOf(format.get(), info.durationMs);
    return info;
}

}  // namespace orviaudio

namespace orviaudio {

// The path is joined on outside the fixed buffer, so its length does not matter. The rest is
// limited to 255 characters, and snprintf cuts off the end if a long format name exceeds that.
std::string summaryLine(const FileInfo& info)
{
    char text[256];
    std::snprintf(text, sizeof text, ": %s, %s (0x%04X) %d Hz %d ch %d bit, %lld samples, %.3f ms",
                  fileTypeName(info.fileType), info.formatName.c_str(), static_cast<unsigned>(info.formatTag),
                  static_cast<int>(info.sampleRate), static_cast<int>(info.channels), static_cast<int>(info.bitsPerSample),
                  info.totalSamples, info.durationMs);
    return info.file + text;
}

}  // namespace orviaudio
