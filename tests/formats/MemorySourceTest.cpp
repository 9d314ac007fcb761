// The stream parsers and the raw reader on a byte source in memory: what they find there is
// what they find in the same bytes on disk, and a cut copy is refused or described shorter.
#include <gtest/gtest.h>

#include "formats/AacInfo.h"
#include "formats/Ac3Info.h"
#include "formats/AmrInfo.h"
#include "formats/DtsInfo.h"
#include "formats/FlacFile.h"
#include "formats/FrameIndex.h"
#include "formats/MpegPlusInfo.h"
#include "formats/OggVorbisInfo.h"
#include "formats/OrvifHeader.h"
#include "formats/RawFile.h"
#include "support/TestSupport.h"

namespace orvi::test {
namespace {

const std::string kCorpus = std::string(ORVI_FIXTURES) + "/../../fuzz/corpus/audiofile/";

struct Described {
    int result = -1;
    formats::WaveFormatBlock format{};
    ULONGLONG totalSamples = 0;
};

template <class Info>
Described parseWith(Info& info, int result)
{
    Described out{result, {}, info.TotalSamples};
    std::copy_n(info.Format.begin(), std::min(info.Format.size(), out.format.size()), out.format.begin());
    return out;
}

// One parser, given a path or an open source.
struct Parser {
    const char* seed;
    Described (*fromPath)(const std::string& path);
    Described (*fromSource)(platform::File& source);
};

template <class Info>
Parser parserOf(const char* seed)
{
    return {seed,
            [](const std::string& path) {
                Info info;
                const int result = info.Parse(path);
                return parseWith(info, result);
            },
            [](platform::File& source) {
                Info info;
                const int result = info.Parse(source);
                return parseWith(info, result);
            }};
}

// The Ogg describers open rather than parse.
template <class Info>
Parser openerOf(const char* seed)
{
    return {seed,
            [](const std::string& path) {
                Info info;
                const int result = info.Open(path, nullptr);
                return parseWith(info, result);
            },
            [](platform::File& source) {
                Info info;
                const int result = info.Open(source, nullptr);
                return parseWith(info, result);
            }};
}

TEST(MemorySource, StreamParsersFindInMemoryWhatTheyFindOnDisk)
{
    const Parser parsers[] = {parserOf<formats::CAacInfo>("aac"),       parserOf<formats::CAc3Info>("ac3"),
                              parserOf<formats::CDtsInfo>("dts"),       parserOf<formats::CAmrInfo>("amr"),
                              parserOf<formats::CMpegPlusInfo>("mpc_sv7"), openerOf<formats::COggVorbisInfo>("ogg")};
    for (const Parser& parser : parsers) {
        const std::string path = kCorpus + parser.seed;
        const std::vector<std::uint8_t> bytes = readFile(path);
        ASSERT_FALSE(bytes.empty()) << path;
        const Described onDisk = parser.fromPath(path);
        platform::File memory = platform::File::inMemory(bytes);
        const Described inMemory = parser.fromSource(memory);
        EXPECT_EQ(inMemory.result, onDisk.result) << parser.seed;
        EXPECT_EQ(inMemory.format, onDisk.format) << parser.seed;
        EXPECT_EQ(inMemory.totalSamples, onDisk.totalSamples) << parser.seed;
        EXPECT_TRUE(memory.isOpen()) << parser.seed << ": the caller's source stays open";

        // A parse from a source that was read from before starts at the start all the same.
        memory.seek(7);
        EXPECT_EQ(parser.fromSource(memory).totalSamples, onDisk.totalSamples) << parser.seed;

        platform::File cut = platform::File::inMemory({bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 3)});
        const Described shorter = parser.fromSource(cut);
        if (shorter.result == 0) { EXPECT_LE(shorter.totalSamples, onDisk.totalSamples) << parser.seed; }

        platform::File closed;
        EXPECT_EQ(parser.fromSource(closed).result, 3) << parser.seed;
    }
}

TEST(MemorySource, TheRawReaderServesTheSourceThatTheHeaderWasReadFrom)
{
    // An ".orvif" file: 16-bit mono PCM at 8000 Hz, then 100 bytes of audio.
    std::vector<std::uint8_t> bytes = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 0, 0};
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
    platform::File source = platform::File::inMemory(bytes);
    formats::OrvifHeader header;
    ASSERT_EQ(formats::ReadOrvifHeader(source, header), 0);

    formats::CRawFile raw;
    ASSERT_EQ(raw.Open(std::move(source)), 0);
    EXPECT_EQ(raw.Size, bytes.size());
    raw.HeaderSize = header.HeaderLength;
    raw.Seek(0, formats::CRawFile::OriginData);
    std::vector<std::uint8_t> audio(bytes.size());
    const LONG got = raw.Read(audio.data(), static_cast<LONG>(audio.size()));
    ASSERT_EQ(static_cast<std::size_t>(got), bytes.size() - header.HeaderLength);
    audio.resize(static_cast<std::size_t>(got));
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), bytes.begin() + header.HeaderLength));
    EXPECT_EQ(raw.Write(audio.data(), 1), 0) << "memory is read only";

    platform::File closed;
    EXPECT_EQ(raw.Open(std::move(closed)), 3);
}

TEST(MemorySource, FlacDecodesFromMemoryWhatItDecodesFromDisk)
{
    const std::string path = std::string(ORVI_FIXTURES) + "/../../fuzz/corpus/flac/flac";
    formats::CFlacFile onDisk;
    ASSERT_EQ(onDisk.Open(path, nullptr, false), 0);
    formats::CFlacFile inMemory;
    ASSERT_EQ(inMemory.Open(platform::File::inMemory(readFile(path)), false), 0);
    EXPECT_EQ(inMemory.Format, onDisk.Format);
    EXPECT_EQ(inMemory.TotalSamples, onDisk.TotalSamples);
    const auto decoded = readAll(onDisk);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(readAll(inMemory), decoded);

    // Seeking goes through the source too.
    const ULONGLONG middle = onDisk.TotalSamples / 2;
    EXPECT_EQ(inMemory.Seek(middle), onDisk.Seek(middle));
    EXPECT_EQ(readAll(inMemory), readAll(onDisk));

    platform::File closed;
    EXPECT_EQ(inMemory.Open(std::move(closed), false), 4);
}

TEST(MemorySource, FrameIndexSeeksInMemoryLandOnTheSameFrames)
{
    const std::string path = kCorpus + "ac3";
    formats::CAc3Info info;
    ASSERT_EQ(info.Parse(path), 0);
    platform::File onDisk;
    ASSERT_TRUE(onDisk.open(path, platform::OpenMode::Read));
    platform::File memory = platform::File::inMemory(readFile(path));
    formats::CFrameIndex diskIndex, memoryIndex;
    diskIndex.Reset(formats::Ac3Frames(), 0, info.FileSize);
    memoryIndex.Reset(formats::Ac3Frames(), 0, info.FileSize);
    for (ULONGLONG target : {info.TotalSamples / 2, info.TotalSamples + 100, ULONGLONG(0), info.TotalSamples - 1}) {
        const auto a = diskIndex.Seek(onDisk, target, 1);
        const auto b = memoryIndex.Seek(memory, target, 1);
        EXPECT_EQ(a.Offset, b.Offset) << target;
        EXPECT_EQ(a.Sample, b.Sample) << target;
    }
}

}  // namespace
}  // namespace orvi::test
