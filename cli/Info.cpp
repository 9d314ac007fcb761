// orviaudio info FILE... [--json]: the stream, its length, the decoded layout and the tags.
#include <cmath>
#include <cstdio>

#include "Commands.h"
#include "Host.h"
#include "Json.h"

namespace orviaudio {
namespace {

struct NamedTag {
    std::string name, value;
};
struct Marker {
    double startMs = 0, lengthMs = 0;
    std::string label, note;
};

struct Tags {
    std::string title, artist, album, comment, composer, copyright, url, encodedBy, genre, originalArtist;
    LONG year = 0, trackNumber = 0;
    std::vector<NamedTag> namedTags;
    std::vector<Marker> markers;
    bool picture = false;
    LONG pictureWidth = 0, pictureHeight = 0;
};

struct FileInfo {
    std::string file;
    LONG fileType = 0, formatTag = 0, sampleRate = 0, channels = 0, bitsPerSample = 0, blockAlign = 0,
         avgBytesPerSec = 0, channelMask = 0;
    long long totalSamples = 0;
    double durationMs = 0;
    bool seekable = false;
    DecodedLayout decoded;
    Tags tags;
};

std::string textOf(IExtraData* data, HRESULT (IExtraData::*getter)(BSTR*))
{
    Text value;
    (data->*getter)(value.out());
    return value.utf8();
}

Tags readTags(IAudioFile4* file)
{
    Tags tags;
    Ptr<IUnknown> unknown;
    file->get_ExtraData(unknown.put());
    auto data = unknown.as<IExtraData>(IID_IExtraData);
    if (!data) return tags;
    tags.title = textOf(data.get(), &IExtraData::get_Title);
    tags.artist = textOf(data.get(), &IExtraData::get_Artist);
    tags.album = textOf(data.get(), &IExtraData::get_Album);
    tags.comment = textOf(data.get(), &IExtraData::get_Comment);
    tags.composer = textOf(data.get(), &IExtraData::get_Composer);
    tags.copyright = textOf(data.get(), &IExtraData::get_Copyright);
    tags.url = textOf(data.get(), &IExtraData::get_URL);
    tags.encodedBy = textOf(data.get(), &IExtraData::get_EncodedBy);
    tags.genre = textOf(data.get(), &IExtraData::get_Genre);
    tags.originalArtist = textOf(data.get(), &IExtraData::get_OriginalArtist);
    data->get_Year(&tags.year);
    data->get_TrackNumber(&tags.trackNumber);
    LONG count = 0;
    data->get_TagsCount(&count);
    for (LONG i = 0; i < count; ++i) {
        Text name, value;
        data->GetTag(i, name.out(), value.out());
        tags.namedTags.push_back({name.utf8(), value.utf8()});
    }
    count = 0;
    data->get_MarkersCount(&count);
    for (LONG i = 0; i < count; ++i) {
        Marker m;
        Text label, note;
        data->GetMarker(i, &m.startMs, &m.lengthMs, label.out(), note.out());
        m.label = label.utf8();
        m.note = note.utf8();
        tags.markers.push_back(m);
    }
    Ptr<IPictureDisp> picture;
    data->get_Picture(picture.put());
    if (auto image = picture.as<IPicture>(IID_IPicture)) {
        tags.picture = true;
        image->get_Width(&tags.pictureWidth);
        image->get_Height(&tags.pictureHeight);
    }
    return tags;
}

FileInfo describe(const std::string& path)
{
    FileInfo info;
    info.file = path;
    auto file = openForReading(path, true);
    file->get_FileType(&info.fileType);
    Ptr<IUnknown> unknown;
    file->get_audioFormat(unknown.put());
    auto format = unknown.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
    info.formatTag = formatValue(format.get(), &IMediaAudioFormat::get_FormatTag);
    info.sampleRate = formatValue(format.get(), &IMediaAudioFormat::get_SampleRate);
    info.channels = formatValue(format.get(), &IMediaAudioFormat::get_Channels);
    info.bitsPerSample = formatValue(format.get(), &IMediaAudioFormat::get_BitsPerSample);
    info.blockAlign = formatValue(format.get(), &IMediaAudioFormat::get_BlockAlign);
    info.avgBytesPerSec = formatValue(format.get(), &IMediaAudioFormat::get_AvgBytesPerSec);
    file->get_audioDuration(&info.durationMs);
    info.totalSamples = std::llround(info.durationMs * info.sampleRate / 1000.0);
    VARIANT_BOOL seekable = VARIANT_FALSE;
    file->get_SeekEnabled(&seekable);
    info.seekable = seekable != VARIANT_FALSE;
    info.tags = readTags(file.get());
    info.decoded = probeDecodedLayout(file.get());
    return info;
}

void writeJson(JsonWriter& json, const FileInfo& info)
{
    json.beginObject();
    json.string("file", info.file);
    json.number("fileType", static_cast<long long>(info.fileType));
    json.number("formatTag", static_cast<long long>(info.formatTag));
    json.number("sampleRate", static_cast<long long>(info.sampleRate));
    json.number("channels", static_cast<long long>(info.channels));
    json.number("bitsPerSample", static_cast<long long>(info.bitsPerSample));
    json.number("blockAlign", static_cast<long long>(info.blockAlign));
    json.number("avgBytesPerSec", static_cast<long long>(info.avgBytesPerSec));
    json.number("totalSamples", info.totalSamples);
    json.number("durationMs", info.durationMs);
    json.boolean("seekable", info.seekable);
    json.beginObject("decodedFormat");
    json.number("sampleRate", static_cast<long long>(info.decoded.sampleRate));
    json.number("channels", static_cast<long long>(info.decoded.channels));
    json.number("bitsPerSample", static_cast<long long>(info.decoded.bitsPerSample));
    json.number("channelMask", static_cast<long long>(info.decoded.channelMask));
    json.endObject();
    const Tags& t = info.tags;
    json.beginObject("tags");
    json.string("title", t.title);
    json.string("artist", t.artist);
    json.string("album", t.album);
    json.string("comment", t.comment);
    json.string("composer", t.composer);
    json.string("copyright", t.copyright);
    json.string("url", t.url);
    json.string("encodedBy", t.encodedBy);
    json.string("genre", t.genre);
    json.string("originalArtist", t.originalArtist);
    json.number("year", static_cast<long long>(t.year));
    json.number("trackNumber", static_cast<long long>(t.trackNumber));
    json.beginArray("namedTags");
    for (const auto& tag : t.namedTags) {
        json.beginObject();
        json.string("name", tag.name);
        json.string("value", tag.value);
        json.endObject();
    }
    json.endArray();
    json.beginArray("markers");
    for (const auto& m : t.markers) {
        json.beginObject();
        json.number("startMs", m.startMs);
        json.number("lengthMs", m.lengthMs);
        json.string("label", m.label);
        json.string("note", m.note);
        json.endObject();
    }
    json.endArray();
    if (t.picture) {
        json.beginObject("picture");
        json.number("width", static_cast<long long>(t.pictureWidth));
        json.number("height", static_cast<long long>(t.pictureHeight));
        json.endObject();
    } else {
        json.null("picture");
    }
    json.endObject();
    json.endObject();
}

void printText(const FileInfo& info)
{
    std::printf("%s\n", info.file.c_str());
    std::printf("  file type      %d\n", info.fileType);
    std::printf("  format tag     0x%04X\n", static_cast<unsigned>(info.formatTag));
    std::printf("  sample rate    %d Hz\n", info.sampleRate);
    std::printf("  channels       %d\n", info.channels);
    std::printf("  bits           %d\n", info.bitsPerSample);
    std::printf("  total samples  %lld\n", info.totalSamples);
    std::printf("  duration       %.3f ms\n", info.durationMs);
    std::printf("  seekable       %s\n", info.seekable ? "yes" : "no");
    std::printf("  decoded        %d Hz, %d channels, %d bits, mask 0x%X\n", info.decoded.sampleRate,
                info.decoded.channels, info.decoded.bitsPerSample, static_cast<unsigned>(info.decoded.channelMask));
    const Tags& t = info.tags;
    auto line = [](const char* name, const std::string& value) {
        if (!value.empty()) std::printf("  %-14s %s\n", name, value.c_str());
    };
    line("title", t.title);
    line("artist", t.artist);
    line("album", t.album);
    line("comment", t.comment);
    line("composer", t.composer);
    line("copyright", t.copyright);
    line("url", t.url);
    line("encoded by", t.encodedBy);
    line("genre", t.genre);
    line("original artist", t.originalArtist);
    if (t.year) std::printf("  %-14s %d\n", "year", t.year);
    if (t.trackNumber) std::printf("  %-14s %d\n", "track", t.trackNumber);
    for (const auto& tag : t.namedTags) std::printf("  %-14s %s\n", tag.name.c_str(), tag.value.c_str());
    for (const auto& m : t.markers)
        std::printf("  marker         %.3f ms +%.3f ms %s %s\n", m.startMs, m.lengthMs, m.label.c_str(), m.note.c_str());
    if (t.picture) std::printf("  picture        %dx%d\n", t.pictureWidth, t.pictureHeight);
}

}  // namespace

int runInfo(const std::vector<std::string>& args)
{
    bool json = false;
    std::vector<std::string> files;
    for (const auto& arg : args) {
        if (arg == "--json")
            json = true;
        else
            files.push_back(arg);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: orviaudio info FILE... [--json]\n");
        return 2;
    }
    int status = 0;
    JsonWriter writer;
    const bool array = json && files.size() > 1;
    if (array) writer.beginArray();
    for (const auto& path : files) {
        try {
            FileInfo info = describe(path);
            if (json)
                writeJson(writer, info);
            else
                printText(info);
        } catch (const Failure& failure) {
            printFailure(path, failure);
            status = 1;
        }
    }
    if (array) writer.endArray();
    if (json && !writer.text().empty()) std::printf("%s\n", writer.text().c_str());
    return status;
}

}  // namespace orviaudio
