/*
 * Checks RewriteId3Tags, which saves tags into an existing file, against the exact bytes that
 * result. The tests compose a file from an optional version 2 tag, kAudio and an optional version
 * 1 block, rewrite it, and cut it apart again by the size in the header and the 128-byte tail, to
 * see that the audio is unchanged. The tags are built and read back with Id3Tag. The shared
 * fixture supplies a directory with one file and a TagSet titled "New title". The last test
 * repeats a growing save under size limits and kills.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/FaultInjection.h"
#include "support/TestSupport.h"
#include "tags/Id3FileTags.h"
#include "tags/Id3Tag.h"

using namespace orvi::tags;
using orvi::test::namesIn;
using orvi::test::readFile;
using orvi::test::TempDir;
using orvi::test::writeFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Stands in for MPEG frames: no "ID3" or "TAG" anywhere.
const Bytes kAudio = [] {
    Bytes b(5000);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = i % 2 ? 0x55 : 0xAA;
    return b;
}();

std::uint32_t synchsafe(const Bytes& b, std::size_t at)
{
    // Each byte carries seven bits, the highest first, and the size leaves out the 10-byte header.
    // Bytes 0, 0, 0x1F, 0x76 give 31 * 128 + 118 = 4086, the size of a tag that takes 4096 bytes.
    return std::uint32_t(b[at]) << 21 | std::uint32_t(b[at + 1]) << 14 | std::uint32_t(b[at + 2]) << 7 | b[at + 3];
}

// A version 2 tag with that title, padded to total bytes.
Bytes version2(std::u16string_view title, std::size_t total = 0)
{
    TagSet tags;
    TagSet::SetText(tags.Title, title);
    Id3Tag tag;
    tag.FromTagSet(&tags, 2);
    Bytes b = tag.Bytes(2);
    // Growing the tag means adding zero bytes and also restating the size at bytes 6 to 9;
    // otherwise a reader would take the padding for audio. A total no larger than the tag changes
    // nothing.
    if (total > b.size()) {
        b.resize(total, 0);
        const std::uint32_t size = static_cast<std::uint32_t>(total - 10);
        for (int i = 0; i < 4; ++i) b[6 + i] = static_cast<std::uint8_t>((size >> (7 * (3 - i))) & 0x7F);
    }
    return b;
}

Bytes version1(std::u16string_view title)
{
    TagSet tags;
    TagSet::SetText(tags.Title, title);
    Id3Tag tag;
    tag.FromTagSet(&tags, 1);
    return tag.Bytes(1);
}

bool contains(const Bytes& b, const std::string& text)
{
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

std::u16string titleRead(const std::string& path, int version)
{
    TagSet tags;
    Id3Tag tag;
    // The marker separates a file without a tag of this version from a tag whose title is empty.
    if (!tag.ReadFile(path, tags, version)) return u"(none)";
    return std::u16string(TagSet::text(tags.Title));
}

class Id3Rewrite : public ::testing::Test {
protected:
    std::string put(const Bytes& b)
    {
        writeFile(path, b);
        return path;
    }
    void SetUp() override { TagSet::SetText(tags.Title, u"New title"); }

    // The directory is declared before the path, since members are initialised in this order and
    // the path is made from it.
    TempDir dir;
    std::string path = dir.file("song.mp3");
    TagSet tags;
};

}  // namespace

TEST_F(Id3Rewrite, AFileWithoutTagsGetsAVersion2TagInFront)
{
    put(kAudio);
    ASSERT_TRUE(RewriteId3Tags(path, &tags));
    const Bytes b = readFile(path);
    ASSERT_GT(b.size(), kAudio.size());
    const std::size_t tagBytes = 10 + synchsafe(b, 6);
    EXPECT_EQ(Bytes(b.begin() + tagBytes, b.end()), kAudio);
    EXPECT_TRUE(contains(b, "TIT2") && contains(b, "TRCK"));
    // version2 builds the same frames without added room, so the difference is the padding alone.
    EXPECT_GE(tagBytes - version2(u"New title").size(), 1024u) << "room for the next save";
    EXPECT_EQ(titleRead(path, 2), u"New title");
    EXPECT_EQ(titleRead(path, 1), u"(none)") << "no version 1 tag is added";
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.mp3"});
}

TEST_F(Id3Rewrite, AVersion1OnlyFileKeepsItsShapeAndNullTagsRemoveTheBlock)
{
    put(kAudio + version1(u"Old"));
    ASSERT_TRUE(RewriteId3Tags(path, &tags));
    Bytes b = readFile(path);
    // The old block is replaced, not followed by a second one, so the length stays at audio plus
    // 128.
    EXPECT_EQ(b.size(), kAudio.size() + 128);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + kAudio.size()), kAudio);
    EXPECT_EQ(titleRead(path, 1), u"New title");
    EXPECT_EQ(titleRead(path, 2), u"(none)");

    ASSERT_TRUE(RewriteId3Tags(path, nullptr));
    EXPECT_EQ(readFile(path), kAudio);
    ASSERT_TRUE(RewriteId3Tags(path, nullptr)) << "nothing to do";
    EXPECT_EQ(readFile(path), kAudio);
}

// The new, smaller tag fills the old one's space: the header's size covers the padding and
// no byte of the old tag stays.
TEST_F(Id3Rewrite, ATagThatFitsIsWrittenInPlaceOverTheWholeOldSpace)
{
    // The old tag is padded to 4096 bytes, far more than the new one needs, so the audio does not
    // have to move.
    const Bytes old = version2(u"An old private title", 4096);
    put(old + kAudio + version1(u"Old one"));
    ASSERT_TRUE(RewriteId3Tags(path, &tags));
    const Bytes b = readFile(path);
    ASSERT_EQ(b.size(), old.size() + kAudio.size() + 128);
    EXPECT_EQ(synchsafe(b, 6), 4096u - 10);
    EXPECT_FALSE(contains(b, "private"));
    EXPECT_EQ(Bytes(b.begin() + 4096, b.begin() + 4096 + kAudio.size()), kAudio);
    EXPECT_EQ(titleRead(path, 2), u"New title");
    EXPECT_EQ(titleRead(path, 1), u"New title");
}

TEST_F(Id3Rewrite, ALargerTagWritesTheFileAnewKeepingAudioAndPermissions)
{
    put(version2(u"Old") + kAudio + version1(u"Old"));
    // 0640 is unlikely to be the mode a newly created file gets, so the check below shows that the
    // old mode was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // 3000 characters cannot fit in the space of the small old tag, which forces the path that
    // writes the whole file anew.
    TagSet::SetText(tags.Comment, std::u16string(3000, u'c'));
    ASSERT_TRUE(RewriteId3Tags(path, &tags));
    const Bytes b = readFile(path);
    const std::size_t tagBytes = 10 + synchsafe(b, 6);
    EXPECT_EQ(Bytes(b.begin() + tagBytes, b.end() - 128), kAudio);
    EXPECT_EQ(titleRead(path, 2), u"New title");
    EXPECT_EQ(titleRead(path, 1), u"New title");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.mp3"});
}

TEST_F(Id3Rewrite, WithoutTagsAnExistingVersion2TagStays)
{
    const Bytes before = version2(u"Kept") + kAudio;
    put(before);
    ASSERT_TRUE(RewriteId3Tags(path, nullptr));
    EXPECT_EQ(readFile(path), before);
}

TEST_F(Id3Rewrite, AFileThatCannotBeReadIsAFailure) { EXPECT_FALSE(RewriteId3Tags(dir.file("missing.mp3"), &tags)); }

// A full disk or a kill at any byte of a save that grows the file leaves the old file or the
// new one; a failed save says so.
TEST_F(Id3Rewrite, ASaveCutShortLeavesTheOldFileOrTheNew)
{
    const Bytes before = version2(u"Old") + kAudio + version1(u"Old");
    TagSet::SetText(tags.Comment, std::u16string(3000, u'c'));
    put(before);
    // One undisturbed save gives the expected new bytes. The limits are taken below that length,
    // so a save that needs the full length cannot finish.
    ASSERT_TRUE(RewriteId3Tags(path, &tags));
    const Bytes after = readFile(path);

    for (std::uint64_t limit : orvi::test::limitsBelow(after.size(), 24)) {
        put(before);
        bool saved;
        {
            // The limit applies only within this block; the checks after it and the next put must
            // run without it.
            orvi::test::FileSizeLimit full(limit);
            saved = RewriteId3Tags(path, &tags);
        }
        EXPECT_FALSE(saved) << limit;
        EXPECT_EQ(readFile(path), before) << limit;
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.mp3"}) << limit;
    }
    for (std::uint64_t limit : orvi::test::limitsBelow(after.size(), 24)) {
        put(before);
        // A killed save cannot report a result or tidy up, so only the content of the file is
        // checked here and not the names in the directory.
        EXPECT_TRUE(orvi::test::runKilledAtByte(limit, [&] { RewriteId3Tags(path, &tags); })) << limit;
        const Bytes found = readFile(path);
        EXPECT_TRUE(found == before || found == after) << limit;
    }
}
