// Fields with several values: files tagged by flac, vorbiscomment and mutagen list the values
// mutagen reads in `info --json`, and a conversion writes them back as separate comments.
#include <gtest/gtest.h>

#include "cli/CliTesting.h"

namespace orvi::test {
namespace {

using nlohmann::json;

// One case of the parameterised test: make builds the file, mutagen says which values are in it,
// and field is where orviaudio has to list the same values.
struct Tagged {
    const char* name;
    const char* file;
    const char* make;     // $W is a WAVE source, $F the file, $P mutagen's Python
    const char* field;    // in the JSON
    const char* mutagen;  // a Python expression for the values, f being mutagen.File($F)
};

// googletest finds this by argument-dependent lookup, so it has to stay in Tagged's namespace; a
// failing case then prints its name instead of raw bytes.
void PrintTo(const Tagged& t, std::ostream* os) { *os << t.name; }

const Tagged kTagged[] = {
    {"flac_two_artists", "a.flac", "flac -s -f -T ARTIST=One -T ARTIST=Two -T TITLE=T $W -o $F", "artist",
     "f[\"artist\"]"},
    {"ogg_three_genres", "a.ogg",
     "oggenc -Q $W -o $F && vorbiscomment -w -t GENRE=Rock -t genre=Pop -t GENRE=Jazz $F", "genre", "f[\"genre\"]"},
    {"mp3_id3v24_list", "a.mp3",
     "ffmpeg -v error -i $W $F && $P -c 'import sys; from mutagen.id3 import ID3, TPE1, TCOM; "
     "t = ID3(); t.add(TPE1(encoding=3, text=[\"One\", \"Z\\u00fcrich\"])); t.add(TCOM(encoding=1, text=[\"A\", \"B\"])); "
     "t.save(sys.argv[1], v2_version=4)' $F",
     "artist", "f.tags[\"TPE1\"].text"},
};

// The tool's command with $P standing for mutagen's Python.
std::string withMutagen(const std::string& command) { return substitute(command, {{"$P", mutagenPython()}}); }

// Opens the file as f, evaluates the expression and returns its values as a JSON array. The script
// sits in a single-quoted shell argument, so an expression may contain double quotes but no single
// ones.
json mutagenValues(const std::string& path, const std::string& expression)
{
    std::string out;
    // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void. list()
    // turns mutagen's own sequence types into something json.dumps accepts.
    EXPECT_EQ(run(mutagenPython() + " -c 'import sys, json, mutagen; f = mutagen.File(sys.argv[1]); print(json.dumps(list(" +
                      expression + ")))' " + shellQuoted(path),
                  &out),
              0);
    return parseJson(out);
}

const std::initializer_list<std::string_view> kTools = {"flac", "oggenc", "vorbiscomment", "ffmpeg", "sox", "mutagen"};

class MultipleValues : public ::testing::TestWithParam<Tagged> {};

TEST_P(MultipleValues, InfoListsWhatMutagenReads)
{
    ORVI_SKIP_WITHOUT_TOOLS(kTools);
    const Tagged& t = GetParam();
    TempDir dir;
    const std::string wave = dir.file("source.wav");
    const std::string path = dir.file(t.file);
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(wave) + " synth 0.5 sine 440"), 0);
    // $P is filled in first, then $W and $F.
    ASSERT_EQ(run(withFiles(withMutagen(t.make), wave, path)), 0);
    const json expected = mutagenValues(path, t.mutagen);
    // With a single value, a reader that drops the others would pass too, so the file must really
    // hold several before anything is compared.
    ASSERT_GT(expected.size(), 1u);

    const CliResult r = orviaudio({"info", "--json", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const json described = parseJson(r.out);
    ASSERT_TRUE(described.is_array() && described.size() == 1) << r.out;
    const json tags = described[0]["tags"];
    EXPECT_EQ(tags["values"][t.field], expected) << tags.dump();
    std::string joined;
    // The field itself holds the values joined by "; ", for example "One; Two", while
    // tags["values"] keeps them apart.
    for (const auto& v : expected) joined += (joined.empty() ? "" : "; ") + v.get<std::string>();
    EXPECT_EQ(tags[t.field], joined);
}

INSTANTIATE_TEST_SUITE_P(Tools, MultipleValues, ::testing::ValuesIn(kTagged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MultipleValuesWritten, AConversionWritesEachValueAsItsOwnComment)
{
    ORVI_SKIP_WITHOUT_TOOLS(kTools);
    TempDir dir;
    const std::string wave = dir.file("source.wav");
    const std::string source = dir.file("source.flac");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(wave) + " synth 0.5 sine 440"), 0);
    ASSERT_EQ(run("flac -s -f -T ARTIST=One -T ARTIST=Two -T GENRE=Rock -T GENRE=Pop " + shellQuoted(wave) + " -o " +
                  shellQuoted(source)),
              0);
    // No format option is passed to convert; the output name's extension is the only thing that
    // differs between the two rounds.
    for (const char* type : {"flac", "ogg"}) {
        SCOPED_TRACE(type);
        const std::string out = dir.file(std::string("out.") + type);
        const CliResult r = orviaudio({"convert", source, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        // Compares count and order as well as text: one comment "One; Two" would come back as a
        // list of one and fail.
        EXPECT_EQ(mutagenValues(out, "f[\"artist\"]"), json({"One", "Two"}));
        EXPECT_EQ(mutagenValues(out, "f[\"genre\"]"), json({"Rock", "Pop"}));
    }
}

}  // namespace
}  // namespace orvi::test
