/*
 * Converts between the fixed 128-byte tag block and a record of zero-terminated strings and
 * numbers. Reading checks the marker, trims the texts and picks the comment layout from two bytes
 * near the end. Writing lays the fields over a zeroed block, using the same offsets as the reader.
 */
#include "tags/Id3v1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvi::tags {
namespace {

constexpr std::size_t kTitleAt = 3, kArtistAt = 33, kAlbumAt = 63, kYearAt = 93, kCommentAt = 97;
// The shorter comment ends at 97 + 28 = 125, just before the zero byte and the track byte.
constexpr std::size_t kTextSize = 30, kCommentSize11 = 28;
constexpr std::size_t kZeroAt = 125, kTrackAt = 126, kGenreAt = 127;

std::size_t trimmedLength(const char* text, std::size_t length)
{
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
    return length;
}

LONG leadingNumber(const std::uint8_t* digits, std::size_t max)
{
    LONG value = 0;
    for (std::size_t i = 0; i < max && digits[i] >= '0' && digits[i] <= '9'; ++i) value = value * 10 + (digits[i] - '0');
    return value;
}

void putField(std::uint8_t* block, std::size_t at, const char* field, std::size_t max)
{
    const std::size_t length = trimmedLength(field, strnlen(field, max));
    std::memcpy(block + at, field, length);
}

}  // namespace

// The field must hold 31 bytes: clearing them all leaves a terminator after the 30 that may be
// copied. Text must not overlap the field, which is wiped before text is read.
void SetId3v1Field(char* field, const char* text, std::size_t length, std::size_t max)
{
    std::memset(field, 0, 31);
    length = trimmedLength(text, std::min({length, max, std::size_t(30)}));
    std::memcpy(field, text, length);
}

bool ParseId3v1Block(const std::uint8_t* block, Id3v1Record& record)
{
    if (std::memcmp(block, "TAG", 3) != 0) return false;
    auto text = [block](std::size_t at) { return reinterpret_cast<const char*>(block + at); };
    SetId3v1Field(record.Title, text(kTitleAt), kTextSize);
    SetId3v1Field(record.Artist, text(kArtistAt), kTextSize);
    SetId3v1Field(record.Album, text(kAlbumAt), kTextSize);
    record.Year = leadingNumber(block + kYearAt, 4);
    // A longer comment can run through both bytes, so only a zero followed by a nonzero byte
    // counts as a track number.
    if (block[kZeroAt] == 0 && block[kTrackAt] != 0) {
        record.Version = 1.1;
        record.Track = block[kTrackAt];
        SetId3v1Field(record.Comment, text(kCommentAt), kCommentSize11);
    } else {
        record.Version = 1.0;
        record.Track = 0;
        SetId3v1Field(record.Comment, text(kCommentAt), kTextSize);
    }
    record.Genre = block[kGenreAt];
    return true;
}

void BuildId3v1Block(const Id3v1Record& record, std::uint8_t* block)
{
    std::memset(block, 0, kId3v1BlockSize);
    std::memcpy(block, "TAG", 3);
    putField(block, kTitleAt, record.Title, kTextSize);
    putField(block, kArtistAt, record.Artist, kTextSize);
    putField(block, kAlbumAt, record.Album, kTextSize);
    char year[16] = {};
    std::snprintf(year, sizeof year, "%d", static_cast<int>(record.Year));
    // Stores at most four characters and no terminator: 12345 becomes 1234, and 87 leaves two zero
    // bytes.
    std::memcpy(block + kYearAt, year, strnlen(year, 4));
    putField(block, kCommentAt, record.Comment, kCommentSize11);
    block[kZeroAt] = 0;
    block[kTrackAt] = static_cast<std::uint8_t>(record.Track & 0xFF);
    block[kGenreAt] = static_cast<std::uint8_t>(record.Genre & 0xFF);
}

}  // namespace orvi::tags
