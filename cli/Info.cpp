// orviaudio info FILE... [--json]
#include <cstdio>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Describe.h"

namespace orviaudio {
namespace {

using Json = nlohmann::ordered_json;

Json layoutJson(const std::optional<Layout>& layout)
{
    if (!layout) return nullptr;
    return Json{{"sampleRate", layout->sampleRate},
                {"channels", layout->channels},
                {"bitsPerSample", layout->bitsPerSample},
                {"channelMask", layout->channelMask}};
}

Json tagsJson(const Tags& t)
{
    Json named = Json::array();
    for (const auto& tag : t.namedTags) named.push_back({{"name", tag.name}, {"value", tag.value}});
    Json markers = Json::array();
    for (const auto& m : t.markers)
        markers.push_back({{"startMs", m.startMs}, {"lengthMs", m.lengthMs}, {"label", m.label}, {"note", m.note}});
    Json picture = nullptr;
    if (t.picture) picture = {{"width", t.picture->width}, {"height", t.picture->height}};
    return Json{{"title", t.title},
                {"artist", t.artist},
                {"album", t.album},
                {"comment", t.comment},
                {"composer", t.composer},
                {"copyright", t.copyright},
                {"url", t.url},
                {"encodedBy", t.encodedBy},
                {"genre", t.genre},
                {"originalArtist", t.originalArtist},
                {"year", t.year},
                {"trackNumber", t.trackNumber},
                {"namedTags", named},
                {"markers", markers},
                {"picture", picture}};
}

Json infoJson(const FileInfo& info)
{
    return Json{{"file", info.file},
                {"fileType", info.fileType},
                {"format", info.formatName},
                {"formatTag", info.formatTag},
                {"sampleRate", info.sampleRate},
                {"channels", info.channels},
                {"bitsPerSample", info.bitsPerSample},
                {"blockAlign", info.blockAlign},
                {"avgBytesPerSec", info.avgBytesPerSec},
                {"totalSamples", info.totalSamples},
                {"durationMs", info.durationMs},
                {"seekable", info.seekable},
                {"decodedFormat", layoutJson(info.decoded)},
                {"tags", tagsJson(info.tags)}};
}

void printField(const char* name, const std::string& value)
{
    if (!value.empty()) std::printf("  %-16s %s\n", name, value.c_str());
}

void printTags(const Tags& t)
{
    printField("title", t.title);
    printField("artist", t.artist);
    printField("album", t.album);
    printField("comment", t.comment);
    printField("composer", t.composer);
    printField("copyright", t.copyright);
    printField("url", t.url);
    printField("encoded by", t.encodedBy);
    printField("genre", t.genre);
    printField("original artist", t.originalArtist);
    if (t.year) std::printf("  %-16s %d\n", "year", t.year);
    if (t.trackNumber) std::printf("  %-16s %d\n", "track", t.trackNumber);
    for (const auto& tag : t.namedTags) std::printf("  %-16s %s\n", tag.name.c_str(), tag.value.c_str());
    for (const auto& m : t.markers)
        std::printf("  %-16s %.3f ms +%.3f ms %s %s\n", "marker", m.startMs, m.lengthMs, m.label.c_str(), m.note.c_str());
    if (t.picture) std::printf("  %-16s %dx%d\n", "picture", t.picture->width, t.picture->height);
}

void printText(const FileInfo& info)
{
    std::printf("%s\n", info.file.c_str());
    std::printf("  %-16s %s\n", "format", info.formatName.c_str());
    std::printf("  %-16s %d (%s)\n", "file type", info.fileType, fileTypeName(info.fileType));
    std::printf("  %-16s 0x%04X\n", "format tag", static_cast<unsigned>(info.formatTag));
    std::printf("  %-16s %d Hz\n", "sample rate", info.sampleRate);
    std::printf("  %-16s %d\n", "channels", info.channels);
    std::printf("  %-16s %d\n", "bits per sample", info.bitsPerSample);
    std::printf("  %-16s %lld\n", "total samples", info.totalSamples);
    std::printf("  %-16s %.3f ms\n", "duration", info.durationMs);
    std::printf("  %-16s %s\n", "seekable", info.seekable ? "yes" : "no");
    if (info.decoded)
        std::printf("  %-16s PCM %d Hz, %d channels, %d bits, mask 0x%X\n", "decoded", info.decoded->sampleRate,
                    info.decoded->channels, info.decoded->bitsPerSample,
                    static_cast<unsigned>(info.decoded->channelMask));
    else
        std::printf("  %-16s nothing\n", "decoded");
    printTags(info.tags);
}

std::string dump(const Json& json)
{
    return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

int runInfo(const std::vector<std::string>& args)
{
    bool json = false;
    std::vector<std::string> files;
    bool optionsEnd = false;
    for (const auto& arg : args) {
        if (optionsEnd || arg.empty() || arg[0] != '-')
            files.push_back(arg);
        else if (arg == "--")
            optionsEnd = true;
        else if (arg == "--json")
            json = true;
        else
            return usageError("info: unknown option " + arg);
    }
    if (files.empty()) return usageError("info: no file given");

    int status = 0;
    Json described = Json::array();
    for (const auto& path : files) {
        try {
            FileInfo info = describe(path);
            if (json)
                described.push_back(infoJson(info));
            else
                printText(info);
        } catch (const Failure& failure) {
            printFailure(path, failure);
            status = 1;
        }
    }
    if (json && files.size() > 1)
        std::printf("%s\n", dump(described).c_str());
    else if (json && !described.empty())
        std::printf("%s\n", dump(described.front()).c_str());
    return status;
}

}  // namespace orviaudio
