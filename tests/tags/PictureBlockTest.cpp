/*
 * Checks the Base64 coder, the serialized picture block and the use of both in Ogg comments. A
 * picture travels from image bytes to a PictureBlock, then to serialized bytes, to Base64, and at
 * last to a comment of the form name=value. VorbisCommentReader takes such comments into the
 * TagSet it was given, and OggCommentsFrom turns the set back into comments. The tests follow this
 * path in both directions and damage the data at single stages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tags/PictureBlock.h"
#include "tags/VorbisComments.h"

using namespace orvi::tags;
using orvi::test::fixture;
using orvi::test::readFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, EncodesAndDecodesTheStandardVectors)
{
    // The last entry needs its length stated, because it ends in a zero byte. FF FE 00 splits into
    // the six-bit groups 63, 63, 56 and 0, which gives "//4A" and so covers the end of the
    // alphabet.
    const std::pair<std::string, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& [plain, coded] : vectors) {
        SCOPED_TRACE(coded);
        const Bytes bytes = bytesOf(plain);
        EXPECT_EQ(coded, EncodeBase64(bytes.data(), bytes.size()));
        EXPECT_EQ(bytes, DecodeBase64(coded));
    }
    // Line breaks inside the text are passed over, though a space is refused in the next test.
    EXPECT_EQ(bytesOf("foobar"), DecodeBase64("Zm9v\r\nYmFy"));
    EXPECT_EQ(bytesOf("fo"), DecodeBase64("Zm8")) << "padding may be left out";
}

TEST(Base64, RefusesWhatIsNotBase64)
{
    // In turn: a foreign character; a lone last character, twice, which has six bits and cannot
    // fill a byte; data after padding; too much padding; a space; and the URL variant of the
    // alphabet.
    for (const char* bad : {"Zm9v!", "Z", "Zm9vY", "Zg=a", "Zg===", "Zm 9v", "-_8="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeBase64(bad).has_value());
    }
}

// The description has 4 characters but 5 bytes in UTF-8, so a length counted in characters would
// show.
PictureBlock sampleBlock()
{
    PictureBlock block;
    block.type = 4;
    block.mimeType = "image/png";
    block.description = "Caf\xC3\xA9";
    block.width = 640;
    block.height = 480;
    block.depth = 24;
    block.colors = 0;
    block.data = {0x89, 'P', 'N', 'G', 1, 2, 3};
    return block;
}

TEST(PictureBlock, SerializedBlockParsesBack)
{
    const PictureBlock block = sampleBlock();
    const Bytes bytes = SerializePictureBlock(block);
    // Eight four-byte numbers make 32: type, three lengths, width, height, depth and colors. The
    // MIME type, the description and the image add 9, 5 and 7.
    ASSERT_EQ(32u + 9 + 5 + 7, bytes.size());
    // Type 4, then the MIME type length 9, both most significant byte first, then the first letter
    // of "image/png". The extra parentheses keep the macro from splitting the braces at their
    // commas.
    EXPECT_EQ((Bytes{0, 0, 0, 4, 0, 0, 0, 9, 'i'}), Bytes(bytes.begin(), bytes.begin() + 9));
    const auto back = ParsePictureBlock(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(block.type, back->type);
    EXPECT_EQ(block.mimeType, back->mimeType);
    EXPECT_EQ(block.description, back->description);
    EXPECT_EQ(640u, back->width);
    EXPECT_EQ(480u, back->height);
    EXPECT_EQ(24u, back->depth);
    EXPECT_EQ(block.data, back->data);
}

TEST(PictureBlock, CutOrOverlongBlocksAreRefused)
{
    const Bytes bytes = SerializePictureBlock(sampleBlock());
    // Tries each shorter length from 0 up, so the cut falls once inside or after every field.
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(ParsePictureBlock(bytes.data(), size)) << "cut to " << size;
    Bytes overlong = bytes;
    // Byte 4 is the top byte of the MIME type length, which turns 9 into 0xFF000009.
    overlong[4] = 0xFF;  // a MIME type length far past the block
    EXPECT_FALSE(ParsePictureBlock(overlong.data(), overlong.size()));
    // The block is complete and its lengths are right, but one without image bytes is refused too.
    PictureBlock empty = sampleBlock();
    empty.data.clear();
    const Bytes noImage = SerializePictureBlock(empty);
    EXPECT_FALSE(ParsePictureBlock(noImage.data(), noImage.size()));
}

// A METADATA_BLOCK_PICTURE comment of a picture block holding these image bytes.
std::string pictureComment(std::uint32_t type, const Bytes& image, const char* name = "METADATA_BLOCK_PICTURE")
{
    // The fields not set here keep their defaults, and the MIME type is image/png even if the
    // image bytes are something else.
    PictureBlock block;
    block.type = type;
    block.mimeType = "image/png";
    block.data = image;
    const Bytes bytes = SerializePictureBlock(block);
    return std::string(name) + "=" + EncodeBase64(bytes.data(), bytes.size());
}

TEST(OggPicture, TheFirstFrontCoverThatDecodesIsThePictureAndOthersStayNamedTags)
{
    const Bytes png = readFile(fixture("tags/cover.png"));
    TagSet tags;
    VorbisCommentReader reader(tags);
    reader.ApplyOgg(pictureComment(4, png));                                // back cover
    reader.ApplyOgg(pictureComment(3, bytesOf("not an image")));            // cannot be shown
    reader.ApplyOgg(pictureComment(3, png, "metadata_block_picture"));      // the picture
    reader.ApplyOgg(pictureComment(3, png));                                // a second front cover
    reader.ApplyOgg("METADATA_BLOCK_PICTURE=not base64!");
    ASSERT_NE(nullptr, tags.Picture);
    // The back cover, the undecodable image, the second front cover and the text that is not
    // Base64 are kept, so nothing from the file is lost.
    ASSERT_EQ(4u, tags.NamedTags.size());
    for (const NamedTag& named : tags.NamedTags)
        EXPECT_EQ(u"METADATA_BLOCK_PICTURE", std::u16string(TagSet::text(named.Name)));
}

TEST(OggPicture, ThePictureIsWrittenLastAsAJpegFrontCover)
{
    const Bytes png = readFile(fixture("tags/cover.png"));
    TagSet tags;
    TagSet::SetText(tags.Title, u"T");
    // The reader is a temporary, but it fills the set it was given, so the picture outlives it.
    VorbisCommentReader(tags).ApplyOgg(pictureComment(3, png));
    ASSERT_NE(nullptr, tags.Picture);

    const std::vector<VorbisComment> comments = OggCommentsFrom(tags);
    ASSERT_FALSE(comments.empty());
    EXPECT_EQ("METADATA_BLOCK_PICTURE", comments.back().first);
    const auto bytes = DecodeBase64(comments.back().second);
    ASSERT_TRUE(bytes);
    const auto block = ParsePictureBlock(bytes->data(), bytes->size());
    ASSERT_TRUE(block);
    // Type 3 is the front cover. The image came in as a PNG and goes out as a JPEG, which the
    // first two bytes confirm.
    EXPECT_EQ(3u, block->type);
    EXPECT_EQ("image/jpeg", block->mimeType);
    ASSERT_GE(block->data.size(), 2u);
    EXPECT_EQ(0xFF, block->data[0]);
    EXPECT_EQ(0xD8, block->data[1]);
    EXPECT_GT(block->width, 0u);
    EXPECT_GT(block->height, 0u);

    TagSet back;
    // Feeds the written comment to a new reader: it must be taken as the picture and not left as a
    // named tag.
    VorbisCommentReader(back).ApplyOgg(comments.back().first + "=" + comments.back().second);
    EXPECT_NE(nullptr, back.Picture);
    EXPECT_TRUE(back.NamedTags.empty());
}

TEST(OggPicture, AStoredCoverThatThePictureShowsIsKeptAsStored)
{
    const std::string stored = pictureComment(3, readFile(fixture("tags/cover.png")));
    const std::string otherCover = pictureComment(3, readFile(fixture("tags/alpha.png")), "metadata_block_picture");
    TagSet tags;
    VorbisCommentReader(tags).ApplyOgg(stored);
    ASSERT_NE(nullptr, tags.Picture);

    // The views point into stored, which has to outlive the list. The broken cover before it must
    // be passed over in the search for the one the picture came from.
    const std::vector<std::string_view> withCover = {"TITLE=x", "metadata_block_picture=garbage", stored};
    const std::vector<VorbisComment> kept = OggCommentsFrom(tags, withCover);
    ASSERT_FALSE(kept.empty());
    // Name and value must match the stored text exactly, so the PNG was not converted to a JPEG.
    EXPECT_EQ(stored, kept.back().first + "=" + kept.back().second);

    // The cover reading takes is another image: the picture is encoded anew.
    const std::vector<VorbisComment> replaced = OggCommentsFrom(tags, {otherCover, stored});
    // The matching cover is in the list, but second. The first usable one decides, and that is the
    // other image.
    ASSERT_FALSE(replaced.empty());
    EXPECT_EQ("METADATA_BLOCK_PICTURE", replaced.back().first);
    const auto bytes = DecodeBase64(replaced.back().second);
    ASSERT_TRUE(bytes);
    const auto block = ParsePictureBlock(bytes->data(), bytes->size());
    ASSERT_TRUE(block);
    EXPECT_EQ("image/jpeg", block->mimeType);
}

}  // namespace
