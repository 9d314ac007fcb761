// orviaudio formats: the readable formats with their extensions, and the output formats of each
// writable file type, as JSON and text, and narrowed to one type.
#include <gtest/gtest.h>

#include "cli/CliTesting.h"

namespace orvi::test {
namespace {

using nlohmann::json;

// The pointer leads into the list, so the parsed document has to outlive it. Null when no entry
// has the name.
const json* named(const json& list, const std::string& name)
{
    for (const json& entry : list)
        if (entry["name"] == name) return &entry;
    return nullptr;
}

// Keeps the order in which the program lists the formats. The result is empty both for a type that
// is not listed and for one listed without formats.
std::vector<int> outputTagsOf(const json& writable, int fileType)
{
    std::vector<int> tags;
    for (const json& type : writable)
        if (type["fileType"] == fileType)
            for (const json& output : type["outputFormats"]) tags.push_back(output["formatTag"].get<int>());
    return tags;
}

TEST(CliFormats, JsonListsTheReadableFormatsAndTheOutputFormatsOfEachType)
{
    const CliResult r = orviaudio({"formats", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = parseJson(r.out);
    const json& readable = out["readable"];

    struct Row {
        const char* name;
        int fileType;
        const char* extension;
        bool byContent;
    };
    // Entries are looked up by name because the file type is not unique: MPEG audio and AAC are
    // both 3. The last member tells whether the format is recognised by its content.
    for (const Row& row : {Row{"WAVE", 1, ".wav", true}, Row{"MPEG audio", 3, ".mp3", false}, Row{"AAC", 3, ".aac", false},
                           Row{"Headerless", 6, ".g726", false}, Row{"FLAC", 8, ".flac", true}}) {
        const json* entry = named(readable, row.name);
        // Ends the test on a missing entry, since the pointer is used right below.
        ASSERT_TRUE(entry) << row.name;
        EXPECT_EQ((*entry)["fileType"], row.fileType) << row.name;
        EXPECT_EQ((*entry)["detectedByContent"], row.byContent) << row.name;
        const auto& extensions = (*entry)["extensions"];
        EXPECT_NE(std::find(extensions.begin(), extensions.end(), row.extension), extensions.end()) << row.name;
    }

    const json& writable = out["writable"];
    // Vectors are compared, so the order of the tags counts as well as their presence.
    EXPECT_EQ(outputTagsOf(writable, 3), (std::vector<int>{0x50, 0x55, 0xA106, 0x888}));
    EXPECT_EQ(outputTagsOf(writable, 5), (std::vector<int>{0x92, 0x08}));
    // An empty result alone would allow an entry for type 6 with no formats. The loop below
    // forbids empty lists, so together they require that type 6 is not listed as writable.
    EXPECT_TRUE(outputTagsOf(writable, 6).empty()) << "headerless files offer no output format";
    for (const json& type : writable) {
        EXPECT_FALSE(type["outputFormats"].empty());
        for (const json& output : type["outputFormats"]) EXPECT_FALSE(output["codec"].get<std::string>().empty());
    }
}

TEST(CliFormats, ATypeNarrowsTheListAndAnUnknownOneIsAUsageError)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> names;  // of the readable formats listed
    };
    // A type may be given by name or by number. Type 3 gives three readable formats because they
    // share that file type. The last row shows that two types at once are refused, though a single
    // number is accepted.
    const Case cases[] = {
        {{"formats", "flac", "--json"}, 0, {"FLAC"}},
        {{"formats", "3", "--json"}, 0, {"MPEG audio", "AAC", "Musepack"}},
        {{"formats", "zz"}, 2, {}},
        {{"formats", "42"}, 2, {}},
        {{"formats", "1", "2"}, 2, {}},
    };
    for (const Case& c : cases) {
        const CliResult r = orviaudio(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("usage: orviaudio formats"), std::string::npos) << r.err;
            // A refused call has no JSON to parse.
            continue;
        }
        const json out = parseJson(r.out);
        std::vector<std::string> names;
        for (const json& entry : out["readable"]) names.push_back(entry["name"]);
        // Compares the complete list in order, so a format that does not belong to the type fails
        // the test too.
        EXPECT_EQ(names, c.names) << c.args[1];
    }
    // Without arguments the same command gives the readable text, with nothing left out by type.
    const CliResult text = orviaudio({"formats"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("Readable formats:"), std::string::npos);
    EXPECT_NE(text.out.find(".mp3"), std::string::npos);
    EXPECT_NE(text.out.find("0x5555"), std::string::npos);
}

}  // namespace
}  // namespace orvi::test
