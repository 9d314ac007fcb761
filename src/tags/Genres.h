// The ID3 version 1 genre table: 148 names and three empty entries.
#pragma once
#include <cstdint>
#include <string_view>

namespace orvi::tags {

constexpr int kGenreCount = 151;

// The name at index (0 to 150); empty outside the table.
std::u16string_view GenreName(int index);

// The byte value for a genre text: "(n)" gives n (at most 148); otherwise the first name of
// indexes 0 to 147 equal to the text ignoring case; 0 when nothing matches.
int GenreIndex(std::u16string_view text);

}  // namespace orvi::tags
