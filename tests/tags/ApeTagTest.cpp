// APE tags built by hand: fields, lists, the place before an ID3v1 tag, and damaged tags.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tags/ApeTag.h"

namespace {

using namespace orvi::tags;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

std::u16string text(BSTR b) { return std::u16string(TagSet::text(b)); }

void le32(Bytes& b, std::uint32_t v)
{
    // Lowest byte first: 2000 is 0x7D0 and becomes D0 07 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The flags are written as they stand. In these tests 0 means text, 2 a binary item and 4 a
// locator.
struct Item {
    std::string key;
    std::string value;
    std::uint32_t flags = 0;
};

// Header (when asked), items, footer; the size counts items and footer.
Bytes apeTag(const std::vector<Item>& items, bool header = true)
{
    // An item is value size, flags, key, NUL, value, and the size covers the value alone.
    // {"Title", "x"} takes 4 + 4 + 5 + 1 + 1 = 15 bytes.
    Bytes body;
    for (const Item& item : items) {
        le32(body, static_cast<std::uint32_t>(item.value.size()));
        le32(body, item.flags);
        body.insert(body.end(), item.key.begin(), item.key.end());
        body.push_back(0);
        body.insert(body.end(), item.value.begin(), item.value.end());
    }
    // Header and footer are the same 32 bytes apart from one flag: 0x80000000 says in both that
    // the tag has a header, 0x20000000 marks the header itself. For the 15-byte item above both
    // state a size of 47.
    auto frame = [&](bool isHeader) {
        Bytes f = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        le32(f, 2000);
        le32(f, static_cast<std::uint32_t>(body.size() + 32));
        le32(f, static_cast<std::uint32_t>(items.size()));
        le32(f, (header ? 0x80000000u : 0) | (isHeader ? 0x20000000u : 0));
        f.resize(32, 0);
        return f;
    };
    Bytes out = header ? frame(true) : Bytes{};
    out.insert(out.end(), body.begin(), body.end());
    const Bytes footer = frame(false);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

// Has the right length and signature but blank fields, so it adds no text of its own.
Bytes id3v1()
{
    Bytes tag = {'T', 'A', 'G'};
    tag.resize(128, 0);
    return tag;
}

class ApeTagTest : public ::testing::Test {
protected:
    std::string write(const Bytes& tail)
    {
        // Filler bytes put the tag away from the start, so it has to be found from the end of the
        // file. Each call overwrites the same a.mpc.
        Bytes file(3000, 0x11);
        file.insert(file.end(), tail.begin(), tail.end());
        const std::string path = dir.file("a.mpc");
        orvi::test::writeFile(path, file);
        return path;
    }
    TempDir dir;
};

TEST_F(ApeTagTest, FieldsListsAndNamedItems)
{
    // Keys come in mixed case on purpose. The Artist length of 7 is given explicitly because the
    // literal would otherwise end at the NUL that separates the two list entries.
    const std::vector<Item> items = {
        {"Title", "T\xC3\xAFtle"},           {"ARTIST", std::string("One\0Two", 7)}, {"Album", "A"},
        {"Year", "2004-05-06"},              {"Track", "3/12"},                       {"Genre", "Rock"},
        {"Original Artist", "Someone"},      {"MOOD", "calm"},                        {"Link", "x", 4},
        {"Cover Art (Back)", "b.jpg\0", 2},
    };
    for (const bool withId3v1 : {false, true}) {
        SCOPED_TRACE(withId3v1);
        // The two passes cover a tag with a header at the very end, and a tag with only a footer
        // that is followed by the 128 bytes of ID3v1.
        Bytes tail = apeTag(items, !withId3v1);
        if (withId3v1) {
            const Bytes v1 = id3v1();
            tail.insert(tail.end(), v1.begin(), v1.end());
        }
        TagSet tags;
        ASSERT_TRUE(ReadApeTag(write(tail), tags));
        EXPECT_EQ(text(tags.Title), u"T\u00EFtle");
        EXPECT_EQ(text(tags.Artist), u"One; Two");
        EXPECT_EQ(text(tags.Album), u"A");
        EXPECT_EQ(text(tags.Genre), u"Rock");
        EXPECT_EQ(text(tags.OriginalArtist), u"Someone");
        // The leading number is taken: "2004-05-06" gives 2004 and "3/12" gives 3.
        EXPECT_EQ(tags.Year, 2004);
        EXPECT_EQ(tags.TrackNumber, 3);
        // Of the ten items seven fill fields of their own and two are not text, which leaves MOOD.
        ASSERT_EQ(tags.NamedTags.size(), 1u) << "binary items and locators are not text";
        EXPECT_EQ(text(tags.NamedTags[0].Name), u"MOOD");
    }
}

TEST_F(ApeTagTest, FillInKeepsWhatIsThere)
{
    const std::string path = write(apeTag({{"Title", "Ape"}, {"Artist", "Ape artist"}, {"Year", "1999"}}));
    TagSet tags;
    // Title and year are set beforehand and must survive; the artist is empty and is the one field
    // the tag may supply.
    TagSet::SetText(tags.Title, u"Id3");
    tags.Year = 2001;
    ASSERT_TRUE(ReadApeTag(path, tags, ApeFields::FillIn));
    EXPECT_EQ(text(tags.Title), u"Id3");
    EXPECT_EQ(text(tags.Artist), u"Ape artist");
    EXPECT_EQ(tags.Year, 2001);
}

TEST_F(ApeTagTest, DamagedTagsAreReadAsFarAsTheyGoOrNotAtAll)
{
    TagSet tags;
    EXPECT_FALSE(ReadApeTag(write({}), tags));
    Bytes tooLarge = apeTag({{"Title", "x"}});
    // The footer is the last 32 bytes, and its size field follows the 8-byte signature and 4-byte
    // version. The stated 47 becomes 65535, while the file has 3079 bytes.
    tooLarge[tooLarge.size() - 32 + 12] = 0xFF;  // a size past the file's start
    tooLarge[tooLarge.size() - 32 + 13] = 0xFF;
    EXPECT_FALSE(ReadApeTag(write(tooLarge), tags));
    Bytes longValue = apeTag({{"Title", "first"}, {"Artist", "second"}});
    // Offset 32 is the first byte after the header, the low byte of the first value's size. It
    // goes from 5 to 255 with 40 bytes of items in all, so reading stops before Artist, yet the
    // tag counts as found.
    longValue[32] = 0xFF;  // the first value's size runs past the items
    EXPECT_TRUE(ReadApeTag(write(longValue), tags));
    EXPECT_EQ(text(tags.Artist), u"");

    // The fixed seed repeats the same 300 damaged tags on every run. No result is checked, since a
    // damaged tag may still be readable; the reader just has to return.
    std::mt19937 random(7);
    const Bytes good = apeTag({{"Title", "t"}, {"Artist", std::string("a\0b", 3)}, {"Comment", "c"}});
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = good;
        for (int i = 0; i < 4; ++i) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        TagSet any;
        ReadApeTag(write(damaged), any);
    }
}

}  // namespace
