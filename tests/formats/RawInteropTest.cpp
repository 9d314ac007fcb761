// Headerless files made by ffmpeg and sox: the guessed layout gives the length those tools
// give for 8000 Hz mono, and the raw reader hands out every byte.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/RawFile.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CRawFile;
using orvi::test::haveTool;
using orvi::test::run;
using orvi::test::TempDir;

struct Headerless {
    const char* extension;
    const char* make;     // {out} is the file
    const char* measure;  // prints the length in seconds; {in} is the file
};

// The ffmpeg cases name the sample layout twice, for making the file and for measuring it, because
// a headerless file tells ffprobe nothing. For .pcm, 1.3 s at 8000 Hz in 16 bits is 10400 frames
// in 20800 bytes.
const Headerless kFiles[] = {
    {".pcm", "ffmpeg -v error -y -f lavfi -i sine=duration=1.3:sample_rate=8000 -f s16le {out}",
     "ffprobe -v error -f s16le -ar 8000 -ac 1 -show_entries format=duration -of default=nw=1:nk=1 {in}"},
    {".raw", "ffmpeg -v error -y -f lavfi -i sine=duration=0.7:sample_rate=8000 -f s16le {out}",
     "ffprobe -v error -f s16le -ar 8000 -ac 1 -show_entries format=duration -of default=nw=1:nk=1 {in}"},
    {".vox", "sox -R -n -r 8000 -c 1 -t vox {out} synth 1.1 sine 440", "soxi -D {in} 2>/dev/null"},
};

void PrintTo(const Headerless& h, std::ostream* os) { *os << h.extension; }

// Goes on searching behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match everywhere and the loop would not
// end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class HeaderlessMadeByTools : public ::testing::TestWithParam<Headerless> {};

TEST_P(HeaderlessMadeByTools, LengthMatchesTheTools)
{
    if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("sox")) GTEST_SKIP() << "ffmpeg or sox missing";
    const Headerless& h = GetParam();
    TempDir dir;
    std::string path = dir.file(std::string("a") + h.extension);
    ASSERT_EQ(run(replaceAll(h.make, "{out}", "'" + path + "'")), 0);
    std::string seconds;
    ASSERT_EQ(run(replaceAll(h.measure, "{in}", "'" + path + "'"), &seconds), 0);

    CRawFile raw;
    ASSERT_EQ(raw.Open(path, CRawFile::ModeRead), 0);
    auto format = orvi::formats::GuessHeaderlessFormat(orvi::formats::HeaderlessFormatTag(h.extension));
    LONGLONG frames = orvi::formats::HeaderlessSampleCount(format, raw.Size);
    // The tolerance of 0.0005 s is 4 frames at 8000 Hz.
    EXPECT_NEAR(static_cast<double>(frames) / 8000, std::atof(seconds.c_str()), 0.0005) << h.extension;

    // The buffer is 16 bytes larger than the file, so a read that ran past the end would show as a
    // count above Size.
    std::vector<std::uint8_t> all(static_cast<std::size_t>(raw.Size) + 16);
    raw.Seek(0);
    EXPECT_EQ(static_cast<ULONGLONG>(raw.Read(all.data(), static_cast<LONG>(all.size()))), raw.Size);
}

// Test names may hold only letters, digits and underscores, so the dot is skipped: ".pcm" gives
// "pcm".
INSTANTIATE_TEST_SUITE_P(Extensions, HeaderlessMadeByTools, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

}  // namespace
