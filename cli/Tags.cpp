// orviaudio tags: shows a file's tags and, with changes, saves them through the tag editor.
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "Args.h"
#include "Batch.h"
#include "Commands.h"
#include "Describe.h"
#include "InputFile.h"
#include "System.h"
#include "TagsOutput.h"

namespace orviaudio {
namespace {

using Json = nlohmann::ordered_json;
using TextSetter = HRESULT (STDMETHODCALLTYPE IExtraData::*)(BSTR);

// Ties a command-line key to the IExtraData setter that stores it, so that apply() needs one
// lookup instead of a branch per key.
struct TextKey {
    const char* key;
    TextSetter put;
};

// Keys match exactly, case included: "title" reaches put_Title, while "Title" is found neither
// here nor by isNumberKey() and so becomes a named tag.
constexpr TextKey kTextKeys[] = {
    {"title", &IExtraData::put_Title},         {"artist", &IExtraData::put_Artist},
    {"album", &IExtraData::put_Album},         {"comment", &IExtraData::put_Comment},
    {"composer", &IExtraData::put_Composer},   {"copyright", &IExtraData::put_Copyright},
    {"url", &IExtraData::put_URL},             {"encodedBy", &IExtraData::put_EncodedBy},
    {"genre", &IExtraData::put_Genre},         {"originalArtist", &IExtraData::put_OriginalArtist},
};

// The result points into the static table and stays valid; nullptr means a number key or a named
// tag.
const TextKey* textKey(const std::string& key)
{
    for (const TextKey& k : kTextKeys)
        if (key == k.key) return &k;
    return nullptr;
}

bool isNumberKey(const std::string& key) { return key == "year" || key == "trackNumber"; }

// One change asked for, in the order given.
struct Change {
    std::string key;
    // An empty string is not the same as none: for a named tag "--set mood=" keeps the tag with an
    // empty value and --unset removes it. For the fixed text keys both end as an empty string.
    std::optional<std::string> value;  // none: unset
};

struct Changes {
    std::vector<Change> tags;
    std::optional<std::string> picture;  // an image file
    bool noPicture = false;

    // Decides whether runTags() saves at all, whether it refuses standard input, and which word
    // the summary uses.
    bool any() const { return !tags.empty() || picture || noPicture; }
};

// The named tags with the changes to them applied, in their order; a set name that is new
// goes at the end.
std::vector<NamedTag> changedNamedTags(std::vector<NamedTag> named, const std::vector<Change>& changes)
{
    // Each change works on the result of the one before. With mood=calm in the file, setting
    // mood=dark, setting key=Am and unsetting mood leaves only key=Am.
    for (const Change& c : changes) {
        // Fixed keys have setters of their own in apply(); without this skip they would be stored
        // a second time as named tags.
        if (textKey(c.key) || isNumberKey(c.key)) continue;
        const auto same = [&](const NamedTag& t) { return t.name == c.key; };
        if (!c.value) {
            // Removes every tag of that name, whereas a set changes the first match only. A name
            // that is not there is no error.
            std::erase_if(named, same);
            continue;
        }
        auto found = std::find_if(named.begin(), named.end(), same);
        if (found != named.end()) found->value = *c.value;
        else named.push_back({c.key, *c.value});
    }
    return named;
}

// Named tags cannot be removed one by one: the object is cleared and refilled.
void refill(IExtraData* data, const Tags& kept, const std::vector<NamedTag>& named)
{
    // Holds a reference of its own to the picture, so that it outlives Clear() and can be put back
    // below.
    Ptr<IPictureDisp> picture;
    data->get_Picture(picture.put());
    // From here on the object's old values exist only in kept, named and picture, so whatever must
    // survive has to be written back below.
    data->Clear();
    const std::pair<TextSetter, const std::string*> texts[] = {
        {&IExtraData::put_Title, &kept.title},         {&IExtraData::put_Artist, &kept.artist},
        {&IExtraData::put_Album, &kept.album},         {&IExtraData::put_Comment, &kept.comment},
        {&IExtraData::put_Composer, &kept.composer},   {&IExtraData::put_Copyright, &kept.copyright},
        {&IExtraData::put_URL, &kept.url},             {&IExtraData::put_EncodedBy, &kept.encodedBy},
        {&IExtraData::put_Genre, &kept.genre},         {&IExtraData::put_OriginalArtist, &kept.originalArtist},
    };
    // The temporary Text lives until the end of the statement, so its BSTR is valid throughout the
    // setter call and freed right after it.
    for (const auto& [put, value] : texts) (data->*put)(Text(*value).get());
    data->put_Year(kept.year);
    data->put_TrackNumber(kept.trackNumber);
    data->put_Picture(picture.get());
    for (std::size_t i = 0; i < kept.markers.size(); ++i) {
        const Marker& m = kept.markers[i];
        data->SetMarker(static_cast<LONG>(i), m.startMs, m.lengthMs, Text(m.label).get(), Text(m.note).get());
    }
    // Indexes run from 0 without gaps, in the order changedNamedTags() left the tags.
    for (std::size_t i = 0; i < named.size(); ++i)
        data->SetTag(static_cast<LONG>(i), Text(named[i].name).get(), Text(named[i].value).get());
}

Ptr<IPictureDisp> pictureFrom(const std::string& path)
{
    std::vector<BYTE> bytes;
    std::FILE* in = sys::openFile(path, "rb");
    bool read = in != nullptr;
    BYTE piece[1 << 16];
    // Reads in pieces of 65536 bytes. fread gives 0 at the end and on an error alike, so the loop
    // cannot tell them apart; ferror does that afterwards.
    for (std::size_t got; read && (got = std::fread(piece, 1, sizeof piece, in)) > 0;)
        bytes.insert(bytes.end(), piece, piece + got);
    if (in) read = !std::ferror(in) && std::fclose(in) == 0 && read;
    if (!read) throw Failure("cannot read the picture", E_FAIL, path);
    Ptr<IPictureDisp> picture;
    // An empty file counts as a failure without a call to the loader, since an empty vector may
    // have no data pointer to pass.
    const HRESULT hr = bytes.empty() ? E_FAIL
                                     : OleLoadPictureFromBytes(bytes.data(), static_cast<LONG>(bytes.size()),
                                                               IID_IPictureDisp, picture.putVoid());
    if (FAILED(hr) || !picture) throw Failure("not a picture that can be read (JPEG, PNG or BMP)", hr, path);
    return picture;
}

void apply(IExtraData* data, const Changes& changes)
{
    // The snapshot has to come before the setters run: its named tags are what the result is
    // compared with at the end.
    const Tags before = tagsOf(data);
    // Later changes to a key win: title=A followed by title=B leaves B.
    for (const Change& c : changes.tags) {
        const std::string value = c.value.value_or("");
        if (const TextKey* k = textKey(c.key)) (data->*k->put)(Text(value).get());
        const LONG number = c.value ? static_cast<LONG>(*parseInteger(value)) : 0;
        // An unset year or track number is written as 0.
        if (c.key == "year") data->put_Year(number);
        if (c.key == "trackNumber") data->put_TrackNumber(number);
    }
    if (changes.noPicture) data->put_Picture(nullptr);
    // pictureFrom() throws on an unreadable image. Only the object in memory has changed by then,
    // because saveTags() runs after apply() returns.
    if (changes.picture) data->put_Picture(pictureFrom(*changes.picture).get());
    const std::vector<NamedTag> named = changedNamedTags(before.namedTags, changes.tags);
    // Clearing and refilling happens only if a named tag really differs. The size test comes first
    // because std::equal takes its length from the first range alone and could run past the
    // second. The tags to keep are read anew, so they include what the setters above just stored.
    if (named.size() != before.namedTags.size() ||
        !std::equal(named.begin(), named.end(), before.namedTags.begin(),
                    [](const NamedTag& a, const NamedTag& b) { return a.name == b.name && a.value == b.value; }))
        refill(data, tagsOf(data), named);
}

// The file's tags as the reading path gives them, in their extra-data object.
Ptr<IExtraData> readTags(const std::string& path)
{
    Ptr<IAudioFile4> file = newAudioFile();
    check(file->put_ExtraDataEnabled(VARIANT_TRUE));
    // Drops error information left by an earlier call, so that it cannot be taken for that of
    // OpenFile.
    clearErrorInfo();
    Text name(path);
    if (const HRESULT hr = file->OpenFile(name.get()); FAILED(hr)) throw withOpenReason(path, failureOf(hr));
    // The reference keeps the tag object alive after CloseFile() and after the file object goes
    // out of scope. The null test below covers both a missing object and a missing interface.
    Ptr<IUnknown> unknown;
    file->get_ExtraData(unknown.put());
    file->CloseFile();
    auto data = unknown.as<IExtraData>(IID_IExtraData);
    if (!data) throw Failure("the file's tags cannot be read", E_FAIL);
    return data;
}

void saveTags(const std::string& path, IExtraData* data)
{
    // The editor gets the path rather than an open file; readTags() has called CloseFile() by the
    // time this runs.
    Ptr<IAudioFile4TagEditor> editor;
    check(CoCreateInstance(CLSID_AudioFile4TagEditor, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile4TagEditor,
                           editor.putVoid()));
    clearErrorInfo();
    Text name(path);
    check(editor->ChangeExtraData(name.get(), data));
}

// A usage problem, or none.
std::optional<std::string> parseChanges(const Args& args, Changes& changes)
{
    for (const std::string& set : args.values("set")) {
        // Splits at the first '=', so comment=a=b gives the value a=b. An empty value passes, an
        // empty key does not.
        const std::size_t eq = set.find('=');
        if (eq == std::string::npos || eq == 0) return "--set needs KEY=VALUE, not " + set;
        Change c{set.substr(0, eq), set.substr(eq + 1)};
        // The upper bound 0x7FFFFFFF (2147483647) is the largest LONG, so the cast in apply()
        // cannot change the number.
        if (isNumberKey(c.key) && (!parseInteger(*c.value) || *parseInteger(*c.value) < 0 ||
                                   *parseInteger(*c.value) > 0x7FFFFFFF))
            return c.key + " needs a whole number from 0, not " + *c.value;
        changes.tags.push_back(std::move(c));
    }
    // Unsets are appended behind all sets, so a key named by both options ends up unset, wherever
    // they stood on the command line.
    for (const std::string& key : args.values("unset")) {
        if (key.empty()) return "--unset needs a KEY";
        changes.tags.push_back({key, std::nullopt});
    }
    changes.picture = args.value("picture");
    changes.noPicture = args.has("no-picture");
    if (changes.picture && changes.noPicture) return "--picture and --no-picture exclude each other";
    return std::nullopt;
}

// Checks the whole command line before the first file is opened, so a usage error leaves all files
// as they were.
int runTags(const std::vector<std::string>& arguments)
{
    Args args;
    if (std::string problem = args.parse(arguments, {{"set", 0, true},
                                                     {"unset", 0, true},
                                                     {"picture", 0, true},
                                                     {"no-picture", 0, false},
                                                     {"json", 0, false},
                                                     {"jobs", 'j', true}});
        !problem.empty())
        return usageError(kTagsCommand, problem);
    if (args.help()) return showHelp(kTagsCommand);
    const auto& files = args.operands();
    if (files.empty()) return usageError(kTagsCommand, "no file given");
    Changes changes;
    if (auto problem = parseChanges(args, changes)) return usageError(kTagsCommand, *problem);
    int jobs = 1;
    if (auto v = args.value("jobs")) {
        auto n = parseJobs(*v);
        if (!n) return usageError(kTagsCommand, "--jobs needs a count from 1 to 256 (0: one per processor), not " + *v);
        jobs = *n;
    }
    for (const std::string& f : files)
        if (f == "-" && changes.any()) return usageError(kTagsCommand, "tags of standard input cannot be saved");
    const bool json = args.has("json");

    // One slot per file, sized beforehand: each job writes only its own index, so jobs running
    // side by side need no lock and the array keeps the order of the command line.
    std::vector<Json> shown(files.size());
    auto work = [&](std::size_t i, const std::string& given, JobReport& report) {
        try {
            InputFile input(given);
            Ptr<IExtraData> data = readTags(input.path());
            // apply() changes the object in memory, saveTags() writes it, and the second read
            // replaces it, so the output shows what the file now holds.
            if (changes.any()) {
                apply(data.get(), changes);
                saveTags(input.path(), data.get());
                data = readTags(input.path());
            }
            const Tags tags = tagsOf(data.get());
            if (json) shown[i] = Json{{"file", given}, {"tags", tagsJson(tags)}};
            else report.out = (i > 0 ? "\n" : "") + given + "\n" + tagLines(tags);
        } catch (const Failure& failure) {
            // Catching here confines a failure to its file, and the others still run. In JSON the
            // code is cast to unsigned: E_FAIL (0x80004005) appears as 2147500037, not as a
            // negative number.
            report.fail(failureText(given, failure));
            if (json)
                shown[i] = Json{{"file", given},
                                {"error",
                                 {{"message", failure.message},
                                  {"code", static_cast<std::uint32_t>(failure.hr)},
                                  {"reason", failure.reason}}}};
        }
    };
    const BatchOutcome outcome = runBatch(files, jobs, work);
    // Printed once, after all jobs are done. The replace handler turns invalid UTF-8, in a path
    // for example, into U+FFFD, where the default would throw.
    if (json) std::printf("%s\n", Json(shown).dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    printSummary(outcome, files.size(), changes.any() ? "saved" : "shown");
    return outcome.status();
}

}  // namespace

// The KEY list in the help text repeats kTextKeys and isNumberKey(); a key added there has to be
// added here too.
const Command kTagsCommand = {
    "tags",
    "show tags, and change them in place",
    "orviaudio tags FILE... [--set KEY=VALUE]... [--unset KEY]... [--picture IMAGE | --no-picture]\n"
    "               [--json] [--jobs N]\n",
    "\nShows the tags of each FILE as the component reads them. With changes, applies them to\n"
    "those tags, saves them into the file through the tag editor (the audio is not touched and\n"
    "the file is never left half written) and shows the tags read back.\n\n"
    "KEY is title, artist, album, comment, composer, copyright, url, encodedBy, genre,\n"
    "originalArtist, year or trackNumber; any other KEY is a named tag.\n\n"
    "      --set KEY=VALUE   set a tag (year and trackNumber take whole numbers)\n"
    "      --unset KEY       remove a tag\n"
    "      --picture IMAGE   embed a JPEG, PNG or BMP file as the picture\n"
    "      --no-picture      remove the picture\n"
    "      --json            one JSON array with {\"file\", \"tags\"} per FILE; a file that fails has\n"
    "                        {\"file\", \"error\": {\"message\", \"code\", \"reason\"}}\n"
    "  -j, --jobs N          N files at a time (0: one per processor)\n",
    runTags,
};

}  // namespace orviaudio
