// APE tags written by mpcenc and by mutagen (on Musepack and MP3 files) are read as mutagen
// reads them.
#include <gtest/gtest.h>

#include "cli/CliTesting.h"

namespace orvi::test {
namespace {

using nlohmann::json;

// One way of making a tagged file. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct Tagged {
    const char* name;
    const char* file;
    const char* make;  // $W is a WAVE source, $F the file, $P mutagen's Python
};

const char* const kMutagenApe =
    " -c 'import sys, mutagen.apev2 as a; t = a.APEv2(); t[\"Title\"] = \"T\\u00eftle\"; t[\"Artist\"] = [\"One\", \"Two\"]; "
    "t[\"Year\"] = \"2004\"; t[\"Track\"] = \"3/9\"; t.save(sys.argv[1])' $F";

const Tagged kTagged[] = {
    {"mpcenc", "a.mpc", "mpcenc --silent --title Tone --artist Someone --album Album --year 1999 --track 4 $W $F"},
    {"mpc_mutagen", "a.mpc", "mpcenc --silent $W $F && $P"},
    {"mp3_mutagen", "a.mp3", "lame --quiet $W $F && $P"},
};

// The tool's command with $P standing for mutagen's Python and its script.
std::string withMutagen(const std::string& command) { return substitute(command, {{"$P", mutagenPython() + kMutagenApe}}); }

// mutagen's reading of the APE tag: the values of each key, lower-cased.
json mutagenApe(const std::string& path)
{
    std::string out;
    EXPECT_EQ(run(mutagenPython() +
                      " -c 'import sys, json, mutagen.apev2 as a; t = a.APEv2(sys.argv[1]); "
                      "print(json.dumps({k.lower(): list(v) for k, v in t.items()}))' " +
                      shellQuoted(path),
                  &out),
              0);
    return parseJson(out);
}

// Joins as the tag record does: ["One", "Two"] gives "One; Two", a single value stays as it is,
// and no values give an empty text.
std::string joined(const json& values)
{
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : "; ") + v.get<std::string>();
    return out;
}

// The parameter's file at path, made by its tools from half a second of sine.
void makeTagged(const TempDir& dir, const Tagged& t, const std::string& path)
{
    const std::string wave = dir.file("source.wav");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(wave) + " synth 0.5 sine 440"), 0);
    ASSERT_EQ(run(withFiles(withMutagen(t.make), wave, path)), 0);
}

class ApeTagsInterop : public ::testing::TestWithParam<Tagged> {};

TEST_P(ApeTagsInterop, ReadAsMutagenReadsThem)
{
    if (!haveTool("mpcenc") || !haveTool("lame") || !haveTool("sox") || mutagenPython().empty())
        GTEST_SKIP() << "mpcenc, lame, sox and mutagen are needed";
    const Tagged& t = GetParam();
    TempDir dir;
    const std::string path = dir.file(t.file);
    ASSERT_NO_FATAL_FAILURE(makeTagged(dir, t, path));
    const json ape = mutagenApe(path);

    const CliResult r = orviaudio({"info", "--json", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const json described = parseJson(r.out);
    ASSERT_TRUE(described.is_array() && described.size() == 1) << r.out;
    const json& tags = described[0]["tags"];
    EXPECT_EQ(tags["title"], joined(ape["title"])) << ape.dump();
    EXPECT_EQ(tags["artist"], joined(ape["artist"]));
    if (ape.contains("album")) { EXPECT_EQ(tags["album"], joined(ape["album"])); }
    EXPECT_EQ(tags["year"], std::stoi(ape["year"][0].get<std::string>()));
    EXPECT_EQ(tags["trackNumber"], std::stoi(ape["track"][0].get<std::string>()));
}

// The tag editor saves into the APE tag the file has: mutagen reads the new values, the audio
// decodes as before, and no ID3 tag is added to a file that had none.
TEST_P(ApeTagsInterop, SavedAsMutagenReadsThem)
{
    if (!haveTool("mpcenc") || !haveTool("lame") || !haveTool("sox") || !haveTool("ffmpeg") || mutagenPython().empty())
        GTEST_SKIP() << "mpcenc, lame, sox, ffmpeg and mutagen are needed";
    const Tagged& t = GetParam();
    TempDir dir;
    const std::string path = dir.file(t.file);
    ASSERT_NO_FATAL_FAILURE(makeTagged(dir, t, path));
    const auto decoded = [&] {
        std::string out;
        EXPECT_EQ(run("ffmpeg -v error -i " + shellQuoted(path) + " -f s16le - | md5sum", &out), 0);
        return out;
    };
    const std::string audio = decoded();
    const auto head = readFile(path);

    for (const char* title : {"A title longer than any before it", "Short"}) {
        SCOPED_TRACE(title);
        const CliResult r = orviaudio({"tags", path, "--set", std::string("title=") + title, "--set", "artist=A; B",
                                       "--set", "year=2011", "--set", "Mood=calm"});
        ASSERT_EQ(r.status, 0) << r.err;
        const json ape = mutagenApe(path);
        EXPECT_EQ(ape["title"], json::array({title})) << ape.dump();
        EXPECT_EQ(ape["artist"], json::array({"A", "B"}));
        EXPECT_EQ(ape["year"], json::array({"2011"}));
        EXPECT_EQ(ape["mood"], json::array({"calm"}));
        EXPECT_EQ(decoded(), audio);
        EXPECT_FALSE(ape.contains("cover art (front)")) << "no picture was given";
        const auto now = readFile(path);
        ASSERT_GE(now.size(), 3u);
        EXPECT_EQ(now[0] == 'I' && now[1] == 'D' && now[2] == '3', head[0] == 'I' && head[1] == 'D' && head[2] == '3')
            << "no ID3v2 tag added";
    }
}

// The picture becomes the front cover item (a name, a zero byte, the JPEG image), which a
// later save keeps as it is; without a picture the item goes.
TEST_P(ApeTagsInterop, PictureIsTheFrontCoverItem)
{
    if (!haveTool("mpcenc") || !haveTool("lame") || !haveTool("sox") || mutagenPython().empty())
        GTEST_SKIP() << "mpcenc, lame, sox and mutagen are needed";
    const Tagged& t = GetParam();
    TempDir dir;
    const std::string path = dir.file(t.file);
    ASSERT_NO_FATAL_FAILURE(makeTagged(dir, t, path));
    // "none", or the item's kind, the image's first bytes and a hash of the image.
    const auto cover = [&] {
        std::string out;
        EXPECT_EQ(run(mutagenPython() +
                          " -c 'import sys, hashlib, mutagen.apev2 as a; t = a.APEv2(sys.argv[1]); "
                          "v = t.get(\"Cover Art (Front)\"); i = None if v is None else v.value.split(b\"\\0\", 1)[1]; "
                          "print(\"none\" if v is None else \"%d %s %s\" % (v.kind, i[:3].hex(), hashlib.md5(i).hexdigest()))' " +
                          shellQuoted(path),
                      &out),
                  0);
        return out.substr(0, out.find('\n'));
    };
    ASSERT_EQ(orviaudio({"tags", path, "--picture", fixture("tags/cover.png")}).status, 0);
    const std::string first = cover();
    EXPECT_EQ(first.substr(0, 9), "1 ffd8ff ") << "a binary item holding a JPEG image: " << first;
    ASSERT_EQ(orviaudio({"tags", path, "--set", "title=Again"}).status, 0);
    EXPECT_EQ(cover(), first) << "kept as stored";
    ASSERT_EQ(orviaudio({"tags", path, "--no-picture"}).status, 0);
    EXPECT_EQ(cover(), "none");
}

INSTANTIATE_TEST_SUITE_P(Tools, ApeTagsInterop, ::testing::ValuesIn(kTagged),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvi::test
