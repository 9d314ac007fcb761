/*
 * Turns one Tags value into output in two forms: padded text lines and an ordered JSON object. The
 * text form shows set tags and skips empty ones, while the JSON form has a fixed set of keys
 * whatever the file holds. The JSON also splits joined text fields into lists under "values",
 * through valuesOf and multipleValuesJson. Both entry points only read the Tags passed in and keep
 * no state.
 */
#include "TagsOutput.h"

#include <algorithm>
#include <cstring>

namespace orviaudio {
namespace {

std::string line(const char* name, const std::string& value) { return std::string("  ") + name + std::string(10 - std::min<std::size_t>(std::strlen(name), 9), ' ') + value + "\n"; }

using Json = nlohmann::ordered_json;

// A field with several values holds them joined with "; ".
Json valuesOf(const std::string& text)
{
    // For "a; b" the first pass finds the separator at 1, stores "a" and goes on at 3, and the
    // second finds none and stores "b". Empty pieces are dropped, so "a; ; b" gives the same two
    // values and empty text gives an empty array.
    Json values = Json::array();
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find("; ", start);
        const std::string value = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!value.empty()) values.push_back(value);
        if (at == std::string::npos) break;
        start = at + 2;
    }
    return values;
}

// The fields that hold more than one value, each as its list.
Json multipleValuesJson(const Tags& t)
{
    const std::pair<const char*, const std::string*> fields[] = {
        {"title", &t.title},       {"artist", &t.artist},     {"album", &t.album},
        {"comment", &t.comment},   {"composer", &t.composer}, {"copyright", &t.copyright},
        {"url", &t.url},           {"encodedBy", &t.encodedBy}, {"genre", &t.genre},
        {"originalArtist", &t.originalArtist},
    };
    Json out = Json::object();
    for (const auto& [name, text] : fields) {
        Json values = valuesOf(*text);
        // A field with one value is already complete under its own key, so it is left out here;
        // "a; " also counts as one value.
        if (values.size() > 1) out[name] = std::move(values);
    }
    return out;
}

}  // namespace

std::string tagLines(const Tags& t)
{
    std::string out;
    const std::pair<const char*, const std::string*> texts[] = {
        {"title", &t.title},         {"artist", &t.artist},   {"album", &t.album},
        {"comment", &t.comment},     {"composer", &t.composer}, {"copyright", &t.copyright},
        {"url", &t.url},             {"encoded", &t.encodedBy}, {"genre", &t.genre},
        {"original", &t.originalArtist},
    };
    for (const auto& [name, value] : texts)
        if (!value->empty()) out += line(name, *value);
    // Zero stands for an unset year or track number and prints no line.
    if (t.year) out += line("year", std::to_string(t.year));
    if (t.trackNumber) out += line("track", std::to_string(t.trackNumber));
    for (const auto& tag : t.namedTags) out += line("tag", tag.name + "=" + tag.value);
    for (const auto& m : t.markers)
        out += line("marker", clockTime(m.startMs) + " +" + clockTime(m.lengthMs) + (m.label.empty() ? "" : " " + m.label) +
                                  (m.note.empty() ? "" : " (" + m.note + ")"));
    if (t.picture) out += line("picture", std::to_string(t.picture->width) + "x" + std::to_string(t.picture->height));
    return out;
}


nlohmann::ordered_json tagsJson(const Tags& t)
{
    Json named = Json::array();
    for (const auto& tag : t.namedTags) named.push_back({{"name", tag.name}, {"value", tag.value}});
    Json markers = Json::array();
    for (const auto& m : t.markers)
        markers.push_back({{"startMs", m.startMs}, {"lengthMs", m.lengthMs}, {"label", m.label}, {"note", m.note}});
    // Stays null without a picture, so the "picture" key is present either way.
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
                {"values", multipleValuesJson(t)},
                {"markers", markers},
                {"picture", picture}};
}

}  // namespace orviaudio
