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
#include "tags/ApeTag.h"
#include "tags/ChunkTags.h"
#include "tags/Id3FileTags.h"
#include "tags/Id3Tag.h"

namespace orvi::test {
namespace {

// Ends in a slash because the seed names are appended directly.
const std::string kCorpus = std::string(ORVI_FIXTURES) + "/../../fuzz/corpus/audiofile/";

// What a parser reports, reduced to values that can be compared. The -1 keeps an unfilled one
// apart from a result of 0.
struct Described {
    int result = -1;
    formats::WaveFormatBlock format{};
    ULONGLONG totalSamples = 0;
};

template <class Info>
Described parseWith(Info& info, int result)
{
    Described out{result, {}, info.TotalSamples};
    // Copies no more than the shorter of the two blocks. The rest stays zero, so comparing whole
    // blocks doesn't depend on leftover bytes.
    std::copy_n(info.Format.begin(), std::min(info.Format.size(), out.format.size()), out.format.begin());
    return out;
}

// One parser, given a path or an open source.
struct Parser {
    const char* seed;
    Described (*fromPath)(const std::string& path);
    Described (*fromSource)(platform::File& source);
};

// Builds both ways of calling one parser. The lambdas capture nothing and so convert to the plain
// function pointers in Parser; the seed is therefore stored beside them and not inside.
template <class Info>
Parser parserOf(const char* seed)
{
    return {seed,
            [](const std::string& path) {
                // A new object for each call, so that nothing from an earlier parse can make the
                // two results agree.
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
        // Without this, a missing or empty seed could make both sides fail alike and the
        // comparison pass.
        ASSERT_FALSE(bytes.empty()) << path;
        const Described onDisk = parser.fromPath(path);
        platform::File memory = platform::File::inMemory(bytes);
        const Described inMemory = parser.fromSource(memory);
        // The results are compared and not required to be 0; what counts is that disk and memory
        // agree.
        EXPECT_EQ(inMemory.result, onDisk.result) << parser.seed;
        EXPECT_EQ(inMemory.format, onDisk.format) << parser.seed;
        EXPECT_EQ(inMemory.totalSamples, onDisk.totalSamples) << parser.seed;
        EXPECT_TRUE(memory.isOpen()) << parser.seed << ": the caller's source stays open";

        // A parse from a source that was read from before starts at the start all the same.
        memory.seek(7);
        EXPECT_EQ(parser.fromSource(memory).totalSamples, onDisk.totalSamples) << parser.seed;

        platform::File cut = platform::File::inMemory({bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 3)});
        const Described shorter = parser.fromSource(cut);
        // A third of the file may be refused, so the length is bounded just when the parse
        // succeeds.
        if (shorter.result == 0) { EXPECT_LE(shorter.totalSamples, onDisk.totalSamples) << parser.seed; }

        platform::File closed;
        EXPECT_EQ(parser.fromSource(closed).result, 3) << parser.seed;
    }
}

TEST(MemorySource, TheRawReaderServesTheSourceThatTheHeaderWasReadFrom)
{
    // An ".orvif" file: 16-bit mono PCM at 8000 Hz, then 100 bytes of audio.
    std::vector<std::uint8_t> bytes = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 0, 0};
    // The values vary and wrap at 256, so i = 37 gives 259 and is stored as 3. A read that starts
    // a byte off would not match.
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
    platform::File source = platform::File::inMemory(bytes);
    formats::OrvifHeader header;
    // Comes before the move below, which hands the source over to the raw reader.
    ASSERT_EQ(formats::ReadOrvifHeader(source, header), 0);

    formats::CRawFile raw;
    ASSERT_EQ(raw.Open(std::move(source)), 0);
    EXPECT_EQ(raw.Size, bytes.size());
    // Has to be set before the seek, as OriginData counts from the end of the header.
    raw.HeaderSize = header.HeaderLength;
    raw.Seek(0, formats::CRawFile::OriginData);
    // Room for the whole file, more than is left after the header, so the read must stop at the
    // end and report the shorter count.
    std::vector<std::uint8_t> audio(bytes.size());
    const LONG got = raw.Read(audio.data(), static_cast<LONG>(audio.size()));
    ASSERT_EQ(static_cast<std::size_t>(got), bytes.size() - header.HeaderLength);
    audio.resize(static_cast<std::size_t>(got));
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), bytes.begin() + header.HeaderLength));
    EXPECT_EQ(raw.Write(audio.data(), 1), 0) << "memory is read only";

    platform::File closed;
    // The same reader is opened again, this time with a source that isn't open, and must report 3
    // as the stream parsers do.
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
    // Kept in a variable because reading uses the stream up. It must not be empty, or two decoders
    // that give nothing would count as equal.
    const auto decoded = readAll(onDisk);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(readAll(inMemory), decoded);

    // Seeking goes through the source too.
    const ULONGLONG middle = onDisk.TotalSamples / 2;
    // Both decoders stand at their end here, so this also covers seeking backwards after the last
    // sample.
    EXPECT_EQ(inMemory.Seek(middle), onDisk.Seek(middle));
    EXPECT_EQ(readAll(inMemory), readAll(onDisk));

    platform::File closed;
    // Failure to open is 4 here, not the 3 that the stream parsers and the raw reader return.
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
    // Middle, past the end, start, last sample: both indexes get the same order, so what they hold
    // from earlier seeks is comparable at each step. The last value needs a total above 0, or the
    // unsigned subtraction wraps.
    for (ULONGLONG target : {info.TotalSamples / 2, info.TotalSamples + 100, ULONGLONG(0), info.TotalSamples - 1}) {
        const auto a = diskIndex.Seek(onDisk, target, 1);
        const auto b = memoryIndex.Seek(memory, target, 1);
        EXPECT_EQ(a.Offset, b.Offset) << target;
        EXPECT_EQ(a.Sample, b.Sample) << target;
    }
}

// The fields a reader filled, as one line to compare.
std::string summary(const tags::TagSet& tags)
{
    // Empty fields still leave their "|", so a part such as "Front title|Ape artist|End album|"
    // also checks which field each text went to. Named tags follow as name=value, then year and
    // track number.
    std::string out;
    for (BSTR tags::TagSet::*field : tags::TagSetTextFields) out += com::toUtf8(tags::TagSet::text(tags.*field)) + "|";
    for (const tags::NamedTag& named : tags.NamedTags)
        out += com::toUtf8(tags::TagSet::text(named.Name)) + "=" + com::toUtf8(tags::TagSet::text(named.Value)) + "|";
    return out + std::to_string(tags.Year) + "|" + std::to_string(tags.TrackNumber);
}

// The samples put version 2 in front of the audio or in a chunk and version 1 at the very end.
// Both carry the year 1999, which the expected texts rely on.
std::vector<std::uint8_t> id3Bytes(int version, std::u16string_view title, std::u16string_view album)
{
    tags::TagSet tags;
    tags::TagSet::SetText(tags.Title, title);
    tags::TagSet::SetText(tags.Album, album);
    tags.Year = 1999;
    tags::Id3Tag tag;
    tag.FromTagSet(&tags, version);
    return tag.Bytes(version);
}

// Lowest byte first: 2000 is 0x7D0 and becomes D0 07 00 00.
void putLe32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
void append(std::vector<std::uint8_t>& to, std::string_view text) { to.insert(to.end(), text.begin(), text.end()); }

// An APE tag of text items, footer only.
std::vector<std::uint8_t> apeBytes(const std::vector<std::pair<std::string, std::string>>& items)
{
    std::vector<std::uint8_t> body;
    for (const auto& [key, value] : items) {
        // The value's length comes first and the key ends at a zero byte, so the value itself
        // needs no terminator and is not counted with one.
        putLe32(body, static_cast<std::uint32_t>(value.size()));
        putLe32(body, 0);
        append(body, key);
        body.push_back(0);
        append(body, value);
    }
    std::vector<std::uint8_t> out = body;
    append(out, "APETAGEX");
    putLe32(out, 2000);
    // The size covers the items and the 32-byte footer: 8 for the marker, four fields of 4, and 8
    // zero bytes. The two Musepack items take 23 and 15 bytes, so the field holds 70.
    putLe32(out, static_cast<std::uint32_t>(body.size() + 32));
    putLe32(out, static_cast<std::uint32_t>(items.size()));
    putLe32(out, 0);
    out.resize(out.size() + 8, 0);
    return out;
}

// The size field leaves out the padding byte that follows an odd body. A size of 16 is written 10
// 00 00 00, or 00 00 00 10 when bigEndian is set.
std::vector<std::uint8_t> chunk(std::string_view id, std::vector<std::uint8_t> body, bool bigEndian)
{
    std::vector<std::uint8_t> out;
    append(out, id);
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * (bigEndian ? 3 - i : i))));
    append(out, body);
    if (body.size() & 1) out.push_back(0);
    return out;
}

std::vector<std::uint8_t> form(std::string_view id, std::string_view type, const std::vector<std::vector<std::uint8_t>>& chunks,
                               bool bigEndian)
{
    std::vector<std::uint8_t> body;
    // The type is part of the body, so its four bytes count towards the size of the outer chunk.
    append(body, type);
    for (const auto& c : chunks) append(body, c);
    return chunk(id, body, bigEndian);
}

// One tag reader, given a path or an open source.
struct TagReader {
    const char* name;
    void (*fromPath)(const std::string& path, tags::TagSet& tags);
    void (*fromSource)(platform::File& source, tags::TagSet& tags);
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> shows;  // in what the reader gives
};

TEST(MemorySource, TagReadersFindInMemoryWhatTheyFindOnDisk)
{
    // The title is in the front tag and the album is left empty there, so each source has
    // something to add. The APE tag comes before the version 1 tag, which has to be the last thing
    // in the file. In the expected text the front title wins, the artist comes from the APE tag
    // and the album from the end.
    std::vector<std::uint8_t> mpeg = id3Bytes(2, u"Front title", u"");
    append(mpeg, readFile(kCorpus + "mp3_cbr"));
    append(mpeg, apeBytes({{"Artist", "Ape artist"}, {"Mood", "calm"}}));
    append(mpeg, id3Bytes(1, u"End title", u"End album"));
    std::vector<std::uint8_t> musepack = readFile(kCorpus + "mpc_sv7");
    // Here the APE tag is read without FillIn after the version 1 tag, so its title replaces "End
    // title", while album and year stay.
    append(musepack, apeBytes({{"Title", "Ape title"}, {"Track", "4"}}));
    append(musepack, id3Bytes(1, u"End title", u"End album"));

    // 330 bytes reach just to the end of the date: 256 of description, 32 and 32 for the
    // originator and its reference, then the date at 320. The year expected below is 1999, so the
    // one in the id3 chunk wins over 2017.
    std::vector<std::uint8_t> bext(330, 0);
    std::copy_n("Described", 9, bext.begin());
    std::copy_n("2017-05-01", 10, bext.begin() + 320);
    const std::vector<std::uint8_t> wave =
        form("RIFF", "WAVE", {chunk("fmt ", std::vector<std::uint8_t>(16, 0), false), chunk("bext", bext, false),
                              chunk("id3 ", id3Bytes(2, u"Chunk title", u"Chunk album"), false)}, false);
    const std::vector<std::uint8_t> aiff = readFile(fixture("aiff/pcm16_stereo_tags.aiff"));

    const TagReader readers[] = {
        {"mpeg", [](const std::string& p, tags::TagSet& t) { tags::ReadMpegTags(p, t); tags::ReadApeTag(p, t, tags::ApeFields::FillIn); },
         [](platform::File& f, tags::TagSet& t) { tags::ReadMpegTags(f, t); tags::ReadApeTag(f, t, tags::ApeFields::FillIn); }, mpeg,
         {"Front title|Ape artist|End album|", "Mood=calm"}},
        {"musepack", [](const std::string& p, tags::TagSet& t) { tags::ReadId3v1Tags(p, t); tags::ReadApeTag(p, t); },
         [](platform::File& f, tags::TagSet& t) { tags::ReadId3v1Tags(f, t); tags::ReadApeTag(f, t); }, musepack,
         {"Ape title|", "End album|", "|1999|4"}},
        {"wave", [](const std::string& p, tags::TagSet& t) { tags::ReadWaveChunkTags(p, t); },
         [](platform::File& f, tags::TagSet& t) { tags::ReadWaveChunkTags(f, t); }, wave,
         {"Chunk title|", "Chunk album|Described|", "|1999|"}},
        {"aiff", [](const std::string& p, tags::TagSet& t) { tags::ReadAiffChunkTags(p, t); },
         [](platform::File& f, tags::TagSet& t) { tags::ReadAiffChunkTags(f, t); }, aiff, {}},
    };
    TempDir dir;
    for (const TagReader& reader : readers) {
        const std::string path = dir.file(reader.name);
        writeFile(path, reader.bytes);
        tags::TagSet onDisk;
        reader.fromPath(path, onDisk);
        // If the path reader found nothing, the comparison with memory would hold for two empty
        // sets.
        ASSERT_NE(summary(onDisk), summary(tags::TagSet{})) << reader.name << ": the sample has tags";
        for (const std::string& part : reader.shows)
            EXPECT_NE(summary(onDisk).find(part), std::string::npos) << reader.name << ": " << part << " in " << summary(onDisk);

        platform::File memory = platform::File::inMemory(reader.bytes);
        // Starts away from 0 so that the check on tell() can notice a reader that rewinds and
        // doesn't restore the position.
        memory.seek(5);
        tags::TagSet inMemory;
        reader.fromSource(memory, inMemory);
        EXPECT_EQ(summary(inMemory), summary(onDisk)) << reader.name;
        EXPECT_EQ(memory.tell(), 5) << reader.name << ": the reader leaves the source where it was";

        // Each sample must have at least 40 bytes, since the iterator arithmetic isn't checked.
        // What the reader gives for the cut copy is not compared.
        platform::File cut = platform::File::inMemory({reader.bytes.begin(), reader.bytes.begin() + 40});
        tags::TagSet fromCut;
        reader.fromSource(cut, fromCut);  // a short source reads no more than it holds
        platform::File closed;
        tags::TagSet none;
        reader.fromSource(closed, none);
        // A closed source must leave the tag set as a new one, without a partial or default entry.
        EXPECT_EQ(summary(none), summary(tags::TagSet{})) << reader.name;
    }
}

}  // namespace
}  // namespace orvi::test
