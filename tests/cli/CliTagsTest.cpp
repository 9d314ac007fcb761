// orviaudio tags: shows the tags, applies --set, --unset and the picture options, saves them
// through the tag editor and shows what the file then holds; refusals and usage errors.
#include <gtest/gtest.h>

#include "cli/CliTesting.h"

namespace orvi::test {
namespace {

using nlohmann::json;

// Gives each test its own half-second stereo WAVE, 4000 frames at 8000 Hz. The sample bytes are
// kept in audio_, so that a test can show that saving tags left them alone.
class CliTags : public ::testing::Test {
protected:
    void SetUp() override
    {
        audio_ = pattern16(4000, 2);
        wave_ = dir_.file("song.wav");
        writeFile(wave_, pcmWave(8000, 2, 16, audio_));
    }

    // Expects a successful run that describes exactly one file. On an empty list it returns a null
    // value, so the test reports the failure without indexing element 0.
    json tagsOf(const CliResult& r)
    {
        EXPECT_EQ(r.status, 0) << r.err;
        const json shown = parseJson(r.out);
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? json() : shown[0]["tags"];
    }

    TempDir dir_;
    std::string wave_;
    std::vector<std::uint8_t> audio_;
};

}  // namespace

TEST_F(CliTags, SetUnsetAndPictureAreSavedAndShown)
{
    // Covers the kinds of name that --set takes: texts, numbers, and a name that is no fixed
    // field, Keywords, which has to end up as a named tag.
    json t = tagsOf(orviaudio({"tags", wave_, "--set", "title=Song", "--set", "artist=Someone", "--set",
                               "year=2001", "--set", "Keywords=k1", "--set", "trackNumber=3", "--picture",
                               fixture("tags/cover.png"), "--json"}));
    EXPECT_EQ(t["title"], "Song");
    EXPECT_EQ(t["artist"], "Someone");
    EXPECT_EQ(t["year"], 2001);
    EXPECT_EQ(t["trackNumber"], 3);
    // Fatal, because the next line reads the first named tag.
    ASSERT_EQ(t["namedTags"].size(), 1u);
    EXPECT_EQ(t["namedTags"][0]["name"], "Keywords");
    EXPECT_EQ(t["picture"]["width"], 16);
    EXPECT_EQ(readWave(wave_)->data, audio_) << "the audio is not touched";

    // Without changes it only shows, as text.
    const CliResult shown = orviaudio({"tags", wave_});
    EXPECT_EQ(shown.status, 0);
    // The spaces belong to the check: the text output pads the name to a column.
    EXPECT_NE(shown.out.find("title     Song"), std::string::npos) << shown.out;

    // Works on what the first call saved. A named tag and a text are removed with --unset and the
    // year is cleared by setting 0; the title and track number are not mentioned and must survive.
    t = tagsOf(orviaudio({"tags", wave_, "--unset", "Keywords", "--unset", "artist", "--set", "year=0",
                          "--no-picture", "--json"}));
    EXPECT_EQ(t["title"], "Song");
    EXPECT_EQ(t["artist"], "");
    EXPECT_EQ(t["year"], 0);
    EXPECT_EQ(t["trackNumber"], 3);
    EXPECT_TRUE(t["namedTags"].empty());
    EXPECT_TRUE(t["picture"].is_null());
}

TEST_F(CliTags, RefusalsAndUsageErrors)
{
    const std::string aiff = dir_.file("a.aiff");
    writeFile(aiff, readFile(fixture("aiff/pcm8_mono.aiff")));
    // One file is refused and the other accepted in the same call: the status is 1, yet the
    // message counts a single failure.
    const CliResult refused = orviaudio({"tags", aiff, wave_, "--set", "title=T"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("File format error."), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("1 failed"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(aiff), readFile(fixture("aiff/pcm8_mono.aiff")));

    // In order: no file, a --set without "=", a year that is no number, two picture options that
    // exclude each other, and "-" in place of a file.
    const std::vector<std::vector<std::string>> usage = {
        {"tags"},
        {"tags", wave_, "--set", "title"},
        {"tags", wave_, "--set", "year=soon"},
        {"tags", wave_, "--picture", fixture("tags/cover.png"), "--no-picture"},
        {"tags", "-", "--set", "title=T"},
    };
    // Read only now, since the call above may already have changed this file. The comparison at
    // the end then covers all the calls that follow.
    const auto before = readFile(wave_);
    for (const auto& args : usage) {
        const CliResult r = orviaudio(args);
        EXPECT_EQ(r.status, 2) << args.size() << r.err;
    }
    const CliResult badPicture = orviaudio({"tags", wave_, "--picture", aiff});
    // The command line is well formed and only the picture file is unusable, so the status is 1
    // and not the 2 of a usage error.
    EXPECT_EQ(badPicture.status, 1);
    EXPECT_EQ(readFile(wave_), before);
}

}  // namespace orvi::test
