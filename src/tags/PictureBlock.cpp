/*
 * Converts picture blocks between their big-endian byte layout, a PictureBlock, base64 text and
 * the TagSet's picture object. On the way in, base64 text is decoded, parsed into a block and, for
 * a front cover, loaded as the TagSet's picture; on the way out the picture is saved as JPEG,
 * described in a block, serialized and encoded. The parser and the serializer go through the
 * fields in the same order, so a change to one needs the same change in the other. Failures come
 * back as an empty optional or false.
 */
#include "tags/PictureBlock.h"

#include <array>
#include <limits>

#include "platform/ByteOrder.h"
#include "platform/Image.h"
#include "tags/PictureConvert.h"

namespace orvi::tags {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Three 8-bit channels; goes into every block that FrontCoverBlockOf builds.
constexpr std::uint32_t kJpegDepth = 24;

// A cursor over borrowed bytes, which must outlive it. at_ never passes size_, so size_ - at_
// cannot wrap below zero.
class BlockReader {
public:
    BlockReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    bool number(std::uint32_t& value)
    {
        if (size_ - at_ < 4) return false;
        value = std::uint32_t{bytes_[at_]} << 24 | std::uint32_t{bytes_[at_ + 1]} << 16 |
                std::uint32_t{bytes_[at_ + 2]} << 8 | bytes_[at_ + 3];
        at_ += 4;
        return true;
    }

    // A length and that many bytes.
    template <typename Container>
    bool counted(Container& into)
    {
        std::uint32_t length = 0;
        // Comparing with the bytes left, rather than adding length to at_, keeps a huge length
        // from overflowing the sum.
        if (!number(length) || length > size_ - at_) return false;
        into.assign(bytes_ + at_, bytes_ + at_ + length);
        at_ += length;
        return true;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Writes what BlockReader::counted reads: a 32-bit length, then the bytes.
template <typename Container>
void putCounted(std::vector<std::uint8_t>& out, const Container& bytes)
{
    platform::AppendBe32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The alphabet index of a base64 character, -1 outside it.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<PictureBlock> ParsePictureBlock(const std::uint8_t* bytes, std::size_t size)
{
    if (!bytes) return std::nullopt;
    BlockReader in(bytes, size);
    PictureBlock block;
    // The || chain reads the fields in their stored order and stops at the first that does not
    // fit.
    if (!in.number(block.type) || !in.counted(block.mimeType) || !in.counted(block.description) ||
        !in.number(block.width) || !in.number(block.height) || !in.number(block.depth) || !in.number(block.colors) ||
        !in.counted(block.data) || block.data.empty())
        return std::nullopt;
    return block;
}

std::vector<std::uint8_t> SerializePictureBlock(const PictureBlock& block)
{
    std::vector<std::uint8_t> out;
    // 32 is eight 4-byte numbers: the type, three lengths, and width, height, depth and colors.
    out.reserve(32 + block.mimeType.size() + block.description.size() + block.data.size());
    platform::AppendBe32(out, block.type);
    putCounted(out, block.mimeType);
    putCounted(out, block.description);
    for (std::uint32_t n : {block.width, block.height, block.depth, block.colors}) platform::AppendBe32(out, n);
    putCounted(out, block.data);
    return out;
}

std::string EncodeBase64(const std::uint8_t* bytes, std::size_t size)
{
    std::string out;
    // Each started group of 3 bytes gives 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        // Bytes missing from the last group count as zero, and '=' stands for the characters that
        // would hold nothing else. The single byte 0x4D gives indexes 19 and 16, so "TQ==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? bytes[i + 2] : 0);
        out += kBase64Alphabet[group >> 18];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += left > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kBase64Alphabet[group & 63] : '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int filled = 0;
    // Padding is counted, not required: "TQ" and "TQ==" both decode to 0x4D.
    int padding = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = base64Value(c);
        if (value < 0 || padding > 0) return std::nullopt;  // data after the padding
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++filled == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            filled = 0;
        }
    }
    // A last group of 2 or 3 characters holds 1 or 2 bytes; a single one holds none.
    if (filled == 1 || padding > 2) return std::nullopt;
    // Two characters carry 12 bits, of which the low 4 are filler: "TQ" is 19 * 64 + 16 = 1232,
    // and 1232 >> 4 is 77, or 0x4D. Three carry 18 bits with 2 of filler.
    if (filled == 2) out.push_back(static_cast<std::uint8_t>(group >> 4));
    if (filled == 3) {
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

bool TakeFrontCover(const PictureBlock& block, TagSet& tags)
{
    if (block.type != kPictureTypeFrontCover || block.data.empty() ||
        block.data.size() > static_cast<std::size_t>(std::numeric_limits<LONG>::max()))
        return false;
    std::vector<std::uint8_t> image = block.data;  // ConvertPicture takes a writable pointer
    BYTE* bytes = image.data();
    LONG count = static_cast<LONG>(image.size());
    IPictureDisp* picture = nullptr;
    // A null picture with bytes present selects decoding. As BMP is lossless, the picture is
    // loaded from the block's own bytes and keeps them, so a JPEG cover can later be saved
    // unchanged.
    ConvertPicture(&bytes, &count, u"image/bmp", &picture);
    // The TagSet has not been touched yet, so a failed decode leaves its old picture in place.
    if (!picture) return false;
    tags.AdoptPicture(picture);
    return true;
}

std::optional<PictureBlock> FrontCoverBlockOf(const TagSet& tags)
{
    if (!tags.Picture) return std::nullopt;
    BYTE* jpeg = nullptr;
    LONG count = 0;
    IPictureDisp* picture = tags.Picture;
    // A null jpeg with a picture set selects encoding, which allocates a process-heap block that
    // has to be freed here.
    ConvertPicture(&jpeg, &count, u"image/jpeg", &picture);
    if (!jpeg) return std::nullopt;
    PictureBlock block;
    if (count > 0) block.data.assign(jpeg, jpeg + count);
    HeapFree(GetProcessHeap(), 0, jpeg);
    platform::Image image;
    // Decoded only to learn the width and height that the block states; type and colors keep their
    // defaults.
    if (block.data.empty() || !platform::DecodeImage(block.data.data(), block.data.size(), image)) return std::nullopt;
    block.mimeType = "image/jpeg";
    block.width = image.width;
    block.height = image.height;
    block.depth = kJpegDepth;
    return block;
}

}  // namespace orvi::tags
