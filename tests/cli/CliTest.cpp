// orviaudio as a program: usage and help, the selftest, info in text and JSON, decode and
// convert with cuts, several inputs, outputs that are not regular files, refusals, the error
// lines of files that cannot be read, and an interrupted convert. Files are built here byte by
// byte.
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/CliTesting.h"

namespace orvi::test {
namespace {

using nlohmann::json;

// At this rate the cuts used below fall on whole frames: 500 ms is frame 11025, 200 ms are 4410
// frames.
constexpr std::uint32_t kRate = 22050;
// More than two channels, so that decoding has to write the extensible layout.
constexpr std::uint16_t kChannels = 4;
// 44100 frames, exactly two seconds.
constexpr std::size_t kFrames = 2 * kRate;
// Four 16-bit samples make 8 bytes, so the whole pattern takes 352800 bytes.
constexpr std::size_t kFrameBytes = kChannels * 2;

// Reads a little-endian 32-bit number; the caller makes sure that four bytes are there. The top
// byte is widened before the shift because a uint8_t is promoted to int, and 0x80 or more shifted
// by 24 does not fit an int.
std::uint32_t le32At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// Where the payload of a WAVE's data chunk begins; 0 when there is none.
std::size_t dataPayloadAt(const std::vector<std::uint8_t>& wave)
{
    // Starts after "RIFF", the size and "WAVE", then steps over each chunk's 8-byte header, its
    // payload and the pad byte that follows an odd size. With a 16-byte fmt chunk the data chunk
    // is found at 36 and its payload at 44.
    for (std::size_t at = 12; at + 8 <= wave.size(); at += 8 + le32At(wave, at + 4) + (le32At(wave, at + 4) & 1))
        if (std::equal(wave.begin() + at, wave.begin() + at + 4, "data")) return at + 8;
    // Zero cannot be mistaken for a position, as the search begins at 12.
    return 0;
}

// The payload of a WAVE stream whose data chunk runs to the end.
std::vector<std::uint8_t> streamedPayload(const std::vector<std::uint8_t>& wave)
{
    // The size field is ignored, because a stream has 0xFFFFFFFF there. Whatever follows the data
    // header counts as samples, so this suits files whose last chunk is the data chunk.
    const std::size_t at = dataPayloadAt(wave);
    return at ? std::vector<std::uint8_t>(wave.begin() + static_cast<std::ptrdiff_t>(at), wave.end()) : std::vector<std::uint8_t>{};
}

// Gives each test a folder of its own holding pattern.wav, and keeps the samples in memory to
// compare with. Tests that list the folder count on pattern.wav being the one file SetUp leaves
// there.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        samples_ = pattern16(kFrames, kChannels);
        wave_ = dir_.file("pattern.wav");
        writeFile(wave_, pcmWave(kRate, kChannels, 16, samples_));
    }

    // The bytes of a stretch of the pattern, cut off at its end, so a caller can pass kFrames as
    // the count to mean "to the end": from 33075 that gives 11025 frames.
    std::vector<std::uint8_t> frames(std::size_t first, std::size_t count) const
    {
        // first is limited before count, otherwise kFrames - first could wrap around to a huge
        // number.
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
    // rfind with position 0 matches at the start of the text only, so this tests a prefix.
    EXPECT_EQ(version.out.rfind("orviaudio ", 0), 0u) << version.out;
    auto help = orviaudio({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"info", "decode", "convert", "register", "unregister", "selftest"}) {
        // The newline, the two spaces and the space after the name tie the match to the command's
        // own line in the list; the bare word could also occur in a description.
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        const std::string usage = std::string("usage: orviaudio ") + command;
        auto byHelp = orviaudio({"help", command});
        auto byOption = orviaudio({command, "--help"});
        EXPECT_EQ(byHelp.status, 0) << command;
        EXPECT_EQ(byHelp.out.rfind(usage, 0), 0u) << byHelp.out;
        EXPECT_EQ(byOption.out, byHelp.out) << command;
        EXPECT_EQ(byOption.status, 0) << command;
    }
}

TEST(CliUsage, WrongUsageExitsTwoWithTheUsage)
{
    // No a.wav is made for these, and a missing input would give status 1, so status 2 shows that
    // the arguments are checked before files are opened. Some cases are wrong only in combination:
    // x/a.wav and y/a.wav would both become dir/a.wav, and "-" has no name to derive one from.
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
        {"decode", "a.wav", "-o", "out.wav", "--duration=inf"},
        {"decode", "a.wav", "-o", "out.wav", "--raw=yes"},
        {"decode", "a.wav", "-o", "out.mp3"},
        {"decode", "a.wav", "-o", "out.wav", "-d", "dir"},
        {"decode", "x/a.wav", "y/a.wav", "-d", "dir"},
        {"decode", "a.wav", "-", "-d", "dir"},
        {"info", "a.wav", "--jobs", "many"},
        {"convert", "a.wav", "-o", "out.xyz"},
        {"convert", "a.wav", "-o", "out.flac", "--to", "mp3"},
        {"convert", "a.wav", "-o", "out.au"},
        {"convert", "a.wav", "-o", "out.wav", "--to", "opus"},
        {"convert", "a.wav", "-d", "dir"},
        {"convert", "a.wav", "-o", "out.mp3", "--bitrate", "0"},
        {"convert", "a.wav", "-o", "out.mp3", "--level", "5"},
        {"convert", "a.wav", "-o", "out.flac", "--level=9"},
        {"convert", "a.wav", "-o", "out.mp3", "--copy", "--start", "10"},
        {"convert", "a.wav", "-o", "out.mp3", "--param", "novalue"},
        {"register", "extra"},
        {"help", "transmogrify"},
        {"selftest", "extra"},
    };
    for (const auto& args : cases) {
        auto r = orviaudio(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        // The reason comes first and the usage after it, both on standard error; standard output
        // stays empty so that a pipe gets no stray text.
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
    // 44100 samples at 44100 Hz make the 1000 ms.
    EXPECT_NE(r.out.find("RIFF/WAVE, PCM (0x0001) 44100 Hz 2 ch 16 bit, 44100 samples, 1000.000 ms"), std::string::npos)
        << r.out;
}

// The selftest works in a folder of its own in the temporary folder that TMPDIR names, and
// removes it with what it wrote.
TEST(CliSelfTest, LeavesNothingInTheTemporaryFolder)
{
    TempDir temporaries;
    std::string shown;
    // The assignment before the command sets TMPDIR for that one process and leaves the test's own
    // environment alone.
    ASSERT_EQ(run("TMPDIR=" + shellQuoted(temporaries.path()) + " " + orviaudioCommand({"selftest"}), &shown), 0) << shown;
    // The printed path proves that the folder was really used; without this the empty folder below
    // would show nothing.
    EXPECT_NE(shown.find(temporaries.path()), std::string::npos) << shown;
    EXPECT_EQ(filesIn(temporaries.path()), std::vector<std::string>{});
}

// Files in the folder a user runs the program from are never taken for its libraries (an empty
// run path entry would make the loader search there first).
TEST_F(CliTest, LibrariesInTheCurrentFolderAreNotLoaded)
{
    // Names of libraries that a C++ program commonly loads, with contents that are no ELF file: if
    // the loader took one of them, the program would not start.
    for (const char* name : {"libc.so.6", "libm.so.6", "libgcc_s.so.1", "libstdc++.so.6"})
        writeFile(dir_.file(name), {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    // The command runs inside the folder with the decoys, so the input can be given by its bare
    // name.
    const std::string command = "cd " + shellQuoted(dir_.path()) + " && " + orviaudioCommand({"info", "pattern.wav"}) +
                                " >/dev/null 2>&1";
    // std::system returns the wait status, which is 0 only for a normal exit with status 0.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(CliTest, InfoJsonDescribesTheStreamAndItsDecodedLayout)
{
    // The option stands after the file here and before it in other tests; both orders are
    // accepted.
    auto r = orviaudio({"info", wave_, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json list = parseJson(r.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    const json& info = list[0];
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
    // The 44 bytes are the RIFF header (12), the fmt chunk (8 + 16) and the data chunk's header
    // (8), which makes 352844 in total.
    EXPECT_EQ(info["fileSize"], 44 + kFrames * kFrameBytes);
    // 22050 * 8 * 8 = 1411200 bits per second, counted from the samples without the header.
    EXPECT_EQ(info["bitRate"], kRate * kFrameBytes * 8);
    // The mask is front left (0x1), front right (0x2), back left (0x10) and back right (0x20),
    // together 0x33. The source header is a plain PCM one, so the mask belongs to the decoded
    // layout.
    EXPECT_EQ(info["decodedFormat"], json({{"sampleRate", kRate}, {"channels", kChannels}, {"bitsPerSample", 16},
                                           {"channelMask", 0x33}}));
    const json& tags = info["tags"];
    // A file without tags still lists its fields, as empty strings, zeros, empty lists and a null
    // picture, so a reader of the JSON need not test for missing keys.
    for (const char* field : {"title", "artist", "album", "comment", "composer", "copyright", "url", "encodedBy", "genre",
                              "originalArtist"})
        EXPECT_EQ(tags[field], "") << field;
    EXPECT_EQ(tags["year"], 0);
    EXPECT_EQ(tags["trackNumber"], 0);
    EXPECT_EQ(tags["namedTags"], json::array());
    EXPECT_EQ(tags["values"], json::object());
    EXPECT_EQ(tags["markers"], json::array());
    EXPECT_TRUE(tags["picture"].is_null());
}

TEST_F(CliTest, InfoJsonOfSeveralFilesListsEveryFileInOrderWithTheFailedOnesErrors)
{
    // A tab, quotes and a non-ASCII letter in the name have to survive the JSON escaping
    // unchanged.
    const std::string odd = dir_.file("tab\tand \"quote\" \xC3\xBC.wav");
    writeFile(odd, pcmWave(8000, 1, 16, pattern16(80, 1)));
    const std::string junk = dir_.file("junk.xyz");
    writeFile(junk, std::vector<std::uint8_t>(64, 0x5A));

    // With three jobs the files may finish in any order; the list and the messages still have to
    // match those of a single job.
    for (const char* jobs : {"1", "3"}) {
        auto r = orviaudio({"info", "--json", "--jobs", jobs, wave_, junk, odd});
        EXPECT_EQ(r.status, 1);
        // The failed file is reported twice, here on standard error and as an entry in the list,
        // so a script that reads only the JSON sees it too.
        EXPECT_EQ(r.err, "orviaudio: " + junk + ": File format error. (0x80040304): unknown format\n"
                         "orviaudio: 3 files: 2 described, 1 failed\n");
        const json list = parseJson(r.out);
        ASSERT_TRUE(list.is_array());
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0]["file"], wave_);
        // The code is an unsigned number in the JSON, 2147746564, not a negative one and not a
        // hexadecimal string.
        EXPECT_EQ(list[1], json({{"file", junk},
                                 {"error", {{"message", "File format error."}, {"code", 0x80040304u}, {"reason", "unknown format"}}}}));
        EXPECT_EQ(list[2]["file"], odd);
        EXPECT_EQ(list[2]["totalSamples"], 80);
        EXPECT_EQ(list[2]["decodedFormat"]["channels"], 1);
    }
}

TEST_F(CliTest, InfoTextIsACompactBlockPerFileInInputOrder)
{
    const std::string mono = dir_.file("mono.wav");
    // 600000 frames at 8000 Hz are 75 s, shown as 0:01:15.000. The 1200044 bytes of the file are
    // shown as 1.2 MB, so the units are decimal.
    writeFile(mono, pcmWave(8000, 1, 16, pattern16(8000 * 75, 1)));
    auto r = orviaudio({"info", "-j", "2", mono, wave_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, mono + "\n"
                     "  RIFF/WAVE, PCM, 8000 Hz, 1 channel, 16 bit\n"
                     "  0:01:15.000, 128 kbit/s, 1.2 MB\n"
                     "\n" +
                         wave_ + "\n"
                                 "  RIFF/WAVE, PCM, 22050 Hz, 4 channels, 16 bit\n"
                                 "  0:00:02.000, 1411 kbit/s, 352.8 kB\n");
    // The summary goes to standard error, which keeps standard output to the blocks themselves.
    EXPECT_EQ(r.err, "orviaudio: 2 files: 2 described, 0 failed\n");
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
    // The extension decides which message comes: bytes that are no audio give "unknown format"
    // under .xyz, but are reported as a damaged FLAC file under .flac.
    const std::string damaged = dir_.file("damaged.flac");
    writeFile(damaged, std::vector<std::uint8_t>(1000, 0x11));
    const std::string folder = dir_.file("folder.wav");
    // A folder exists, so it counts as a format error carrying the system's reason, while the
    // missing file is an access error with another code.
    std::filesystem::create_directory(folder);
    const Case cases[] = {
        {junk, "File format error. (0x80040304): unknown format"},
        {empty, "File format error. (0x80040304): the file is empty"},
        {damaged, "File format error. (0x80040304): damaged, or not a FLAC file"},
        {folder, "File format error. (0x80040304): Is a directory"},
        {dir_.file("missing.mp3"), "File access error. (0x80040303): No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::string expected = "orviaudio: " + c.file + ": " + c.line + "\n";
        auto info = orviaudio({"info", c.file});
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.err, expected);
        auto decode = orviaudio({"decode", c.file, "-o", output});
        EXPECT_EQ(decode.status, 1);
        EXPECT_EQ(decode.err, expected);
        // The output was never there, so this shows that a failed decode does not leave an empty
        // or partial file behind.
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
    // Checked with ASSERT because the result is dereferenced next.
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
    // Milliseconds become frames at 22050 Hz: 500 is 11025, 200 is 4410, 1500 is 33075 and 1900 is
    // 41895. The last of these leaves 2205 frames, fewer than the 500 ms asked for. A huge
    // duration means "to the end", and a duration of 0 gives a valid file without samples.
    const Case cases[] = {
        {{"--start", "500", "--duration", "200"}, 11025, 4410},
        {{"--duration", "1000"}, 0, 22050},
        {{"--start", "1500"}, 33075, kFrames},
        {{"--start", "1900", "--duration", "500"}, 41895, kFrames},  // to the end only
        {{"--start=500", "--duration=200"}, 11025, 4410},
        {{"--duration", "1e30"}, 0, kFrames},
        {{"--duration", "0"}, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string output = dir_.file("cut.wav");
        // The cases share one output name, so from the second on the file exists and --force is
        // needed.
        std::vector<std::string> args = {"decode", wave_, "-o", output, "--force"};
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

TEST_F(CliTest, StartAtOrPastTheEndFailsWithoutWritingAnything)
{
    const std::string output = dir_.file("late.wav");
    // 2000 ms is frame 44100, one past the last frame 44099, so it is refused already, unlike a
    // duration of 0, which is accepted. 1e300 is far beyond what a frame number can hold and has
    // to give the same message.
    for (const char* start : {"2000", "2500", "1e300"}) {
        auto r = orviaudio({"decode", wave_, "-o", output, "--start", start});
        EXPECT_EQ(r.status, 1) << start;
        EXPECT_NE(r.err.find(wave_ + ": --start "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("past the end (0:00:02.000)"), std::string::npos) << r.err;
    }
    // Neither the output nor a temporary file may remain.
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"pattern.wav"});
}

TEST_F(CliTest, FailedDecodeLeavesAnExistingOutputAsItWas)
{
    const std::string output = dir_.file("keep.wav");
    const std::vector<std::uint8_t> before = {'k', 'e', 'e', 'p'};
    writeFile(output, before);
    const std::string junk = dir_.file("junk.wav");
    writeFile(junk, std::vector<std::uint8_t>(100, 1));
    // --force rules out a refusal because the output exists, so the failure comes from the input;
    // the old contents may be replaced only once a decode has succeeded.
    EXPECT_EQ(orviaudio({"decode", junk, "-o", output, "--force"}).status, 1);
    EXPECT_EQ(readFile(output), before);
    EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"junk.wav", "keep.wav", "pattern.wav"}));
}

TEST_F(CliTest, OutputsThatExistOrAreTheInputAreRefused)
{
    const std::string output = dir_.file("out.wav");
    // Contents that no decode would give, so an overwrite cannot go unnoticed. The mode set next
    // is one that a new file would hardly get by default.
    writeFile(output, {'o', 'l', 'd'});
    ::chmod(output.c_str(), 0640);
    auto refused = orviaudio({"decode", wave_, "-o", output});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "orviaudio: " + output + ": exists; --force overwrites it\n");
    EXPECT_EQ(readFile(output), (std::vector<std::uint8_t>{'o', 'l', 'd'}));

    ASSERT_EQ(orviaudio({"decode", wave_, "-o", output, "--force"}).status, 0);
    EXPECT_EQ(readWave(output)->data, samples_);
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a file overwritten keeps its mode";

    // The same file under another name, even with --force.
    const std::string link = dir_.file("link.wav");
    // A hard link has another path but the same inode, so comparing names would not reveal that
    // output and input are one file.
    std::filesystem::create_hard_link(wave_, link);
    const auto before = readFile(wave_);
    // Three ways to reach the input: its own path, the path spelled with "/./", and the link.
    for (const std::string& name : {wave_, dir_.path() + "/./pattern.wav", link}) {
        auto r = orviaudio({"convert", wave_, "-o", name, "--force"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "orviaudio: " + name + ": is the input file; give another output\n");
    }
    // The status and message alone would not show whether the input had been truncated before the
    // refusal.
    EXPECT_EQ(readFile(wave_), before);
}

TEST_F(CliTest, OutputsThatAreNotRegularFilesAreWrittenStraightThrough)
{
    // Standard output: WAVE by default, headerless PCM with --raw.
    const std::string wave = dir_.file("stdout.wav"), raw = dir_.file("stdout.raw");
    ASSERT_EQ(run(orviaudioCommand({"decode", wave_, "-o", "-"}) + " > " + shellQuoted(wave)), 0);
    EXPECT_EQ(readWave(wave)->data, samples_);
    ASSERT_EQ(run(orviaudioCommand({"decode", wave_, "--raw", "-o", "-", "--start", "1000"}) + " > " + shellQuoted(raw)), 0);
    // 1000 ms is frame 22050, which equals kRate, and the count is cut off at the end. The whole
    // file is compared, so a header of even one byte would fail.
    EXPECT_EQ(readFile(raw), frames(kRate, kFrames));

    // A named pipe stays a pipe and its reader gets the file.
    const std::string fifo = dir_.file("pipe"), got = dir_.file("from-pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader starts in the background first, because opening a named pipe for writing blocks
    // until someone opens it for reading. The final wait lets cat finish, so that the copy is
    // complete before it is read. --to is needed as the pipe's name has no extension.
    ASSERT_EQ(run("cat " + shellQuoted(fifo) + " > " + shellQuoted(got) + " & " +
                  orviaudioCommand({"convert", wave_, "-o", fifo, "--to", "wav"}) + " && wait"),
              0);
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    // An output that is written to a temporary file and renamed into place would have replaced the
    // pipe with a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(streamedPayload(readFile(got)), samples_);

    // A device stays a device.
    ASSERT_EQ(orviaudio({"decode", wave_, "-o", "/dev/null"}).status, 0);
    // The same check for a device.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"from-pipe.wav", "pattern.wav", "pipe", "stdout.raw", "stdout.wav"}));
}

TEST_F(CliTest, APipeGetsTheOutputWhileItIsMade)
{
    // A minute of stereo: far more than a pipe holds.
    const std::string source = dir_.file("minute.wav"), temporaries = dir_.file("tmp");
    // 10584000 bytes, while a Linux pipe holds 64 KiB by default.
    const auto minute = pattern16(44100 * 60, 2);
    writeFile(source, pcmWave(44100, 2, 16, minute));
    std::filesystem::create_directory(temporaries);
    // TMPDIR points to an empty folder of the test's own, so whatever appears there comes from
    // this command.
    FILE* pipe = ::popen(("TMPDIR=" + shellQuoted(temporaries) + " " + orviaudioCommand({"decode", source, "-o", "-"})).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::uint8_t> got(4096);
    // Waits until 4096 bytes have come. Nothing more is read until the checks below are done, so
    // the program soon blocks on the full pipe and cannot finish in the meantime.
    ASSERT_EQ(std::fread(got.data(), 1, got.size(), pipe), got.size());
    // The first bytes came while the file being written holds little more than the pipe does.
    std::uintmax_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temporaries)) {
        written += entry.file_size();
        // The temporary file is the user's own: what passes through is not for others to read.
        using std::filesystem::perms;
        EXPECT_EQ(entry.status().permissions() & (perms::group_all | perms::others_all), perms::none) << entry.path();
    }
    // A quarter is 2646000 bytes, a generous limit: a program that first made the whole file would
    // have more than 10 million there.
    EXPECT_LT(written, minute.size() / 4);
    std::uint8_t chunk[65536];
    // Draining the pipe lets the program run to its end; closing the pipe early would make its
    // writes fail and spoil the status checked next.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) got.insert(got.end(), chunk, chunk + n);
    EXPECT_EQ(::pclose(pipe), 0);

    // A stream's sizes are unknown: RIFF and data say 0xFFFFFFFF, readers read to the end.
    EXPECT_EQ(le32At(got, 4), 0xFFFFFFFFu);
    const std::size_t payload = dataPayloadAt(got);
    // Has to hold before the next line, which reads the size field in the four bytes ahead of the
    // payload.
    ASSERT_GT(payload, 0u);
    EXPECT_EQ(le32At(got, payload - 4), 0xFFFFFFFFu);
    EXPECT_TRUE(streamedPayload(got) == minute);
    EXPECT_TRUE(filesIn(temporaries).empty());

    // Standard output redirected to a file gets the finished file, its sizes known.
    const std::string redirected = dir_.file("redirected.wav");
    ASSERT_EQ(run(orviaudioCommand({"decode", wave_, "-o", "-"}) + " > " + shellQuoted(redirected)), 0);
    const auto file = readFile(redirected);
    // The RIFF size leaves out the 8 bytes of its own name and size field.
    EXPECT_EQ(le32At(file, 4), file.size() - 8);

    // MP3 on a pipe, as encoders write it there: the file's frames without the VBR header
    // frame that only closing the file fills in.
    const std::string mp3 = dir_.file("pattern.mp3");
    ASSERT_EQ(orviaudio({"convert", wave_, "-o", mp3}).status, 0);
    const auto stream = orviaudio({"convert", wave_, "--to", "mp3", "-o", "-"});
    ASSERT_EQ(stream.status, 0) << stream.err;
    const auto whole = readFile(mp3);
    const std::vector<std::uint8_t> streamed(stream.out.begin(), stream.out.end());
    // Also protects the unsigned subtraction below from wrapping around.
    ASSERT_GT(whole.size(), streamed.size());
    const std::size_t headerFrame = whole.size() - streamed.size();
    EXPECT_LT(headerFrame, 2000u);
    // The stream equals the end of the file, so the two differ by the leading header frame and
    // nothing else.
    EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), whole.begin() + static_cast<std::ptrdiff_t>(headerFrame)));
    const std::string first(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(headerFrame));
    // "Info" marks the header of a constant bit rate and "Xing" that of a variable one; either
    // shows that the extra bytes are the header frame and not lost audio.
    EXPECT_TRUE(first.find("Info") != std::string::npos || first.find("Xing") != std::string::npos);
}

TEST_F(CliTest, StandardInputIsRead)
{
    // The second argument names the file that becomes the program's standard input.
    auto info = orviaudio({"info", "--json", "-"}, wave_);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(parseJson(info.out)[0]["file"], "-");
    EXPECT_EQ(parseJson(info.out)[0]["totalSamples"], kFrames);
    const std::string output = dir_.file("from-stdin.wav");
    ASSERT_EQ(orviaudio({"decode", "-", "-o", output}, wave_).status, 0);
    EXPECT_EQ(readWave(output)->data, samples_);
}

TEST_F(CliTest, ConvertPicksTheTypeByExtensionAndResamples)
{
    struct Case {
        std::vector<std::string> args;
        const char* output;
        int fileType, sampleRate, channels;
    };
    // Where the arguments leave rate or channels open, the output type decides: AC-3 knows 32,
    // 44.1 and 48 kHz, so 22050 Hz becomes 32000, and .awb is 16000 Hz mono. MP2 and MP3 share
    // file type 3, and both get two channels explicitly because MPEG audio of this kind has no
    // four-channel form.
    const Case cases[] = {
        {{}, "out.flac", 8, kRate, kChannels},
        {{"--to", "aiff"}, "out.aiff", 2, kRate, kChannels},
        {{"--to", "ogg", "--quality", "3"}, "out.ogg", 4, kRate, kChannels},
        {{"--rate", "8000", "--channels=1"}, "out.wav", 1, 8000, 1},
        {{"--bitrate", "96", "-c", "2"}, "out.mp3", 3, kRate, 2},
        {{"-c", "2", "--rate", "44100"}, "out.mp2", 3, 44100, 2},
        {{"-c", "2", "--rate", "22050"}, "half.mp2", 3, 22050, 2},  // MPEG-2 rates: a lower default bit rate
        {{"-c", "2"}, "out.ac3", 5, 32000, 2},
        {{}, "out.awb", 7, 16000, 1},
        {{}, "out.orvif", 9, kRate, kChannels},
    };
    for (const auto& c : cases) {
        const std::string output = dir_.file(c.output);
        std::vector<std::string> args = {"convert", wave_, "-o", output};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = orviaudio(args);
        ASSERT_EQ(r.status, 0) << c.output << r.err;
        auto info = orviaudio({"info", "--json", output});
        ASSERT_EQ(info.status, 0) << info.err;
        const json described = parseJson(info.out)[0];
        EXPECT_EQ(described["fileType"], c.fileType) << c.output;
        EXPECT_EQ(described["sampleRate"], c.sampleRate) << c.output;
        EXPECT_EQ(described["channels"], c.channels) << c.output;
        std::filesystem::remove(output);
    }
}

TEST_F(CliTest, ConvertOfSeveralFilesGivesEachItsOutputAndSummarises)
{
    const std::string other = dir_.file("other.wav"), junk = dir_.file("junk.wav");
    const auto otherSamples = pattern16(3000, 1);
    writeFile(other, pcmWave(8000, 1, 16, otherSamples));
    writeFile(junk, std::vector<std::uint8_t>(100, 1));
    // Two levels are missing here, so the parent folder has to be made as well.
    const std::string out = dir_.file("made/flac");  // made when missing

    auto r = orviaudio({"convert", wave_, junk, other, "-d", out, "--to", "flac", "--jobs", "3"});
    // One failed file makes the status 1, but the files after it are still converted, as the
    // summary and the folder's contents show.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orviaudio: " + junk + ": File format error. (0x80040304): damaged, or not a WAVE file\n"
                     "orviaudio: 3 files: 2 converted, 1 failed\n");
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"other.flac", "pattern.flac"}));
    // FLAC is lossless: decoding gives the samples back.
    const std::string back = dir_.file("back.wav");
    ASSERT_EQ(orviaudio({"decode", out + "/pattern.flac", "-o", back}).status, 0);
    EXPECT_EQ(readWave(back)->data, samples_);
    // back.wav exists from the decode above, so this one needs -f, the short form of --force.
    ASSERT_EQ(orviaudio({"decode", out + "/other.flac", "-o", back, "-f"}).status, 0);
    EXPECT_EQ(readWave(back)->data, otherSamples);
}

TEST_F(CliTest, AnOutputFolderThatCannotBeMadeIsReported)
{
    const std::string blocked = dir_.file("blocked");
    // A regular file stands where a parent folder is needed, which makes the system refuse with
    // "Not a directory", even for a user whose permissions would allow the rest.
    writeFile(blocked, {1});
    auto r = orviaudio({"convert", wave_, "-d", blocked + "/flac", "--to", "flac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orviaudio: " + blocked + "/flac: cannot make the folder: Not a directory\n");
}

TEST_F(CliTest, CopyMovesAStreamThatCannotBeEncodedHere)
{
    const std::string qcp = fixture("qcelp/variable.qcp"), copy = dir_.file("copy.qcp");
    // Encoding to this type is refused as wrong usage, so the success below is due to --copy
    // alone.
    EXPECT_EQ(orviaudio({"convert", wave_, "-o", copy}).status, 2);
    auto r = orviaudio({"convert", qcp, "--copy", "-o", copy});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string original = dir_.file("original.wav"), copied = dir_.file("copied.wav");
    ASSERT_EQ(orviaudio({"decode", qcp, "-o", original}).status, 0);
    ASSERT_EQ(orviaudio({"decode", copy, "-o", copied}).status, 0);
    // The decoded samples are compared rather than the two files, as the container may be written
    // differently around the same stream.
    EXPECT_EQ(readWave(copied)->data, readWave(original)->data);
    // Two empty decodes would be equal too.
    EXPECT_FALSE(readWave(copied)->data.empty());
}

TEST_F(CliTest, CopyRefusesAContainerThatCannotHoldTheStream)
{
    const std::string output = dir_.file("copy.mp3");
    auto r = orviaudio({"convert", wave_, "--copy", "-o", output});
    // Status 1 and not 2: the arguments are well formed, and whether the container fits is known
    // only from the stream in the input.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(output + ": --copy: mp3 files cannot hold this stream"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(CliTest, ProgressIsDrawnWhenForcedAndNeverWhenQuiet)
{
    const std::string output = dir_.file("out.wav");
    // Standard error is captured here and is no terminal, so the bar has to be asked for.
    auto forced = orviaudio({"decode", wave_, "-o", output, "--progress"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find("] 100%  0:00:02.000 / 0:00:02.000  "), std::string::npos) << forced.err;
    auto quiet = orviaudio({"decode", wave_, "-o", output, "--quiet", "--force"});
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(CliTest, InterruptedConvertLeavesNoPartialOutput)
{
    // Two minutes of stereo take LAME a while, long enough to be interrupted.
    const std::string source = dir_.file("long.wav");
    // 5292000 frames, about 21 MB of samples.
    writeFile(source, pcmWave(44100, 2, 16, pattern16(44100 * 120, 2)));
    const std::string output = dir_.file("long.mp3");
    for (int signal : {SIGINT, SIGTERM}) {
        const std::string pidFile = dir_.file("pid");
        // The redirections keep the background program from holding on to the output of the shell
        // that started it, which could make run wait for it. $! is the process id of the program
        // just started.
        ASSERT_EQ(run(orviaudioCommand({"convert", source, "-o", output}) + " </dev/null >/dev/null 2>&1 & echo $! > " +
                      shellQuoted(pidFile)),
                  0);
        const auto pidText = readFile(pidFile);
        const int pid = std::stoi(std::string(pidText.begin(), pidText.end()));
        // Removed at once so that it does not show up in the folder listings below.
        std::filesystem::remove(pidFile);
        // Wait for the temporary file, then interrupt.
        bool started = false;
        // Waits up to 5 s. The temporary file lies beside the output, under its name with a
        // leading dot and a suffix; once it exists, the signal arrives in the middle of the work.
        for (int i = 0; i < 500 && !started; ++i) {
            for (const auto& name : filesIn(dir_.path())) started = started || name.rfind(".long.mp3.", 0) == 0;
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(started);
        ::kill(pid, signal);
        // Signal 0 sends nothing and only tells whether the process exists. The program is a child
        // of the shell and not of this test, so it cannot be waited for directly; the limit is 30
        // s.
        for (int i = 0; i < 3000 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Checks for both at once: no long.mp3 and no temporary file, after either signal.
        EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"long.wav", "pattern.wav"})) << signal;
    }
}

TEST(CliRegistry, RegisterAndUnregisterWriteTheStore)
{
    TempDir dir;
    const std::string store = dir.file("registry");
    // The option is given with "=" here and as a separate argument below; both forms have to reach
    // the same store.
    auto reg = orviaudio({"register", "--registry=" + store});
    ASSERT_EQ(reg.status, 0) << reg.err;
    EXPECT_EQ(reg.out, "registered OrviAudioFile4 (" + store + ")\n");
    const auto written = readFile(store);
    const std::string text(written.begin(), written.end());
    // The same identifier is looked for after unregistering, so finding it here first gives its
    // absence there a meaning.
    EXPECT_NE(text.find("A3C38F87-1238-4FAE-884E-CBB89A7820A8"), std::string::npos);
    EXPECT_NE(text.find("OrviAudioFile4.AudioFile4TagEditor"), std::string::npos);
    auto unreg = orviaudio({"unregister", "--registry", store});
    ASSERT_EQ(unreg.status, 0) << unreg.err;
    const auto after = readFile(store);
    EXPECT_EQ(std::string(after.begin(), after.end()).find("A3C38F87-1238-4FAE-884E-CBB89A7820A8"), std::string::npos);
}

}  // namespace
}  // namespace orvi::test
