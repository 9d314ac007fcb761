/*
 * Runs the RIFF chunk reader and writer against files laid out byte by byte. chunk() and form()
 * nest to build input or expected bytes, and wanted() fills the record that tells descend() what
 * to look for. descend() enters a chunk and fills in its record, which then serves as the parent
 * bounding deeper searches and goes to ascend() to leave the chunk. Chunks being written are
 * ascended from the innermost outwards, because an outer size includes everything inside it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RiffChunkIo.h"
#include "support/TestSupport.h"

namespace {

using namespace orvi::platform;
using orvi::test::readFile;
using orvi::test::TempDir;
using orvi::test::writeFile;
using Bytes = std::vector<std::uint8_t>;

void le32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Takes exactly four characters, so the caller pads a shorter id with spaces, as in "odd ".
void text(Bytes& b, const char* four)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(four[i]));
}
// The inverse of le32(); the caller makes sure that four bytes are there. The top byte is widened
// to unsigned first, as a promoted int would overflow when a value from 0x80 up is shifted by 24.
std::uint32_t at32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
// The size field counts the body alone, without the header or the pad byte: a body of 3 bytes
// declares 3 and takes 8 + 3 + 1 = 12.
Bytes chunk(const char* id, const Bytes& body, bool pad = true)
{
    Bytes b;
    text(b, id);
    le32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2) b.push_back(0);
    return b;
}
// The size counts the form type and the chunks but not the 8 bytes before them. A nonzero declared
// value replaces it, to build forms whose size is wrong.
Bytes form(const char* type, const Bytes& chunks, std::uint32_t declared = 0)
{
    Bytes body;
    text(body, type);
    body.insert(body.end(), chunks.begin(), chunks.end());
    Bytes b;
    text(b, "RIFF");
    le32(b, declared ? declared : static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A form or list is looked up by its type with the id left 0, a plain chunk by its id.
MMCKINFO wanted(FOURCC id, FOURCC type = 0)
{
    MMCKINFO ck;
    ck.ckid = id;
    ck.fccType = type;
    return ck;
}

TEST(RiffChunkIo, CreatedChunksGetTheirSizesAndPadBytes)
{
    TempDir dir;
    const std::string path = dir.file("made.riff");
    RiffChunkIo io;
    ASSERT_TRUE(io.open(path, MMIO_CREATE | MMIO_WRITE));
    MMCKINFO riff = wanted(0, makeFourCC('T', 'E', 'S', 'T'));
    ASSERT_EQ(io.createChunk(riff, MMIO_CREATERIFF), 0u);
    MMCKINFO list = wanted(0, makeFourCC('I', 'N', 'F', 'O'));
    ASSERT_EQ(io.createChunk(list, MMIO_CREATELIST), 0u);
    MMCKINFO odd = wanted(makeFourCC('o', 'd', 'd', ' '));
    ASSERT_EQ(io.createChunk(odd, 0), 0u);
    // The RIFF header and type take 12 bytes, the LIST header and type 12 more, and this chunk's
    // own header 8.
    EXPECT_EQ(odd.dwDataOffset, 32u);
    ASSERT_EQ(io.write("abc", 3), 3);
    ASSERT_EQ(io.ascend(odd), 0u);
    EXPECT_EQ(odd.cksize, 3u);
    // The pad byte has moved the position from 35 to 36, so the list, whose data starts at 20,
    // gets size 16: 4 for its type and 12 for the padded chunk.
    ASSERT_EQ(io.ascend(list), 0u);
    ASSERT_EQ(io.ascend(riff), 0u);
    EXPECT_EQ(io.close(), 0u);

    const Bytes expected = form("TEST", [] {
        Bytes info;
        text(info, "INFO");
        info = info + chunk("odd ", {'a', 'b', 'c'});
        return chunk("LIST", info);
    }());
    EXPECT_EQ(readFile(path), expected);
}

TEST(RiffChunkIo, FindsChunksByFormListAndId)
{
    TempDir dir;
    const std::string path = dir.file("find.riff");
    Bytes info;
    text(info, "INFO");
    info = info + chunk("INAM", {'x', 0});
    writeFile(path, form("OTHR", chunk("a   ", {1})) +
                        form("WAVE", chunk("one ", {1, 2, 3}) + chunk("LIST", info) + chunk("data", {9, 8})));

    RiffChunkIo io;
    ASSERT_TRUE(io.open(path, MMIO_READ));
    MMCKINFO riff = wanted(0, makeFourCC('W', 'A', 'V', 'E'));
    ASSERT_EQ(io.descend(riff, nullptr, MMIO_FINDRIFF), 0u);
    // The OTHR form takes 8 + 4 + 10 = 22 bytes, so the WAVE header starts at 22, its data at 30,
    // and its first chunk at 34, behind the form type.
    EXPECT_EQ(riff.dwDataOffset, 30u);
    EXPECT_EQ(io.tell(), 34);

    MMCKINFO list = wanted(0, makeFourCC('I', 'N', 'F', 'O'));
    ASSERT_EQ(io.descend(list, &riff, MMIO_FINDLIST), 0u);
    MMCKINFO name;
    // Without a find flag, descend() takes the next chunk whatever its id and reports the id in
    // the record.
    ASSERT_EQ(io.descend(name, &list, 0), 0u);
    EXPECT_EQ(fourCCText(name.ckid), "INAM");
    ASSERT_EQ(io.ascend(name), 0u);
    // The data chunk follows directly in the file, so only the parent's end stops this search.
    EXPECT_NE(io.descend(name, &list, 0), 0u) << "the list ends there";

    // A search runs forward from the current position, so it goes back to the first chunk, past
    // the form type. The walk to data then has to step over "one " with its pad byte and over the
    // whole list.
    ASSERT_EQ(io.seek(riff.dwDataOffset + 4, SEEK_FROM_START), riff.dwDataOffset + 4);
    MMCKINFO data = wanted(makeFourCC('d', 'a', 't', 'a'));
    ASSERT_EQ(io.descend(data, &riff, MMIO_FINDCHUNK), 0u);
    EXPECT_EQ(data.cksize, 2u);
    std::uint8_t got[2];
    EXPECT_EQ(io.read(got, 2), 2);
    EXPECT_EQ(got[0], 9);
}

// Walks stop at the end of the parent and of the file, whatever the sizes say.
TEST(RiffChunkIo, WalksStayInsideTheFileAndTheParent)
{
    TempDir dir;
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes huge = chunk("big ", {1, 2});
    // Bytes 4 to 7 are the size field. In 32-bit arithmetic the chunk's data offset of 20 plus
    // 0xFFFFFFFF would wrap to 19, sending a walk backwards.
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    // In the third case the declared size of 4 covers the form type alone, so the data chunk that
    // does exist lies outside the form. The last case ends two bytes into the form type.
    const std::vector<Case> cases = {
        {"header cut short", form("WAVE", chunk("one ", {1, 2})) + Bytes{'d', 'a', 't'}},
        {"chunk larger than the file", form("WAVE", huge)},
        {"chunk past the form end", form("WAVE", chunk("one ", {1, 2}), 4) + chunk("data", {1, 2})},
        {"form type missing", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("walk.riff");
        writeFile(path, c.file);
        RiffChunkIo io;
        ASSERT_TRUE(io.open(path, MMIO_READ));
        MMCKINFO riff = wanted(0, makeFourCC('W', 'A', 'V', 'E'));
        // A damaged form may already be refused here; one that is entered must report that no data
        // chunk was found.
        if (io.descend(riff, nullptr, MMIO_FINDRIFF) != 0) continue;
        MMCKINFO data = wanted(makeFourCC('d', 'a', 't', 'a'));
        EXPECT_EQ(io.descend(data, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND) << c.name;
    }
}

TEST(RiffChunkIo, DirtyChunkOfAnExistingFileGetsItsSizeRewritten)
{
    TempDir dir;
    const std::string path = dir.file("grow.riff");
    writeFile(path, form("WAVE", chunk("data", {1, 2})));
    RiffChunkIo io;
    ASSERT_TRUE(io.open(path, MMIO_READWRITE));
    MMCKINFO riff = wanted(0, makeFourCC('W', 'A', 'V', 'E'));
    ASSERT_EQ(io.descend(riff, nullptr, MMIO_FINDRIFF), 0u);
    MMCKINFO data = wanted(makeFourCC('d', 'a', 't', 'a'));
    ASSERT_EQ(io.descend(data, &riff, MMIO_FINDCHUNK), 0u);
    // The data chunk is the last one, so its end is the end of the file, at 12 + 8 + 2 = 22, and
    // bytes written there extend it.
    ASSERT_EQ(io.seek(0, SEEK_FROM_END), 22);
    ASSERT_EQ(io.write("\3\4\5", 3), 3);
    // The flag makes ascend() take the current position as the chunk's end: 25 - 20 gives size 5,
    // and a pad byte follows. The form comes second so that its size includes that byte: 26 - 8 =
    // 18.
    data.dwFlags |= MMIO_DIRTY;
    ASSERT_EQ(io.ascend(data), 0u);
    riff.dwFlags |= MMIO_DIRTY;
    ASSERT_EQ(io.ascend(riff), 0u);
    io.close();

    const Bytes b = readFile(path);
    ASSERT_EQ(b.size(), 26u);
    EXPECT_EQ(at32(b, 16), 5u);
    EXPECT_EQ(b[25], 0) << "pad byte";
    EXPECT_EQ(at32(b, 4), 18u);
}

// The first bytes are read in one go and serve the walk: chunks whose headers lie past them,
// or across their end, are found and read as well, in a file and in memory, and what is
// written through the object is what it reads back.
TEST(RiffChunkIo, ChunksAnywhereReadTheSameWhateverServesThem)
{
    TempDir dir;
    // The data header starts at 12 + 8 + junk, and the sizes place it around offset 65536: well
    // before it at 30, 4 bytes before so that the id and the size fall on either side, exactly on
    // it, 6 bytes before so that the size field is split, and far past it at 200020.
    for (const std::uint32_t junk : {10u, 65536u - 12 - 8 - 4, 65536u - 12 - 8, 65536u - 12 - 8 - 6, 200000u}) {
        SCOPED_TRACE(junk);
        // The odd length puts a pad byte before LIST, and more than 65536 bytes make the audio
        // reach past that offset for every junk size.
        Bytes audio(70001);
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 13 + junk);
        const Bytes file =
            form("WAVE", chunk("JUNK", Bytes(junk, 0xEE)) + chunk("data", audio) + chunk("LIST", {'I', 'N', 'F', 'O'}));
        const std::string path = dir.file("a.wav");
        writeFile(path, file);
        File onDisk;
        ASSERT_TRUE(onDisk.open(path, OpenMode::ReadWrite));
        // The null entry stands for the copy in memory. onDisk is moved into io, so it serves one
        // round and is opened anew for each junk size.
        for (File* source : std::initializer_list<File*>{&onDisk, nullptr}) {
            RiffChunkIo io;
            ASSERT_TRUE(source ? io.open(std::move(*source)) : io.open(File::inMemory(file)));
            MMCKINFO riff = wanted(0, makeFourCC('W', 'A', 'V', 'E'));
            ASSERT_EQ(io.descend(riff, nullptr, MMIO_FINDRIFF), 0u);
            MMCKINFO data = wanted(makeFourCC('d', 'a', 't', 'a'));
            ASSERT_EQ(io.descend(data, &riff, MMIO_FINDCHUNK), 0u);
            EXPECT_EQ(data.dwDataOffset, 12 + 8 + junk + 8);
            EXPECT_EQ(data.cksize, audio.size());
            Bytes read(audio.size() + 10);
            ASSERT_EQ(io.read(read.data(), 5), 5);
            ASSERT_EQ(io.read(read.data() + 5, static_cast<LONG>(audio.size() - 5)), static_cast<LONG>(audio.size() - 5));
            read.resize(audio.size());
            EXPECT_EQ(read, audio);
            MMCKINFO list = wanted(makeFourCC('L', 'I', 'S', 'T'));
            ASSERT_EQ(io.ascend(data), 0u);
            // With flag 0 the id set above is not searched for, so finding LIST shows that
            // ascend() landed exactly behind the audio and its pad byte.
            EXPECT_EQ(io.descend(list, &riff, 0), 0u);
            EXPECT_EQ(list.ckid, makeFourCC('L', 'I', 'S', 'T'));
            // A file in memory refuses writes.
            if (!source) continue;
            // Bytes written over the audio, inside the first bytes and past them, read back.
            const Bytes written(4, 0x5A);
            // Offset 40 lies below 65536 and the other past it, at 38 + 66000 even for the
            // smallest junk. Bytes kept since opening would be stale at 40 unless the write
            // reached them too.
            for (const std::int64_t at : {std::int64_t{40}, std::int64_t{data.dwDataOffset} + 66000}) {
                ASSERT_EQ(io.seek(at, SEEK_FROM_START), at);
                ASSERT_EQ(io.write(written.data(), 4), 4);
                Bytes back(4);
                ASSERT_EQ(io.seek(at, SEEK_FROM_START), at);
                ASSERT_EQ(io.read(back.data(), 4), 4);
                EXPECT_EQ(back, written);
            }
        }
    }
    // A file that ends inside a chunk gives what it has.
    const Bytes cut = form("WAVE", chunk("data", Bytes(100, 7)), 200);
    RiffChunkIo io;
    // The whole form is 120 bytes; cut to 90, with the data starting at 20, it holds 70 of the 100
    // bytes declared.
    writeFile(dir.file("cut.wav"), Bytes(cut.begin(), cut.end() - 30));
    ASSERT_TRUE(io.open(dir.file("cut.wav"), MMIO_READ));
    MMCKINFO data = wanted(makeFourCC('d', 'a', 't', 'a'));
    // With no parent given, the search starts behind the form header by hand.
    ASSERT_EQ(io.seek(12, SEEK_FROM_START), 12);
    ASSERT_EQ(io.descend(data, nullptr, MMIO_FINDCHUNK), 0u);
    Bytes all(100);
    EXPECT_EQ(io.read(all.data(), 100), 70);
    // Reading at the end gives 0, not the -1 of a failed read.
    EXPECT_EQ(io.read(all.data(), 100), 0);
}

// A file that starts with no chunk id (an MPEG stream, a tag) keeps only its first bytes
// as the head; reads inside them, across their end and past them give the file's bytes.
TEST(RiffChunkIo, AFileWithoutChunksReadsItsBytesAnywhere)
{
    TempDir dir;
    // The last start is a RIFF id followed by pattern bytes instead of a real size and type.
    for (const Bytes& start : {Bytes{'I', 'D', '3', 3}, Bytes{0xFF, 0xFB, 0x90, 0}, Bytes{'R', 'I', 'F', 'F'}}) {
        SCOPED_TRACE(start[0]);
        Bytes file(100000);
        for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 31 + 5);
        std::copy(start.begin(), start.end(), file.begin());
        writeFile(dir.file("a.mp3"), file);
        RiffChunkIo io;
        ASSERT_TRUE(io.open(dir.file("a.mp3"), MMIO_READ));
        // The third range steps back into the second, 65530 to 65550 crosses offset 65536, and the
        // last one ends on the file's final byte.
        for (const auto& [at, count] : {std::pair{0, 4}, std::pair{4, 8}, std::pair{8, 10}, std::pair{30, 300},
                                        std::pair{65530, 20}, std::pair{99990, 10}}) {
            Bytes read(static_cast<std::size_t>(count));
            ASSERT_EQ(io.seek(at, SEEK_FROM_START), at);
            ASSERT_EQ(io.read(read.data(), count), count) << at;
            EXPECT_EQ(read, Bytes(file.begin() + at, file.begin() + at + count)) << at;
        }
    }
}

TEST(RiffChunkIo, OpenFailsForAMissingFileAndClosedCallsFail)
{
    TempDir dir;
    RiffChunkIo io;
    EXPECT_FALSE(io.open(dir.file("none.wav"), MMIO_READ));
    MMCKINFO ck;
    // The failed open leaves the object closed: descend() and close() then return a nonzero code,
    // read() and seek() return -1.
    EXPECT_NE(io.descend(ck, nullptr, 0), 0u);
    EXPECT_EQ(io.read(&ck, 4), -1);
    EXPECT_EQ(io.seek(0, SEEK_FROM_START), -1);
    EXPECT_NE(io.close(), 0u);
}

}  // namespace
