// APE tags built by hand: fields, lists, the place before an ID3v1 tag, and damaged tags.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "formats/FormatTable.h"
#include "support/TestSupport.h"
#include "tags/ApeTag.h"
#include "tags/Id3FileTags.h"
#include "tags/Id3Tag.h"
#include "tags/Id3v2Header.h"

namespace {

using namespace orvi::tags;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Copies the field into an owning string, so that a comparison goes by content. A field that was
// never set compares equal to u"".
std::u16string text(BSTR b) { return std::u16string(TagSet::text(b)); }

// Appends the number lowest byte first, the order of every number in an APE tag: 2000 (0x7D0)
// becomes D0 07 00 00.
void le32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One item as it lies in the tag. The value is a counted string and may hold zero bytes. The flags
// give its kind: 0 is text, 2 is binary data and 4 is a locator, a link to data held elsewhere.
struct Item {
    std::string key;
    std::string value;
    std::uint32_t flags = 0;
};

// Header (when asked), items, footer; the size counts items and footer.
Bytes apeTag(const std::vector<Item>& items, bool header = true)
{
    // The items are built first because both frames state their total size and count.
    Bytes body;
    for (const Item& item : items) {
        le32(body, static_cast<std::uint32_t>(item.value.size()));
        le32(body, item.flags);
        body.insert(body.end(), item.key.begin(), item.key.end());
        // The key ends at this zero. The value has no terminator; only the size in front of the
        // item tells where it stops.
        body.push_back(0);
        body.insert(body.end(), item.value.begin(), item.value.end());
    }
    // Header and footer are the same 32 bytes except for one flag, so one lambda makes both.
    auto frame = [&](bool isHeader) {
        Bytes f = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        le32(f, 2000);
        // The size leaves out the header. The single item {"Title", "x"} takes 4 + 4 + 5 + 1 + 1 =
        // 15 bytes, so the tag states 47 whether or not it has a header.
        le32(f, static_cast<std::uint32_t>(body.size() + 32));
        le32(f, static_cast<std::uint32_t>(items.size()));
        // Bit 31 says that the tag has a header and stands in both frames; bit 29 marks the frame
        // that is the header.
        le32(f, (header ? 0x80000000u : 0) | (isHeader ? 0x20000000u : 0));
        // The name and four numbers fill 24 bytes; the last 8 are reserved and zero.
        f.resize(32, 0);
        return f;
    };
    Bytes out = header ? frame(true) : Bytes{};
    out.insert(out.end(), body.begin(), body.end());
    const Bytes footer = frame(false);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

// The smallest block that counts as an ID3v1 tag: 128 bytes beginning with TAG, with all its
// fields empty.
Bytes id3v1()
{
    Bytes tag = {'T', 'A', 'G'};
    tag.resize(128, 0);
    return tag;
}

class ApeTagTest : public ::testing::Test {
protected:
    // Writes 3000 bytes of 0x11 in place of audio and then the tail, so a tag in the tail starts
    // at offset 3000. The name is fixed: a second call in the same test writes to the same path,
    // so check the first file before making another.
    std::string write(const Bytes& tail)
    {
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
    // The list value needs its explicit length of 7, since a plain literal would end at the zero
    // between One and Two.
    const std::vector<Item> items = {
        {"Title", "T\xC3\xAFtle"},           {"ARTIST", std::string("One\0Two", 7)}, {"Album", "A"},
        {"Year", "2004-05-06"},              {"Track", "3/12"},                       {"Genre", "Rock"},
        {"Original Artist", "Someone"},      {"MOOD", "calm"},                        {"Link", "x", 4},
        {"Cover Art (Back)", "b.jpg\0", 2},
    };
    // The two rounds cover two layouts: a tag with a header at the very end of the file, and one
    // without a header that is followed by an ID3v1 tag.
    for (const bool withId3v1 : {false, true}) {
        SCOPED_TRACE(withId3v1);
        Bytes tail = apeTag(items, !withId3v1);
        if (withId3v1) {
            const Bytes v1 = id3v1();
            tail.insert(tail.end(), v1.begin(), v1.end());
        }
        TagSet tags;
        ASSERT_TRUE(ReadApeTag(write(tail), tags));
        EXPECT_EQ(text(tags.Title), u"T\u00EFtle");
        // The zero between the values of a list comes out as "; " in the single text field.
        EXPECT_EQ(text(tags.Artist), u"One; Two");
        EXPECT_EQ(text(tags.Album), u"A");
        EXPECT_EQ(text(tags.Genre), u"Rock");
        EXPECT_EQ(text(tags.OriginalArtist), u"Someone");
        // Only the leading number counts: 2004 out of 2004-05-06, and below it 3 out of 3/12.
        EXPECT_EQ(tags.Year, 2004);
        EXPECT_EQ(tags.TrackNumber, 3);
        // Seven of the ten items have a field of their own, and Link and the cover are dropped for
        // their flags, which leaves MOOD. The ASSERT also guards the index on the next line.
        ASSERT_EQ(tags.NamedTags.size(), 1u) << "binary items and locators are not text";
        EXPECT_EQ(text(tags.NamedTags[0].Name), u"MOOD");
    }
}

// With FillIn a field that already has a value wins over the tag: the title and the year 2001
// stay, and only the empty artist is taken from the file.
TEST_F(ApeTagTest, FillInKeepsWhatIsThere)
{
    const std::string path = write(apeTag({{"Title", "Ape"}, {"Artist", "Ape artist"}, {"Year", "1999"}}));
    TagSet tags;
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
    // 3000 bytes without any tag: the reader must say that it found none.
    EXPECT_FALSE(ReadApeTag(write({}), tags));
    Bytes tooLarge = apeTag({{"Title", "x"}});
    // The size stands 12 bytes into the footer. Setting its two low bytes turns 47 into 65535,
    // while the whole file has 3079 bytes.
    tooLarge[tooLarge.size() - 32 + 12] = 0xFF;  // a size past the file's start
    tooLarge[tooLarge.size() - 32 + 13] = 0xFF;
    EXPECT_FALSE(ReadApeTag(write(tooLarge), tags));
    Bytes longValue = apeTag({{"Title", "first"}, {"Artist", "second"}});
    // Offset 32 is the first byte after the header, the low byte of the first value's size. It
    // goes from 5 to 255, though both items together take only 40 bytes. The tag is still
    // recognised, but the artist behind the broken item is not reached.
    longValue[32] = 0xFF;  // the first value's size runs past the items
    EXPECT_TRUE(ReadApeTag(write(longValue), tags));
    EXPECT_EQ(text(tags.Artist), u"");

    // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    std::mt19937 random(7);
    const Bytes good = apeTag({{"Title", "t"}, {"Artist", std::string("a\0b", 3)}, {"Comment", "c"}});
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = good;
        for (int i = 0; i < 4; ++i) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        TagSet any;
        // The result is not checked, since four random bytes may or may not spoil the tag. The
        // round only asks that the reader comes back from whatever sizes, counts and keys it
        // meets.
        ReadApeTag(write(damaged), any);
    }
}

}  // namespace

// ---- Saving -----------------------------------------------------------------------------------

namespace {
namespace saving {

using orvi::test::readFile;

// What readBack finds without the help of ReadApeTag. tagAt is the offset of the tag's header in
// the file.
struct Saved {
    Bytes file;
    std::vector<Item> items;  // as the saved tag holds them, read back by hand
    std::size_t tagAt = 0;
};

// The reverse of le32; four bytes must be there from the given offset. The top byte is widened
// before its shift, because a byte of 0x80 or more shifted by 24 does not fit a signed int.
std::uint32_t at32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// The items of the tag whose footer ends `tailBytes` before the file's end.
Saved readBack(const std::string& path, std::size_t tailBytes = 0)
{
    Saved s;
    s.file = readFile(path);
    // The footer is the last 32 bytes of the tag. With an ID3v1 tag behind it (tailBytes 128) it
    // starts 160 bytes before the end of the file.
    const std::size_t footer = s.file.size() - tailBytes - 32;
    EXPECT_EQ(std::string(s.file.begin() + footer, s.file.begin() + footer + 8), "APETAGEX");
    const std::uint32_t size = at32(s.file, footer + 12);
    const std::uint32_t count = at32(s.file, footer + 16);
    // The stated size covers items and footer, so counting it back from the footer's end gives the
    // first item. For Title with Xyz the items take 17 bytes, the size is 49 and the first item
    // lies 17 bytes before the footer.
    std::size_t at = footer + 32 - size;
    // The header is outside the stated size. A saved tag is expected to have one even when the tag
    // it replaces had none.
    s.tagAt = at - 32;
    EXPECT_EQ(std::string(s.file.begin() + s.tagAt, s.file.begin() + s.tagAt + 8), "APETAGEX") << "a header";
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t length = at32(s.file, at);
        const std::uint32_t flags = at32(s.file, at + 4);
        at += 8;
        std::string key;
        while (s.file[at]) key += static_cast<char>(s.file[at++]);
        // Steps over the zero that ended the key; the value starts right behind it.
        ++at;
        s.items.push_back({key, std::string(s.file.begin() + at, s.file.begin() + at + length), flags});
        at += length;
    }
    return s;
}

// Gives the first item whose key matches exactly, case included, so a lookup also checks the key's
// spelling. "(none)" tells a missing item from one with an empty value.
std::string value(const Saved& s, const std::string& key)
{
    for (const Item& item : s.items)
        if (item.key == key) return item.value;
    return "(none)";
}

}  // namespace saving

TEST_F(ApeTagTest, SavingRewritesTheTextItemsAndKeepsTheRest)
{
    using namespace saving;
    // A file name, a zero and then only the two bytes that open a JPEG: marked as a cover, but
    // with no image to decode.
    const Bytes cover = {'c', '.', 'j', 'p', 'g', 0, 0xFF, 0xD8};
    for (const bool withId3v1 : {false, true}) {
        SCOPED_TRACE(withId3v1 ? "before an ID3v1 tag" : "at the end");
        Bytes tail = apeTag({{"TITLE", "Old"},
                             {"Cover Art (Front)", std::string(cover.begin(), cover.end()), 2},
                             {"Comment", "goes"},
                             {"Mood", "calm"}},
                            false);
        // The ID3v1 tag must still be the last 128 bytes after the APE tag in front of it has
        // changed its length.
        if (withId3v1) {
            const Bytes v1 = id3v1();
            tail.insert(tail.end(), v1.begin(), v1.end());
        }
        const std::string path = write(tail);
        const Bytes before = readFile(path);

        TagSet tags;
        // Reading first matters: it brings the items that the test does not touch, such as Mood,
        // into the tag set that is then saved.
        ASSERT_TRUE(ReadApeTag(path, tags));
        TagSet::SetText(tags.Title, std::u16string_view(u"N\u00e9w"));
        TagSet::SetText(tags.Artist, std::u16string_view(u"One; Two"));
        TagSet::SetText(tags.Comment, std::u16string_view(u""));
        tags.Year = 2001;
        tags.TrackNumber = 4;
        ASSERT_TRUE(RewriteApeTag(path, &tags));

        const Saved s = readBack(path, withId3v1 ? 128 : 0);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 3000, s.file.begin())) << "the audio is untouched";
        EXPECT_EQ(s.tagAt, 3000u);
        if (withId3v1) { EXPECT_TRUE(std::equal(before.end() - 128, before.end(), s.file.end() - 128)); }
        EXPECT_EQ(value(s, "TITLE"), "N\xC3\xA9w") << "the key keeps its spelling and place";
        EXPECT_EQ(s.items.front().key, "TITLE");
        // The way back from reading: "; " in the field is split into values with a zero between
        // them.
        EXPECT_EQ(value(s, "Artist"), std::string("One\0Two", 7)) << "several values";
        EXPECT_EQ(value(s, "Comment"), "(none)") << "an emptied field loses its item";
        EXPECT_EQ(value(s, "Mood"), "calm") << "a named tag";
        EXPECT_EQ(value(s, "Cover Art (Front)"), std::string(cover.begin(), cover.end()))
            << "a cover that cannot be decoded here stays";
        // The old tag had neither a year nor a track, so these items are added.
        EXPECT_EQ(value(s, "Year"), "2001");
        EXPECT_EQ(value(s, "Track"), "4");

        TagSet again;
        ASSERT_TRUE(ReadApeTag(path, again));
        EXPECT_EQ(text(again.Title), u"N\u00e9w");
        EXPECT_EQ(text(again.Artist), u"One; Two");
        EXPECT_EQ(again.Year, 2001);
    }
}

// Abc and Xyz have the same length, so the new tag takes exactly the room of the old one. A file
// written anew and renamed over the old one would show another inode number.
TEST_F(ApeTagTest, ATagOfTheSameSizeIsWrittenInPlace)
{
    using namespace saving;
    const std::string path = write(apeTag({{"Title", "Abc"}}));
    TagSet tags;
    TagSet::SetText(tags.Title, std::u16string_view(u"Xyz"));
    const auto inode = [&] {
        struct stat st{};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    };
    const auto before = inode();
    ASSERT_TRUE(RewriteApeTag(path, &tags));
    EXPECT_EQ(inode(), before) << "not written anew";
    EXPECT_EQ(value(readBack(path), "Title"), "Xyz");
}

TEST_F(ApeTagTest, NothingIsSavedWithoutATagOrATagSet)
{
    const std::string untagged = write({});
    TagSet tags;
    TagSet::SetText(tags.Title, std::u16string_view(u"T"));
    EXPECT_FALSE(RewriteApeTag(untagged, &tags)) << "no APE tag is added";
    // This comparison has to come before the next write, which uses the same path.
    EXPECT_EQ(orvi::test::readFile(untagged), Bytes(3000, 0x11));
    const std::string tagged = write(apeTag({{"Title", "Abc"}}));
    const Bytes before = orvi::test::readFile(tagged);
    // No tag set means nothing to save: the call succeeds and the file stays the same byte for
    // byte.
    EXPECT_TRUE(RewriteApeTag(tagged, nullptr));
    EXPECT_EQ(orvi::test::readFile(tagged), before);
}

}  // namespace

namespace {

// The MPEG handler's save on the file the tag editor opened: when the ID3 tag in front grows,
// the file is written anew and renamed, and the APE tag is then saved into the new file.
TEST_F(ApeTagTest, AnMpegFileWrittenAnewForItsId3TagGetsItsApeTagSavedToo)
{
    TagSet old;
    TagSet::SetText(old.Title, std::u16string_view(u"Old"));
    Id3Tag id3;
    id3.FromTagSet(&old, 2);
    Bytes file = id3.Bytes(2);
    // The ID3 tag is all the file holds so far, so its length is where the audio starts.
    const std::size_t audioStart = file.size();
    for (int frame = 0; frame < 20; ++frame) {
        // The header of an MPEG-1 layer 3 frame with 128 kbit/s at 44.1 kHz and no padding: 144 *
        // 128000 / 44100 gives 417 bytes, header included.
        const Bytes header = {0xFF, 0xFB, 0x90, 0x00};
        file.insert(file.end(), header.begin(), header.end());
        // Each frame is filled with its own number, so a frame that is lost, doubled or shifted
        // shows in the comparison at the end.
        file.resize(file.size() + 417 - 4, static_cast<std::uint8_t>(frame));
    }
    // Copied before the APE tag is appended, so that it holds the 20 frames (8340 bytes) and
    // nothing else.
    const Bytes audio(file.begin() + static_cast<std::ptrdiff_t>(audioStart), file.end());
    const Bytes ape = apeTag({{"Title", "Old"}});
    file.insert(file.end(), ape.begin(), ape.end());
    const std::string path = dir.file("a.mp3");
    orvi::test::writeFile(path, file);

    TagSet tags;
    // 36 characters in place of 3, to make the ID3 tag grow.
    TagSet::SetText(tags.Title, std::u16string_view(u"A title much longer than the old one"));
    orvi::platform::File opened;
    ASSERT_TRUE(opened.open(path, orvi::platform::OpenMode::ReadWrite));
    const auto handler = orvi::formats::DetectFormat(path).Row->Make(orvi::formats::kDetectMp3);
    // The handler takes over the open file, so opened must not be used after this call. It gets
    // the path as well, because the file found there at the end is a new one.
    ASSERT_EQ(handler->WriteTags(std::move(opened), path, &tags), orvi::formats::kHandlerOk);

    // Each tag is read into its own set, so that neither can stand in for the other.
    TagSet fromApe, fromId3;
    ASSERT_TRUE(ReadApeTag(path, fromApe));
    ASSERT_TRUE(ReadMpegTags(path, fromId3));
    EXPECT_EQ(text(fromApe.Title), u"A title much longer than the old one");
    EXPECT_EQ(text(fromId3.Title), u"A title much longer than the old one");
    const Bytes now = orvi::test::readFile(path);
    Id3v2Header header;
    orvi::platform::File check;
    ASSERT_TRUE(check.open(path, orvi::platform::OpenMode::Read) && ReadId3v2Header(check, header));
    // An ID3v2 header is 10 bytes and is not counted in the size it states.
    const std::size_t newAudioStart = 10 + header.size;
    // Keeps the comparison below from running past the end of a file that came out too short.
    ASSERT_GE(now.size(), newAudioStart + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), now.begin() + static_cast<std::ptrdiff_t>(newAudioStart)))
        << "the audio is untouched";
}

}  // namespace
