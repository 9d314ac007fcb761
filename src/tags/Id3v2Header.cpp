#include "tags/Id3v2Header.h"

#include <array>

namespace orvi::tags {
namespace {

constexpr std::uint8_t kExtendedHeaderFlag = 0x40;
constexpr std::size_t kHeaderSize = 10;

std::uint32_t synchsafe(const std::uint8_t* p)
{
    return (std::uint32_t(p[0] & 0x7F) << 21) | (std::uint32_t(p[1] & 0x7F) << 14) |
           (std::uint32_t(p[2] & 0x7F) << 7) | std::uint32_t(p[3] & 0x7F);
}

// Reads count bytes; bytes past a short read stay zero, as a malformed tag reads on.
void readOrZero(platform::File& file, std::uint8_t* buffer, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i) buffer[i] = 0;
    file.read(buffer, count);
}

// Version 2.3: size (4), flags (2), padding size (4), CRC (4) when a flag bit is set.
std::uint64_t readExtendedHeaderV23(platform::File& file)
{
    std::array<std::uint8_t, 10> fixed{};
    readOrZero(file, fixed.data(), fixed.size());
    const bool hasCrc = fixed[4] != 0 || fixed[5] != 0;
    if (!hasCrc) return 10;
    std::array<std::uint8_t, 4> crc{};
    readOrZero(file, crc.data(), crc.size());
    return 14;
}

// Version 2.4: synchsafe size (4), flag byte count n, n flag bytes, then one length-prefixed
// field for each of the flags 0x40, 0x20 and 0x10 of the first flag byte.
std::uint64_t readExtendedHeaderV24(platform::File& file)
{
    std::array<std::uint8_t, 5> fixed{};
    readOrZero(file, fixed.data(), fixed.size());
    const unsigned flagBytes = fixed[4];
    std::array<std::uint8_t, 255> flags{};
    readOrZero(file, flags.data(), flagBytes);
    std::uint64_t length = 5 + flagBytes;
    for (std::uint8_t bit : {std::uint8_t(0x40), std::uint8_t(0x20), std::uint8_t(0x10)}) {
        if ((flags[0] & bit) == 0) continue;
        std::uint8_t fieldLength = 0;
        readOrZero(file, &fieldLength, 1);
        std::array<std::uint8_t, 255> field{};
        readOrZero(file, field.data(), fieldLength);
        length += 1 + fieldLength;
    }
    return length;
}

}  // namespace

int Id3v2VersionCode(std::uint8_t major, std::uint8_t revision)
{
    if (major == 2 && revision == 0) return 0;
    if (major == 2 && revision == 1) return 1;
    if (major == 3 && revision == 0) return 2;
    if (major == 4 && revision == 0) return 3;
    return -1;
}

bool ReadId3v2Header(platform::File& file, Id3v2Header& header)
{
    header = Id3v2Header{};
    const std::int64_t start = file.tell();
    if (start < 0) return false;
    std::array<std::uint8_t, kHeaderSize> raw{};
    if (file.read(raw.data(), raw.size()) != static_cast<std::int64_t>(raw.size())) return false;
    if (raw[0] != 'I' || raw[1] != 'D' || raw[2] != '3') return false;

    header.version = Id3v2VersionCode(raw[3], raw[4]);
    header.flags = raw[5];
    header.size = synchsafe(&raw[6]);
    if (header.size == 0) return false;

    if ((header.flags & kExtendedHeaderFlag) != 0) {
        if (header.version == 2) header.extendedHeaderLength = readExtendedHeaderV23(file);
        else if (header.version == 3) header.extendedHeaderLength = readExtendedHeaderV24(file);
    }
    header.framesStart = static_cast<std::uint64_t>(start) + kHeaderSize + header.extendedHeaderLength;
    file.seek(static_cast<std::int64_t>(header.framesStart));
    return true;
}

}  // namespace orvi::tags
