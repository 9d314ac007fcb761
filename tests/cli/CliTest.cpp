// orviaudio as a program: usage, the selftest, info --json fields, decode with cuts, and the
// error line of a file that cannot be read. Files are built here byte by byte.
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/CliTesting.h"

namespace orvi::test {
namespace {

using nlohmann::json;

constexpr std::uint32_t kRate = 22050;
constexpr std::uint16_t kChannels = 4;
constexpr std::size_t kFrames = 2 * kRate;
constexpr std::size_t kFrameBytes = kChannels * 2;

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        samples_ = pattern16(kFrames, kChannels);
        wave_ = dir_.file("pattern.wav");
        writeFile(wave_, pcmWave(kRate, kChannels, 16, samples_));
    }

    std::vector<std::uint8_t> frames(std::size_t first, std::size_t count) const
    {
        first = std::min(first, kFrames);
        count = std::min(count, kFrames - first);
        return {samples_.begin() + static_cast<std::ptrdiff_t>(first * kFrameBytes),
                samples_.begin() + static_cast<std::ptrdiff_t>((first + count) * kFrameBytes)};
    }

    TempDir dir_;
    std::string wave_;
    std::vector<std::uint8_t> samples_;
};

TEST(CliUsage, VersionAndHelp)
{
    auto version = orviaudio({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("orviaudio ", 0), 0u) << version.out;
    auto help = orviaudio({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("orviaudio decode FILE -o OUT.wav"), std::string::npos);
}

TEST(CliUsage, WrongUsageExitsTwoWithTheUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"transmogrify"},
        {"info"},
        {"info", "--xml", "a.wav"},
        {"decode", "a.wav"},
        {"decode", "-o", "out.wav"},
        {"decode", "a.wav", "-o"},
        {"decode", "a.wav", "b.wav", "-o", "out.wav"},
        {"decode", "a.wav", "-o", "out.wav", "--start", "soon"},
        {"decode", "a.wav", "-o", "out.wav", "--duration", "-5"},
        {"decode", "a.wav", "-o", "out.wav", "--start", "nan"},
        {"selftest", "extra"},
    };
    for (const auto& args : cases) {
        auto r = orviaudio(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.err.rfind("orviaudio: ", 0), 0u) << shown << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST(CliSelfTest, WritesReadsAndDescribesASine)
{
    auto r = orviaudio({"selftest"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("RIFF/WAVE, PCM (0x0001) 44100 Hz 2 ch 16 bit, 44100 samples, 1000.000 ms"), std::string::npos)
        << r.out;
}

TEST_F(CliTest, InfoJsonDescribesTheStreamAndItsDecodedLayout)
{
    auto r = orviaudio({"info", wave_, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json info = parseJson(r.out);
    EXPECT_EQ(info["file"], wave_);
    EXPECT_EQ(info["fileType"], 1);
    EXPECT_EQ(info["formatTag"], 1);
    EXPECT_EQ(info["sampleRate"], kRate);
    EXPECT_EQ(info["channels"], kChannels);
    EXPECT_EQ(info["bitsPerSample"], 16);
    EXPECT_EQ(info["blockAlign"], kFrameBytes);
    EXPECT_EQ(info["avgBytesPerSec"], kRate * kFrameBytes);
    EXPECT_EQ(info["totalSamples"], kFrames);
    EXPECT_DOUBLE_EQ(info["durationMs"].get<double>(), 2000.0);
    EXPECT_EQ(info["seekable"], true);
    EXPECT_EQ(info["decodedFormat"], json({{"sampleRate", kRate}, {"channels", kChannels}, {"bitsPerSample", 16},
                                           {"channelMask", 0x33}}));
    const json& tags = info["tags"];
    for (const char* field : {"title", "artist", "album", "comment", "composer", "copyright", "url", "encodedBy", "genre",
                              "originalArtist"})
        EXPECT_EQ(tags[field], "") << field;
    EXPECT_EQ(tags["year"], 0);
    EXPECT_EQ(tags["trackNumber"], 0);
    EXPECT_EQ(tags["namedTags"], json::array());
    EXPECT_EQ(tags["markers"], json::array());
    EXPECT_TRUE(tags["picture"].is_null());
}

TEST_F(CliTest, InfoJsonOfSeveralFilesIsAnArrayAndAFailureStillReportsTheRest)
{
    const std::string odd = dir_.file("tab\tand \"quote\" \xC3\xBC.wav");
    writeFile(odd, pcmWave(8000, 1, 16, pattern16(80, 1)));
    const std::string junk = dir_.file("junk.xyz");
    writeFile(junk, std::vector<std::uint8_t>(64, 0x5A));

    auto r = orviaudio({"info", "--json", wave_, junk, odd});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orviaudio: " + junk + ": File format error. (0x80040304)\n");
    const json list = parseJson(r.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["file"], wave_);
    EXPECT_EQ(list[1]["file"], odd);
    EXPECT_EQ(list[1]["totalSamples"], 80);
    EXPECT_EQ(list[1]["decodedFormat"]["channels"], 1);
}

TEST_F(CliTest, UnreadableFilesGiveTheErrorLineAndExitOne)
{
    const std::string junk = dir_.file("noise.xyz");
    writeFile(junk, std::vector<std::uint8_t>(1000, 0xA7));
    const std::string empty = dir_.file("empty.wav");
    writeFile(empty, {});
    const std::string output = dir_.file("out.wav");
    struct Case {
        std::string file, line;
    };
    const Case cases[] = {
        {junk, "File format error. (0x80040304)"},
        {empty, "File format error. (0x80040304)"},
        {dir_.file("missing.mp3"), "File access error. (0x80040303)"},
    };
    for (const auto& c : cases) {
        const std::string expected = "orviaudio: " + c.file + ": " + c.line + "\n";
        auto info = orviaudio({"info", c.file});
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.err, expected);
        auto decode = orviaudio({"decode", c.file, "-o", output});
        EXPECT_EQ(decode.status, 1);
        EXPECT_EQ(decode.err, expected);
        EXPECT_FALSE(std::filesystem::exists(output)) << c.file;
    }
}

TEST_F(CliTest, DecodeGivesTheSamplesAndLayoutOfTheFile)
{
    const std::string output = dir_.file("decoded.wav");
    auto r = orviaudio({"decode", wave_, "-o", output});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto decoded = readWave(output);
    ASSERT_TRUE(decoded);
    // Four channels are written in the extensible layout.
    EXPECT_EQ(decoded->layout.formatTag, 0xFFFE);
    EXPECT_EQ(decoded->layout.channels, kChannels);
    EXPECT_EQ(decoded->layout.sampleRate, kRate);
    EXPECT_EQ(decoded->layout.bitsPerSample, 16);
    EXPECT_EQ(decoded->data, samples_);
}

TEST_F(CliTest, DecodeCutsAtStartAndDuration)
{
    struct Case {
        std::vector<std::string> cut;
        std::size_t first, count;
    };
    const Case cases[] = {
        {{"--start", "500", "--duration", "200"}, 11025, 4410},
        {{"--duration", "1000"}, 0, 22050},
        {{"--start", "1500"}, 33075, kFrames},
        {{"--start", "1900", "--duration", "500"}, 41895, kFrames},  // to the end only
        {{"--start", "2500"}, kFrames, 0},                          // past the end: no audio
        {{"--duration", "0"}, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string output = dir_.file("cut.wav");
        std::vector<std::string> args = {"decode", wave_, "-o", output};
        args.insert(args.end(), c.cut.begin(), c.cut.end());
        auto r = orviaudio(args);
        ASSERT_EQ(r.status, 0) << c.cut[1] << r.err;
        auto decoded = readWave(output);
        ASSERT_TRUE(decoded) << c.cut[1];
        EXPECT_EQ(decoded->layout.channels, kChannels) << c.cut[1];
        EXPECT_EQ(decoded->layout.sampleRate, kRate) << c.cut[1];
        EXPECT_EQ(decoded->data, frames(c.first, c.count)) << c.cut[0] << " " << c.cut[1];
    }
}

TEST_F(CliTest, FailedDecodeLeavesAnExistingOutputAsItWas)
{
    const std::string output = dir_.file("keep.wav");
    const std::vector<std::uint8_t> before = {'k', 'e', 'e', 'p'};
    writeFile(output, before);
    const std::string junk = dir_.file("junk.wav");
    writeFile(junk, std::vector<std::uint8_t>(100, 1));
    EXPECT_EQ(orviaudio({"decode", junk, "-o", output}).status, 1);
    EXPECT_EQ(readFile(output), before);
    EXPECT_FALSE(std::filesystem::exists(output + ".part"));
}

TEST_F(CliTest, DecodeNamesTheOutputWhenItCannotBeWritten)
{
    const std::string output = dir_.file("no/such/folder/out.wav");
    auto r = orviaudio({"decode", wave_, "-o", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orviaudio: " + output + ": File access error. (0x80040303)\n");
}

}  // namespace
}  // namespace orvi::test
