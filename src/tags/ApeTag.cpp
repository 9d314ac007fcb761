#include "tags/ApeTag.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "com/Text.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "tags/PictureConvert.h"

namespace orvi::tags {
namespace {

constexpr std::size_t kFooterBytes = 32;
constexpr std::int64_t kId3v1Bytes = 128;
constexpr char kPreamble[] = "APETAGEX";
constexpr std::uint32_t kMaxTagBytes = 16u << 20;
constexpr std::uint32_t kMaxItems = 4096;
constexpr std::uint32_t kItemHeaderBytes = 8;
constexpr std::uint32_t kKindMask = 0x6;  // item flags bits 1-2: 0 text, 1 binary, 2 locator
constexpr std::uint32_t kKindBinary = 0x2;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool keyIs(std::string_view key, std::string_view lowerName)
{
    if (key.size() != lowerName.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (lower(key[i]) != lowerName[i]) return false;
    return true;
}

struct TextKey {
    std::string_view name;  // lower case
    BSTR TagSet::*field;
};

constexpr TextKey kTextKeys[] = {
    {"title", &TagSet::Title},       {"artist", &TagSet::Artist},     {"album", &TagSet::Album},
    {"comment", &TagSet::Comment},   {"composer", &TagSet::Composer}, {"copyright", &TagSet::Copyright},
    {"genre", &TagSet::Genre},       {"encodedby", &TagSet::EncodedBy}, {"related", &TagSet::URL},
    {"original artist", &TagSet::OriginalArtist},
};

// The decimal number at the start of text ("3/12" gives 3, "2009-05-01" 2009); 0 when none.
LONG leadingNumber(std::string_view text)
{
    LONG value = 0;
    for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// A text value: its zero-separated values joined with "; ".
std::u16string joinedValues(std::string_view value)
{
    std::u16string joined;
    for (std::size_t start = 0; start <= value.size();) {
        std::size_t end = value.find('\0', start);
        if (end == std::string_view::npos) end = value.size();
        const std::u16string one = com::fromUtf8(value.substr(start, end - start));
        if (!one.empty()) {
            if (!joined.empty()) joined += kValueSeparator;
            joined += one;
        }
        start = end + 1;
    }
    return joined;
}

void applyPicture(std::string_view value, TagSet& tags)
{
    const std::size_t zero = value.find('\0');
    if (zero == std::string_view::npos || zero + 1 >= value.size() || tags.Picture) return;
    std::vector<BYTE> image(value.begin() + static_cast<std::ptrdiff_t>(zero + 1), value.end());
    BYTE* bytes = image.data();
    LONG count = static_cast<LONG>(image.size());
    IPictureDisp* picture = nullptr;
    ConvertPicture(&bytes, &count, u"image/bmp", &picture);
    if (picture) tags.AdoptPicture(picture);
}

void applyItem(std::string_view key, std::uint32_t flags, std::string_view value, TagSet& tags)
{
    if ((flags & kKindMask) == kKindBinary) {
        if (keyIs(key, "cover art (front)")) applyPicture(value, tags);
        return;
    }
    if ((flags & kKindMask) != 0) return;  // an external locator
    for (const TextKey& known : kTextKeys) {
        if (keyIs(key, known.name)) {
            TagSet::SetText(tags.*known.field, joinedValues(value));
            return;
        }
    }
    if (keyIs(key, "year")) {
        tags.Year = leadingNumber(value);
    } else if (keyIs(key, "track")) {
        tags.TrackNumber = leadingNumber(value);
    } else {
        tags.AppendNamedTag(com::fromUtf8(key), joinedValues(value));
    }
}

// The footer's offset: at the end of the file, or before an ID3 version 1 tag; -1 when none.
std::int64_t findFooter(platform::File& file, BYTE footer[kFooterBytes])
{
    const std::int64_t size = file.size();
    for (const std::int64_t end : {size, size - kId3v1Bytes}) {
        const std::int64_t at = end - static_cast<std::int64_t>(kFooterBytes);
        if (at < 0) continue;
        if (file.readAt(at, footer, kFooterBytes) && std::memcmp(footer, kPreamble, 8) == 0) return at;
    }
    return -1;
}

}  // namespace

bool ReadApeTag(const std::string& path, TagSet& tags, ApeFields how)
{
    if (how == ApeFields::FillIn) {
        TagSet ape;
        if (!ReadApeTag(path, ape, ApeFields::Replace)) return false;
        for (BSTR TagSet::*field : TagSetTextFields)
            if (TagSet::isEmpty(tags.*field) && !TagSet::isEmpty(ape.*field)) TagSet::CopyText(tags.*field, ape.*field);
        if (tags.Year == 0) tags.Year = ape.Year;
        if (tags.TrackNumber == 0) tags.TrackNumber = ape.TrackNumber;
        if (tags.NamedTags.empty())
            for (const NamedTag& named : ape.NamedTags) tags.AppendNamedTag(named);
        if (!tags.Picture && ape.Picture) tags.SetPicture(ape.Picture);
        return true;
    }
    platform::File file;
    if (!file.open(path, platform::OpenMode::Read, platform::ShareRead | platform::ShareWrite)) return false;
    BYTE footer[kFooterBytes];
    const std::int64_t footerAt = findFooter(file, footer);
    if (footerAt < 0) return false;
    // The size counts the items and the footer, not the header that may come before them.
    const std::uint32_t size = platform::ReadLe32(footer + 12);
    const std::uint32_t items = platform::ReadLe32(footer + 16);
    if (size < kFooterBytes || size > kMaxTagBytes || size - kFooterBytes > static_cast<std::uint64_t>(footerAt))
        return false;
    std::vector<BYTE> body(size - kFooterBytes);
    if (!body.empty() && !file.readAt(footerAt - static_cast<std::int64_t>(body.size()), body.data(),
                                      static_cast<std::int64_t>(body.size())))
        return false;

    std::size_t at = 0;
    for (std::uint32_t i = 0; i < items && i < kMaxItems && at + kItemHeaderBytes < body.size(); ++i) {
        const std::uint32_t valueBytes = platform::ReadLe32(&body[at]);
        const std::uint32_t flags = platform::ReadLe32(&body[at + 4]);
        const std::size_t keyAt = at + kItemHeaderBytes;
        const void* zero = std::memchr(&body[keyAt], 0, body.size() - keyAt);
        if (!zero) break;
        const std::size_t keyEnd = static_cast<std::size_t>(static_cast<const BYTE*>(zero) - body.data());
        if (valueBytes > body.size() - keyEnd - 1) break;
        const std::string_view key(reinterpret_cast<const char*>(&body[keyAt]), keyEnd - keyAt);
        const std::string_view value(reinterpret_cast<const char*>(&body[keyEnd + 1]), valueBytes);
        applyItem(key, flags, value, tags);
        at = keyEnd + 1 + valueBytes;
    }
    return true;
}

}  // namespace orvi::tags
