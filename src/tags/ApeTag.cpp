/*
 * Reads, detects and rewrites APE tags at the end of an audio file or just before an ID3v1 tag.
 * Each entry point goes through locateApeTag, which finds the footer, checks the sizes it gives
 * and returns the items with the tag's byte range. Reading maps the items onto a TagSet. Rewriting
 * merges a TagSet into the old items, builds a version 2 tag and puts it in the old range: in
 * place when the size is equal, through a replacement file otherwise. A file without a tag is left
 * alone, and the functions return false for it.
 */
#include "tags/ApeTag.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "com/Text.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/FileReplacement.h"
#include "tags/PictureConvert.h"

namespace orvi::tags {
namespace {

constexpr std::size_t kFooterBytes = 32;
constexpr std::int64_t kId3v1Bytes = 128;
constexpr char kPreamble[] = "APETAGEX";
// The size comes from the file, so it is bounded before a buffer of that size is allocated: 16 <<
// 20 is 16,777,216 bytes.
constexpr std::uint32_t kMaxTagBytes = 16u << 20;
constexpr std::uint32_t kMaxItems = 4096;
// An item starts with 4 bytes of value length and 4 of flags; the key, a zero byte and the value
// follow.
constexpr std::uint32_t kItemHeaderBytes = 8;
constexpr std::uint32_t kKindMask = 0x6;  // item flags bits 1-2: 0 text, 1 binary, 2 locator
constexpr std::uint32_t kKindBinary = 0x2;
constexpr std::uint32_t kVersion2 = 2000;
constexpr std::uint32_t kHasHeader = 1u << 31;
constexpr std::uint32_t kIsHeader = 1u << 29;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Ignores ASCII case by folding key alone, so lowerName must already be in lower case.
bool keyIs(std::string_view key, std::string_view lowerName)
{
    if (key.size() != lowerName.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (lower(key[i]) != lowerName[i]) return false;
    return true;
}

struct TextKey {
    std::string_view name;  // lower case
    // A pointer to member, so that one loop can reach any text field as tags.*field.
    BSTR TagSet::*field;
};

// Text keys not listed here, other than year and track, become named tags in applyItem. The fields
// must agree with keyNameOf, which gives the spelling used for writing.
constexpr TextKey kTextKeys[] = {
    {"title", &TagSet::Title},       {"artist", &TagSet::Artist},     {"album", &TagSet::Album},
    {"comment", &TagSet::Comment},   {"composer", &TagSet::Composer}, {"copyright", &TagSet::Copyright},
    {"genre", &TagSet::Genre},       {"encodedby", &TagSet::EncodedBy}, {"related", &TagSet::URL},
    {"original artist", &TagSet::OriginalArtist},
};

// The decimal number at the start of text ("3/12" gives 3, "2009-05-01" 2009); 0 when none.
LONG leadingNumber(std::string_view text)
{
    // The bound in the loop keeps the value inside a 32-bit LONG: another digit is taken only
    // below 100000000, so the largest result is 999999999 and "1234567890" gives 123456789.
    LONG value = 0;
    for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// A text value: its zero-separated values joined with "; ".
std::u16string joinedValues(std::string_view value)
{
    std::u16string joined;
    // Empty values are skipped: a, zero, zero, b gives "a; b". After the last value start is size
    // + 1, which ends the loop.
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
    // The value is a file name, a zero byte and the image. Without the zero byte or any image
    // bytes nothing happens, and a picture already set is kept, so the first front cover that
    // decodes wins.
    if (zero == std::string_view::npos || zero + 1 >= value.size() || tags.Picture) return;
    std::vector<BYTE> image(value.begin() + static_cast<std::ptrdiff_t>(zero + 1), value.end());
    // Given bytes and a null picture, ConvertPicture decodes; frontCoverValue calls it the other
    // way round. The picture stays null when the image cannot be decoded.
    BYTE* bytes = image.data();
    LONG count = static_cast<LONG>(image.size());
    IPictureDisp* picture = nullptr;
    ConvertPicture(&bytes, &count, u"image/bmp", &picture);
    if (picture) tags.AdoptPicture(picture);
}

void applyItem(std::string_view key, std::uint32_t flags, std::string_view value, TagSet& tags)
{
    // Other binary items have no place in the tag set; itemsAfterSave carries them over from the
    // old tag.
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
        // The key keeps its spelling as the name, so a later save can match it to its old item.
        tags.AppendNamedTag(com::fromUtf8(key), joinedValues(value));
    }
}

// The footer's offset: at the end of the file, or before an ID3 version 1 tag; -1 when none.
std::int64_t findFooter(platform::File& file, BYTE footer[kFooterBytes])
{
    // Both places a footer may take, at the end and before an ID3v1 tag, in one read.
    constexpr auto kTailBytes = static_cast<std::int64_t>(kId3v1Bytes + kFooterBytes);
    // 128 + 32 = 160 bytes. In a file of 1000 bytes the tail starts at 840, and a footer may start
    // at 968 or, before an ID3v1 tag, at 840.
    BYTE tail[kTailBytes];
    const std::int64_t size = file.size();
    const std::int64_t tailAt = std::max<std::int64_t>(size - kTailBytes, 0);
    if (size < static_cast<std::int64_t>(kFooterBytes) || !file.readAt(tailAt, tail, size - tailAt)) return -1;
    for (const std::int64_t end : {size, size - static_cast<std::int64_t>(kId3v1Bytes)}) {
        const std::int64_t at = end - static_cast<std::int64_t>(kFooterBytes);
        // In a short file the second place lies before the bytes read: with 100 bytes, at is -60
        // while the tail starts at 0.
        if (at < tailAt) continue;
        const BYTE* candidate = tail + (at - tailAt);
        if (std::memcmp(candidate, kPreamble, 8) == 0) {
            std::memcpy(footer, candidate, kFooterBytes);
            return at;
        }
    }
    return -1;
}


// The strings hold raw bytes, so a value may contain zero bytes, between several texts or inside
// an image.
struct ApeItem {
    std::string key;
    std::uint32_t flags = 0;
    std::string value;
};

// The tag's bytes from its header (or first item) to the end of its footer, and its items.
struct ApeLocation {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<ApeItem> items;
};

// Fails when there is no footer, the size is out of range or a read fails. An item that does not
// fit the body only ends the list: the items before it are kept and the result is still true.
bool locateApeTag(platform::File& file, ApeLocation& found)
{
    BYTE footer[kFooterBytes];
    const std::int64_t footerAt = findFooter(file, footer);
    if (footerAt < 0) return false;
    // The size counts the items and the footer, not the header that may come before them.
    const std::uint32_t size = platform::ReadLe32(footer + 12);
    const std::uint32_t items = platform::ReadLe32(footer + 16);
    const std::uint32_t flags = platform::ReadLe32(footer + 20);
    // The first test keeps the subtraction from wrapping, the last makes the items fit before the
    // footer. With the footer at 968 and a size of 500, the body is 468 bytes and starts at 500.
    if (size < kFooterBytes || size > kMaxTagBytes || size - kFooterBytes > static_cast<std::uint64_t>(footerAt))
        return false;
    std::vector<BYTE> body(size - kFooterBytes);
    const std::int64_t bodyAt = footerAt - static_cast<std::int64_t>(body.size());
    if (!body.empty() && !file.readAt(bodyAt, body.data(), static_cast<std::int64_t>(body.size()))) return false;
    found.start = bodyAt;
    found.end = footerAt + static_cast<std::int64_t>(kFooterBytes);
    BYTE header[kFooterBytes];
    // The range grows by the 32 header bytes only if the flag is set and the preamble is really
    // there. Otherwise a rewrite would replace bytes in front of the tag that do not belong to it.
    if ((flags & kHasHeader) && bodyAt >= static_cast<std::int64_t>(kFooterBytes) &&
        file.readAt(bodyAt - static_cast<std::int64_t>(kFooterBytes), header, kFooterBytes) &&
        std::memcmp(header, kPreamble, 8) == 0)
        found.start = bodyAt - static_cast<std::int64_t>(kFooterBytes);

    std::size_t at = 0;
    // The count comes from the file, so kMaxItems and the body's end bound the loop too. The
    // strict comparison leaves at least one byte after the item header for the key search.
    for (std::uint32_t i = 0; i < items && i < kMaxItems && at + kItemHeaderBytes < body.size(); ++i) {
        const std::uint32_t valueBytes = platform::ReadLe32(&body[at]);
        const std::uint32_t itemFlags = platform::ReadLe32(&body[at + 4]);
        const std::size_t keyAt = at + kItemHeaderBytes;
        const void* zero = std::memchr(&body[keyAt], 0, body.size() - keyAt);
        if (!zero) break;
        const std::size_t keyEnd = static_cast<std::size_t>(static_cast<const BYTE*>(zero) - body.data());
        // Subtracting avoids an overflow from a huge length, and keyEnd is below body.size(), so
        // the right side cannot wrap.
        if (valueBytes > body.size() - keyEnd - 1) break;
        found.items.push_back({std::string(reinterpret_cast<const char*>(&body[keyAt]), keyEnd - keyAt), itemFlags,
                               std::string(reinterpret_cast<const char*>(&body[keyEnd + 1]), valueBytes)});
        // An item at 0 with the key "Year" and a value of 4 bytes has its key at 8 and the zero
        // byte at 12, so the next item starts at 17.
        at = keyEnd + 1 + valueBytes;
    }
    return true;
}

// Fields whose several values are separate values of one item (as the Vorbis comment writer
// gives them separate comments).
bool holdsNames(BSTR TagSet::*field)
{
    return field == &TagSet::Title || field == &TagSet::Artist || field == &TagSet::Album || field == &TagSet::Genre ||
           field == &TagSet::Composer || field == &TagSet::OriginalArtist;
}

std::string itemValue(BSTR text, bool separateValues)
{
    if (!separateValues) return com::toUtf8(TagSet::text(text));
    // Undoes joinedValues: the values of "a; b" are written as a, a zero byte and b.
    std::string value;
    for (const std::u16string& one : TagSet::Values(text)) {
        if (!value.empty()) value += '\0';
        value += com::toUtf8(one);
    }
    return value;
}

const char* keyNameOf(BSTR TagSet::*field)
{
    // Each name must equal its kTextKeys entry apart from case; otherwise a saved field would come
    // back as a named tag.
    static constexpr std::pair<BSTR TagSet::*, const char*> kNames[] = {
        {&TagSet::Title, "Title"},         {&TagSet::Artist, "Artist"},       {&TagSet::Album, "Album"},
        {&TagSet::Comment, "Comment"},     {&TagSet::Composer, "Composer"},   {&TagSet::Copyright, "Copyright"},
        {&TagSet::Genre, "Genre"},         {&TagSet::EncodedBy, "EncodedBy"}, {&TagSet::URL, "Related"},
        {&TagSet::OriginalArtist, "Original Artist"},
    };
    for (const auto& [f, name] : kNames)
        if (f == field) return name;
    return "";
}

std::string lowered(std::string key)
{
    for (char& c : key) c = lower(c);
    return key;
}

constexpr std::string_view kFrontCover = "cover art (front)";

bool showsAPicture(const std::string& value)
{
    // Decodes into a throwaway tag set by the same path as a read, so the answer is what a read
    // would have found.
    TagSet decoded;
    applyPicture(value, decoded);
    return decoded.Picture != nullptr;
}

// The front cover item's value for the tag set's picture: the old one when it shows the same
// image, else the picture as JPEG behind a file name. Without a picture: empty, except that
// an old item whose image cannot be decoded here (so the tag set never had it) stays.
std::string frontCoverValue(const TagSet& tags, const std::string* old)
{
    if (!tags.Picture) return old && !showsAPicture(*old) ? *old : std::string{};
    // Keeping the old value avoids encoding an unchanged picture again and keeps its file name.
    if (old) {
        const std::size_t zero = old->find('\0');
        if (zero != std::string::npos &&
            PictureShowsImage(tags.Picture, reinterpret_cast<const BYTE*>(old->data()) + zero + 1, old->size() - zero - 1))
            return *old;
    }
    // With no bytes and a picture given, ConvertPicture encodes the picture into a buffer on the
    // process heap, which is freed below.
    BYTE* jpeg = nullptr;
    LONG count = 0;
    IPictureDisp* picture = tags.Picture;
    ConvertPicture(&jpeg, &count, u"image/jpeg", &picture);
    if (!jpeg) return {};
    // sizeof counts the terminating zero, so the value starts with 10 bytes: nine for the name and
    // the zero that ends it.
    std::string value("cover.jpg", sizeof "cover.jpg");  // the name and its zero byte
    if (count > 0) value.append(reinterpret_cast<const char*>(jpeg), static_cast<std::size_t>(count));
    HeapFree(GetProcessHeap(), 0, jpeg);
    return count > 0 ? value : std::string{};
}

// The items after a save: the text items are the tag set's (a field left empty loses its
// item, the named tags are the other text items) and the front cover its picture; other
// binary items and locators stay as they were. An item keeps its place and the spelling of
// its key.
std::vector<ApeItem> itemsAfterSave(const std::vector<ApeItem>& old, const TagSet& tags)
{
    // The texts to be written. Old items claim their entries one by one below, and what is left
    // over is new.
    std::vector<std::pair<std::string, std::string>> text;  // key, value
    for (BSTR TagSet::*field : TagSetTextFields)
        if (!TagSet::isEmpty(tags.*field)) text.emplace_back(keyNameOf(field), itemValue(tags.*field, holdsNames(field)));
    if (tags.Year > 0) text.emplace_back("Year", std::to_string(tags.Year));
    if (tags.TrackNumber > 0) text.emplace_back("Track", std::to_string(tags.TrackNumber));
    for (const NamedTag& named : tags.NamedTags) {
        const std::string key = com::toUtf8(TagSet::text(named.Name));
        // Keys are 2 to 255 printable ASCII characters; other names cannot be items.
        const bool usable = key.size() >= 2 && key.size() <= 255 &&
                            std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
        if (usable) text.emplace_back(key, com::toUtf8(TagSet::text(named.Value)));
    }

    const auto oldCover = std::find_if(old.begin(), old.end(), [](const ApeItem& item) {
        return (item.flags & kKindMask) == kKindBinary && keyIs(item.key, kFrontCover);
    });
    std::string cover = frontCoverValue(tags, oldCover != old.end() ? &oldCover->value : nullptr);

    std::vector<ApeItem> items;
    for (const ApeItem& item : old) {
        if ((item.flags & kKindMask) == kKindBinary && keyIs(item.key, kFrontCover)) {
            // The first old front cover gives its place to the new one. Clearing cover then drops
            // any further front covers and keeps the append at the end from adding another.
            if (!cover.empty()) items.push_back({item.key, item.flags, std::move(cover)});
            cover.clear();
            continue;
        }
        if ((item.flags & kKindMask) != 0) {
            items.push_back(item);
            continue;
        }
        // An old text item without an entry is dropped, and a claimed entry is erased so that it
        // is not appended again. Old items Title and Artist with a tag set of Title and Album give
        // Title, then Album.
        const auto given = std::find_if(text.begin(), text.end(),
                                        [&](const auto& t) { return lowered(t.first) == lowered(item.key); });
        if (given == text.end()) continue;
        items.push_back({item.key, item.flags, given->second});
        text.erase(given);
    }
    for (auto& [key, value] : text) items.push_back({key, 0, value});
    if (!cover.empty()) items.push_back({"Cover Art (Front)", kKindBinary, std::move(cover)});
    return items;
}

// The preamble and four numbers fill 24 bytes; the resize adds 8 zero bytes to make 32. Header and
// footer differ only in the kIsHeader bit.
std::vector<BYTE> apeHeaderOrFooter(std::uint32_t size, std::uint32_t items, bool header)
{
    std::vector<BYTE> out(kPreamble, kPreamble + 8);
    platform::AppendLe32(out, kVersion2);
    platform::AppendLe32(out, size);
    platform::AppendLe32(out, items);
    platform::AppendLe32(out, kHasHeader | (header ? kIsHeader : 0));
    out.resize(kFooterBytes, 0);
    return out;
}

// A version 2 tag with a header and a footer.
std::vector<BYTE> apeTagBytes(const std::vector<ApeItem>& items)
{
    std::vector<BYTE> body;
    for (const ApeItem& item : items) {
        platform::AppendLe32(body, static_cast<std::uint32_t>(item.value.size()));
        platform::AppendLe32(body, item.flags);
        body.insert(body.end(), item.key.begin(), item.key.end());
        body.push_back(0);
        body.insert(body.end(), item.value.begin(), item.value.end());
    }
    // Counts the items and the footer but not the header, as locateApeTag expects: a body of 17
    // bytes gives a size of 49 in a tag of 81 bytes.
    const auto size = static_cast<std::uint32_t>(body.size() + kFooterBytes);
    const auto count = static_cast<std::uint32_t>(items.size());
    std::vector<BYTE> out = apeHeaderOrFooter(size, count, true);
    out.insert(out.end(), body.begin(), body.end());
    const std::vector<BYTE> footer = apeHeaderOrFooter(size, count, false);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

}  // namespace

bool ReadApeTag(const std::string& path, TagSet& tags, ApeFields how)
{
    platform::File file;
    // Sharing for writing lets the tag be read while another program has the file open for
    // writing.
    return file.open(path, platform::OpenMode::Read, platform::ShareRead | platform::ShareWrite) &&
           ReadApeTag(file, tags, how);
}

bool ReadApeTag(platform::File& file, TagSet& tags, ApeFields how)
{
    if (how == ApeFields::FillIn) {
        // The tag is read into a set of its own, and only fields still empty in tags are filled.
        // The inner call asks for Replace, so it does not come back here.
        TagSet ape;
        if (!ReadApeTag(file, ape, ApeFields::Replace)) return false;
        for (BSTR TagSet::*field : TagSetTextFields)
            if (TagSet::isEmpty(tags.*field) && !TagSet::isEmpty(ape.*field)) TagSet::CopyText(tags.*field, ape.*field);
        if (tags.Year == 0) tags.Year = ape.Year;
        if (tags.TrackNumber == 0) tags.TrackNumber = ape.TrackNumber;
        // Named tags are taken all together or not at all; they are not merged by name.
        if (tags.NamedTags.empty())
            for (const NamedTag& named : ape.NamedTags) tags.AppendNamedTag(named);
        if (!tags.Picture && ape.Picture) tags.SetPicture(ape.Picture);
        return true;
    }
    const platform::KeptPosition kept(file);
    ApeLocation found;
    if (!locateApeTag(file, found)) return false;
    for (const ApeItem& item : found.items) applyItem(item.key, item.flags, item.value, tags);
    return true;
}

bool HasApeTag(platform::File& file)
{
    const platform::KeptPosition kept(file);
    ApeLocation found;
    return file.isOpen() && locateApeTag(file, found);
}

bool HasApeTag(const std::string& path)
{
    platform::File file;
    return file.open(path, platform::OpenMode::Read, platform::ShareRead | platform::ShareWrite) && HasApeTag(file);
}

bool RewriteApeTag(const std::string& path, const TagSet* tags)
{
    platform::File file;
    return RewriteApeTag(file, path, tags);
}

bool RewriteApeTag(platform::File& file, const std::string& path, const TagSet* tags)
{
    // A file that is already open is used as it is, so it must have been opened for both reading
    // and writing.
    if (!file.isOpen() && !file.open(path, platform::OpenMode::ReadWrite, platform::ShareRead)) return false;
    ApeLocation found;
    if (!locateApeTag(file, found)) return false;
    // Without a tag set the call only tests: true means that a tag was found and nothing was
    // written.
    if (!tags) return true;
    const std::vector<BYTE> bytes = apeTagBytes(itemsAfterSave(found.items, *tags));
    const std::int64_t oldBytes = found.end - found.start;
    // With an equal size nothing behind the tag has to move, so its bytes are overwritten where
    // they are.
    if (static_cast<std::int64_t>(bytes.size()) == oldBytes)
        return file.seek(found.start, platform::Origin::Begin) == found.start &&
               file.write(bytes.data(), oldBytes) == oldBytes && file.flush();

    // Another size: the file is written anew around the new tag and renamed over it.
    platform::FileReplacement replacement(path);
    if (!replacement.begin()) return false;
    platform::File& out = replacement.file();
    const std::int64_t size = file.size();
    // Writes the bytes before the tag, the new tag and the bytes after it, such as an ID3v1 tag.
    // If any part fails, the function returns before the commit.
    if (!platform::copyBytes(file, 0, found.start, out) ||
        out.write(bytes.data(), static_cast<std::int64_t>(bytes.size())) != static_cast<std::int64_t>(bytes.size()) ||
        !platform::copyBytes(file, found.end, size - found.end, out))
        return false;
    // A caller's open file comes back closed on this path, whereas an in-place write leaves it
    // open.
    file.close();  // Windows renames nothing over a file that is still open
    return replacement.commit();
}

}  // namespace orvi::tags
