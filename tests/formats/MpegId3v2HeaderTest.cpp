// The ID3v2 header reader that the MPEG handler uses to find where the audio begins.
#include <gtest/gtest.h>

#include "formats/FormatsTesting.h"
#include "tags/Id3v2Header.h"

using orvi::platform::File;
using orvi::tags::Id3v2Header;
using orvi::tags::ReadId3v2Header;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The ten bytes of a tag header. The size goes in as its four stored bytes, each carrying seven
// bits, so {0, 0, 1, 0} means 128.
Bytes header(std::uint8_t major, std::uint8_t revision, std::uint8_t flags, std::array<std::uint8_t, 4> size)
{
    return {'I', 'D', '3', major, revision, flags, size[0], size[1], size[2], size[3]};
}

struct Read {
    bool ok;
    Id3v2Header header;
    std::int64_t position;
};

Read readAt(const Bytes& bytes, std::int64_t offset = 0)
{
    File file = orvi::test::memorySource(bytes);
    file.seek(offset);
    Read r;
    r.ok = ReadId3v2Header(file, r.header);
    r.position = file.tell();
    return r;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// An unlisted revision such as 3.1 gets -1 just as an unknown major version does. The table in the
// next test expects these same codes.
TEST(Id3v2Header, VersionCodes)
{
    EXPECT_EQ(orvi::tags::Id3v2VersionCode(2, 0), 0);
    EXPECT_EQ(orvi::tags::Id3v2VersionCode(2, 1), 1);
    EXPECT_EQ(orvi::tags::Id3v2VersionCode(3, 0), 2);
    EXPECT_EQ(orvi::tags::Id3v2VersionCode(4, 0), 3);
    EXPECT_EQ(orvi::tags::Id3v2VersionCode(3, 1), -1);
    EXPECT_EQ(orvi::tags::Id3v2VersionCode(5, 0), -1);
}

TEST(Id3v2Header, ReadsSizeAndExtendedHeaders)
{
    // The padding need not fill the tag: the first case states 2097152 + 32768 + 384 + 4 = 2130308
    // bytes in a file of 74 and is still read. In 2.3 the extended header's size leaves out its
    // own four bytes, so 6 means 10 and 10 means 14.
    const Bytes pad(64, 0);
    struct Case {
        const char* name;
        Bytes bytes;
        int version;
        std::uint64_t size;
        std::uint64_t extended;
    } cases[] = {
        {"2.3 plain, synchsafe size", header(3, 0, 0, {0x01, 0x02, 0x03, 0x04}) + pad, 2,
         (1u << 21) | (2u << 14) | (3u << 7) | 4u, 0},
        {"2.3 extended, no CRC", header(3, 0, 0x40, {0, 0, 0, 100}) + Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0} + pad, 2,
         100, 10},
        {"2.3 extended with CRC", header(3, 0, 0x40, {0, 0, 0, 100}) + Bytes{0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0} + pad,
         2, 100, 14},
        // 2.4: size, 1 flag byte with "update" (no data) and "CRC" (5 bytes) set.
        {"2.4 extended with flag data",
         header(4, 0, 0x40, {0, 0, 0, 100}) + Bytes{0, 0, 0, 12, 1, 0x60, 0, 5, 1, 2, 3, 4, 5} + pad, 3, 100,
         5 + 1 + 1 + 6},
        {"2.2 reports its size, its 0x40 flag is no extended header", header(2, 0, 0x40, {0, 0, 1, 0}) + pad, 0,
         128, 0},
        {"2.1 has no extended header", header(2, 1, 0x40, {0, 0, 0, 9}) + pad, 1, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readAt(c.bytes);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.header.version, c.version);
        EXPECT_EQ(r.header.size, c.size);
        EXPECT_EQ(r.header.extendedHeaderLength, c.extended);
        EXPECT_EQ(r.header.framesStart, 10 + c.extended);
        // The file must be left at the first frame, so that a caller can read on without seeking.
        EXPECT_EQ(r.position, std::int64_t(10 + c.extended));
    }
}

TEST(Id3v2Header, FramesStartCountsFromTheTagPosition)
{
    // The tag starts at 500, so its frames start at 510: the value is a place in the file, not a
    // distance from the tag.
    const Read r = readAt(Bytes(500, 0xAA) + header(3, 0, 0, {0, 0, 0, 20}) + Bytes(20, 0), 500);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.framesStart, 510u);
}

TEST(Id3v2Header, RefusesWhatIsNoHeader)
{
    // The ID4 case would be a 2.3 header of size 128 but for its third letter. The cut one has
    // eight of the ten bytes.
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"size 0", header(3, 0, 0, {0, 0, 0, 0}) + Bytes(20, 0)},
        {"not ID3", Bytes{'I', 'D', '4', 3, 0, 0, 0, 0, 1, 0}},
        {"cut short", Bytes{'I', 'D', '3', 3, 0, 0, 0, 1}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(readAt(c.bytes).ok);
    }
}

TEST(Id3v2Header, ExtendedHeaderCutShortStillReportsTheTag)
{
    // Two bytes are too few for the extended header's size field. The call still succeeds and
    // takes the length of an extended header without a CRC.
    const Read r = readAt(header(3, 0, 0x40, {0, 0, 0, 100}) + Bytes{0, 0});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.size, 100u);
    EXPECT_EQ(r.header.extendedHeaderLength, 10u);
}
