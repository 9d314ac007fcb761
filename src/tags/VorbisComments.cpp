/*
 * Converts between Vorbis comments, the NAME=value texts of FLAC and Ogg files, and a TagSet. For
 * reading, names are looked up in kKeys regardless of case; VorbisCommentReader also joins
 * repeated text fields and takes one front cover, remembering both in seen_ and coverTaken_, so
 * one reader should serve one comment list. Ogg comments that match nothing become named tags,
 * while the FLAC functions return false for them. For writing, commentsFrom lists the fields in
 * the order of the given table, and the Ogg form adds the picture last.
 */
#include "tags/VorbisComments.h"

#include <algorithm>

#include "com/Text.h"
#include "platform/Image.h"
#include "tags/PictureBlock.h"
#include "tags/PictureConvert.h"

namespace orvi::tags {
namespace {

enum class Field { Text, Year, Track };

// Ties a comment name to its place in the TagSet. The text member is null for Year and Track, so
// kind has to be checked before it is used.
struct Key {
    std::string_view name;  // lower case
    Field kind;
    BSTR TagSet::*text;     // for Field::Text
};

// Reading order: the first key that matches decides.
constexpr Key kKeys[] = {
    {"album", Field::Text, &TagSet::Album},
    {"copyright", Field::Text, &TagSet::Copyright},
    {"title", Field::Text, &TagSet::Title},
    {"artist", Field::Text, &TagSet::Artist},
    {"genre", Field::Text, &TagSet::Genre},
    {"date", Field::Year, nullptr},
    {"tracknumber", Field::Track, nullptr},
    {"comment", Field::Text, &TagSet::Comment},
    {"composer", Field::Text, &TagSet::Composer},
    {"encodedby", Field::Text, &TagSet::EncodedBy},
    {"url", Field::Text, &TagSet::URL},
    {"originalartist", Field::Text, &TagSet::OriginalArtist},
};

struct WrittenText {
    const char* name;
    BSTR TagSet::*field;
};

// Both order tables hold the same ten fields and differ only in sequence. Their names, put in
// lower case, must occur in kKeys, or a written field would come back as an unknown comment.
constexpr WrittenText kFlacOrder[] = {
    {"Album", &TagSet::Album},         {"Copyright", &TagSet::Copyright}, {"Title", &TagSet::Title},
    {"Artist", &TagSet::Artist},       {"Genre", &TagSet::Genre},         {"Comment", &TagSet::Comment},
    {"Composer", &TagSet::Composer},   {"EncodedBy", &TagSet::EncodedBy}, {"URL", &TagSet::URL},
    {"OriginalArtist", &TagSet::OriginalArtist},
};

constexpr WrittenText kOggOrder[] = {
    {"Album", &TagSet::Album},         {"Title", &TagSet::Title},
    {"Artist", &TagSet::Artist},       {"Comment", &TagSet::Comment},
    {"Copyright", &TagSet::Copyright}, {"Genre", &TagSet::Genre},
    {"Composer", &TagSet::Composer},   {"OriginalArtist", &TagSet::OriginalArtist},
    {"URL", &TagSet::URL},             {"EncodedBy", &TagSet::EncodedBy},
};

// Changes ASCII letters only, independent of the locale; the bytes of longer UTF-8 characters pass
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first argument is folded, so the second must already be in lower case.
bool equalsIgnoringCase(std::string_view a, std::string_view lowerCase)
{
    if (a.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lowerCase[i]) return false;
    return true;
}

// The decimal number at the start of the value ("3/12" gives 3, "2009-05-01" 2009); 0 if none.
LONG leadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stops at the largest LONG, before the 64-bit value can overflow: "9999999999" gives
        // 2147483647. A sign is not a digit, so "-5" gives 0.
        if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<LONG>(value);
}

const Key* findKey(std::string_view name)
{
    for (const Key& key : kKeys)
        if (equalsIgnoringCase(name, key.name)) return &key;
    return nullptr;
}

// Replaces what the field held, so of several comments with the same name the last one wins.
// Joining them is left to applyKnown.
void apply(TagSet& tags, const Key& key, std::string_view value)
{
    switch (key.kind) {
    case Field::Text: TagSet::SetText(tags.*key.text, com::fromUtf8(value)); break;
    case Field::Year: tags.Year = leadingNumber(value); break;
    case Field::Track: tags.TrackNumber = leadingNumber(value); break;
    }
}

// Fields whose several values are written as several comments; free text (comment,
// copyright, URL, encoder) stays one comment whatever it holds.
bool writtenPerValue(BSTR TagSet::*field)
{
    return field == &TagSet::Title || field == &TagSet::Artist || field == &TagSet::Album ||
           field == &TagSet::Genre || field == &TagSet::Composer || field == &TagSet::OriginalArtist;
}

template <std::size_t N>
std::vector<VorbisComment> commentsFrom(const TagSet& tags, const WrittenText (&order)[N])
{
    std::vector<VorbisComment> out;
    for (const WrittenText& text : order) {
        const BSTR value = tags.*text.field;
        if (TagSet::isEmpty(value)) continue;
        if (!writtenPerValue(text.field)) {
            out.emplace_back(text.name, com::toUtf8(TagSet::text(value)));
            continue;
        }
        // The counterpart of the joining in applyKnown: an Artist of "A; B" goes out as two Artist
        // comments and is read back as "A; B". A Comment of "A; B" stays one comment.
        for (const std::u16string& one : TagSet::Values(value)) out.emplace_back(text.name, com::toUtf8(one));
    }
    if (tags.Year > 0) out.emplace_back("Date", std::to_string(tags.Year));
    if (tags.TrackNumber >= 0) out.emplace_back("TrackNumber", std::to_string(tags.TrackNumber));
    for (const NamedTag& named : tags.NamedTags)
        if (!TagSet::isEmpty(named.Value))
            out.emplace_back(com::toUtf8(TagSet::text(named.Name)), com::toUtf8(TagSet::text(named.Value)));
    return out;
}

// The front cover that reading takes from these comments (the first whose image decodes), as
// stored, when the picture shows its image.
std::optional<VorbisComment> storedCoverShowing(IPictureDisp* picture, const std::vector<std::string_view>& stored)
{
    for (std::string_view comment : stored) {
        const std::size_t equals = comment.find('=');
        if (equals == std::string_view::npos || !equalsIgnoringCase(comment.substr(0, equals), "metadata_block_picture"))
            continue;
        const std::optional<std::vector<std::uint8_t>> bytes = DecodeBase64(comment.substr(equals + 1));
        const std::optional<PictureBlock> block = bytes ? ParsePictureBlock(bytes->data(), bytes->size()) : std::nullopt;
        platform::Image image;
        // A damaged block, another picture type or an image that does not decode is passed over,
        // and the search goes on.
        if (!block || block->type != kPictureTypeFrontCover ||
            !platform::DecodeImage(block->data.data(), block->data.size(), image))
            continue;
        // The first usable cover decides, even against the picture. A later match must not be
        // kept, since reading would not have taken the picture from it.
        if (!PictureShowsImage(picture, block->data.data(), block->data.size())) return std::nullopt;
        // The stored name and base64 text are returned as they are, so an unchanged cover is not
        // converted again.
        return VorbisComment(comment.substr(0, equals), comment.substr(equals + 1));
    }
    return std::nullopt;
}

}  // namespace

// Returns false for an unknown name and leaves tags untouched, so the caller decides what becomes
// of the comment.
bool ApplyFlacComment(TagSet& tags, std::string_view name, std::string_view value)
{
    const Key* key = findKey(name);
    if (!key) return false;
    apply(tags, *key, value);
    return true;
}

void ApplyOggComment(TagSet& tags, std::string_view comment)
{
    const std::size_t equals = comment.find('=');
    // Without "=" the whole comment becomes the name of a named tag with an empty value, even if
    // it spells a known key.
    const std::string_view name = comment.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : comment.substr(equals + 1);
    if (equals != std::string_view::npos) {
        if (const Key* key = findKey(name)) {
            apply(tags, *key, value);
            return;
        }
    }
    tags.AppendNamedTag(com::fromUtf8(name), com::fromUtf8(value));
}

// The first comment for a text field replaces what tags held before, and later ones are appended:
// ARTIST=A and artist=B give "A; B". Year and track keep the last value instead.
bool VorbisCommentReader::applyKnown(std::string_view name, std::string_view value)
{
    const Key* key = findKey(name);
    if (!key) return false;
    if (key->kind != Field::Text) {
        apply(tags_, *key, value);
        return true;
    }
    BSTR& field = tags_.*key->text;
    // Fields are remembered by member pointer, not by content, so an empty first value also counts
    // as seen.
    if (std::find(seen_.begin(), seen_.end(), key->text) != seen_.end()) {
        TagSet::AppendValue(field, com::fromUtf8(value));
    } else {
        seen_.push_back(key->text);
        TagSet::SetText(field, com::fromUtf8(value));
    }
    return true;
}

bool VorbisCommentReader::ApplyFlac(std::string_view name, std::string_view value) { return applyKnown(name, value); }

bool VorbisCommentReader::takeFrontCover(std::string_view base64)
{
    // Once a cover is taken, further ones are refused. A failed attempt leaves coverTaken_ false,
    // so the next picture comment gets its chance.
    if (coverTaken_) return false;
    const std::optional<std::vector<std::uint8_t>> bytes = DecodeBase64(base64);
    if (!bytes) return false;
    const std::optional<PictureBlock> block = ParsePictureBlock(bytes->data(), bytes->size());
    coverTaken_ = block && TakeFrontCover(*block, tags_);
    return coverTaken_;
}

void VorbisCommentReader::ApplyOgg(std::string_view comment)
{
    const std::size_t equals = comment.find('=');
    if (equals != std::string_view::npos) {
        const std::string_view name = comment.substr(0, equals);
        const std::string_view value = comment.substr(equals + 1);
        // A picture that is refused falls through: kKeys does not know its name, so it ends up as
        // a named tag with its base64 text, which commentsFrom writes out again.
        if (equalsIgnoringCase(name, "metadata_block_picture") && takeFrontCover(value)) return;
        if (applyKnown(name, value)) return;
    }
    ApplyOggComment(tags_, comment);
}

std::vector<VorbisComment> FlacCommentsFrom(const TagSet& tags) { return commentsFrom(tags, kFlacOrder); }
// With no stored comments there is no cover to keep, so a picture is encoded anew.
std::vector<VorbisComment> OggCommentsFrom(const TagSet& tags) { return OggCommentsFrom(tags, {}); }

// The stored comments are consulted for the cover alone; the other comments come from tags. A
// stored cover that shows the current picture is preferred to a new block, and without a picture
// no cover is added.
std::vector<VorbisComment> OggCommentsFrom(const TagSet& tags, const std::vector<std::string_view>& stored)
{
    std::vector<VorbisComment> comments = commentsFrom(tags, kOggOrder);
    if (!tags.Picture) return comments;
    if (std::optional<VorbisComment> kept = storedCoverShowing(tags.Picture, stored)) {
        comments.push_back(std::move(*kept));
    } else if (const std::optional<PictureBlock> cover = FrontCoverBlockOf(tags)) {
        const std::vector<std::uint8_t> block = SerializePictureBlock(*cover);
        comments.emplace_back(kOggPictureCommentName, EncodeBase64(block.data(), block.size()));
    }
    return comments;
}

}  // namespace orvi::tags
