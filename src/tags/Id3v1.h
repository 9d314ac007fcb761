// The ID3 version 1 record and its 128-byte block at the end of a file.
#pragma once
#include <cstdint>

#include <orvi/Types.h>

namespace orvi::tags {

constexpr std::size_t kId3v1BlockSize = 128;

struct Id3v1Record {
    char Title[31] = {};    // 8-bit text, at most 30 bytes, zero-terminated
    char Artist[31] = {};
    char Album[31] = {};
    char Comment[31] = {};  // at most 28 bytes in version 1.1
    LONG Year = 0;
    LONG Track = 0;         // 0 when the block has none
    LONG Genre = 0;         // the genre byte
    double Version = 0;     // 1.0 or 1.1 once parsed
};

// False unless the block begins with "TAG".
bool ParseId3v1Block(const std::uint8_t* block, Id3v1Record& record);
// Always the version 1.1 layout: 28-byte comment, zero, track byte, genre byte.
void BuildId3v1Block(const Id3v1Record& record, std::uint8_t* block);

// Copies text into a record field: at most max bytes, trailing spaces and zeros cleared.
void SetId3v1Field(char* field, const char* text, std::size_t length, std::size_t max = 30);

}  // namespace orvi::tags
