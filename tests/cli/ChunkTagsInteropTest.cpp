// Tags that mutagen and ffmpeg keep in chunks of WAVE and AIFF files (ID3 chunks, bext) are
// read as mutagen and ffprobe read them.
#include <gtest/gtest.h>

#include "cli/CliTesting.h"

namespace orvi::test {
namespace {

using nlohmann::json;

// Unlike a comparison with a second reader, the expected values stand in the row itself; an empty
// text or a year of 0 means that the field must come out empty.
struct Tagged {
    const char* name;
    const char* file;
    const char* make;  // $W is a WAVE source, $F the file, $P mutagen's Python
    const char* title;
    const char* artist;
    const char* comment;
    int year;
};

// The frames use different text encodings on purpose: 3 is UTF-8 and 1 is UTF-16 with a byte order
// mark, here with two values in one frame. add_tags comes first because the fresh file has no tag
// to add frames to.
const char* const kMutagenId3 =
    " -c 'import sys, mutagen.wave, mutagen.aiff, mutagen.id3 as i; f = mutagen.File(sys.argv[1]); f.add_tags(); "
    "f.tags.add(i.TIT2(encoding=3, text=\"T\\u00eftle\")); f.tags.add(i.TPE1(encoding=1, text=[\"One\", \"Two\"])); "
    "f.tags.add(i.TDRC(encoding=3, text=\"2011\")); f.save()' $F";

const Tagged kTagged[] = {
    {"wave_id3_mutagen", "a.wav", "cp $W $F && $P", "T\xC3\xAFtle", "One; Two", "", 2011},
    {"aiff_id3_mutagen", "a.aiff", "sox $W $F && $P", "T\xC3\xAFtle", "One; Two", "", 2011},
    {"aiff_id3_ffmpeg", "a.aiff", "ffmpeg -v error -i $W -metadata title=Tone -metadata artist=Someone -write_id3v2 1 $F",
     "Tone", "Someone", "", 0},
    {"wave_bext_ffmpeg", "a.wav",
     "ffmpeg -v error -i $W -write_bext 1 -metadata description=Described -metadata origination_date=2019-04-01 $F", "", "",
     "Described", 2019},
};

// The tool's command with $P standing for mutagen's Python and its script.
std::string withMutagen(const std::string& command) { return substitute(command, {{"$P", mutagenPython() + kMutagenId3}}); }

class ChunkTagsInterop : public ::testing::TestWithParam<Tagged> {};

TEST_P(ChunkTagsInterop, ReadAsTheToolsWroteThem)
{
    if (!haveTool("ffmpeg") || !haveTool("sox") || mutagenPython().empty()) GTEST_SKIP() << "ffmpeg, sox and mutagen are needed";
    const Tagged& t = GetParam();
    TempDir dir;
    const std::string wave = dir.file("source.wav");
    const std::string path = dir.file(t.file);
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(wave) + " synth 0.5 sine 440"), 0);
    ASSERT_EQ(run(withFiles(withMutagen(t.make), wave, path)), 0);

    const CliResult r = orviaudio({"info", "--json", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const json described = parseJson(r.out);
    ASSERT_TRUE(described.is_array() && described.size() == 1) << r.out;
    const json& tags = described[0]["tags"];
    EXPECT_EQ(tags["title"], t.title);
    EXPECT_EQ(tags["artist"], t.artist);
    EXPECT_EQ(tags["comment"], t.comment);
    EXPECT_EQ(tags["year"], t.year);
}

INSTANTIATE_TEST_SUITE_P(Tools, ChunkTagsInterop, ::testing::ValuesIn(kTagged),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvi::test
