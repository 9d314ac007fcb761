// Helpers shared by the format handler tests: bytes made in a test as an opened source in memory,
// reading fields of a built format block, writing headers bit by bit, and the other DTS sync forms
// of a stream.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <orvi/Types.h>

#include "formats/FormatTable.h"
#include "platform/File.h"
#include "support/TestSupport.h"

namespace orvi::test {

// The bytes as the read-only source a handler is handed, without a file on disk.
inline platform::File memorySource(std::vector<std::uint8_t> bytes)
{
    return platform::File::inMemory(std::move(bytes));
}

// What a describer's Parse(source) answers for the bytes in memory.
template <class Info>
auto parseInMemory(Info& info, std::vector<std::uint8_t> bytes)
{
    platform::File source = memorySource(std::move(bytes));
    return info.Parse(source);
}

// What a describer's Open(source, tags) answers for the bytes in memory.
template <class Info>
int openInMemory(Info& info, std::vector<std::uint8_t> bytes, tags::TagSet* tags)
{
    platform::File source = memorySource(std::move(bytes));
    return info.Open(source, tags);
}

// Detection of the bytes under the name, as a host detects a file with no handler kept.
inline formats::Detected detectInMemory(const std::string& name, std::vector<std::uint8_t> bytes)
{
    platform::File source = memorySource(std::move(bytes));
    formats::Detected found = formats::DetectFormat(source, name, formats::HandlerSettings{}, nullptr);
    found.Opened.reset();
    return found;
}

template <class Block>
WORD le16(const Block& b, std::size_t at)
{
    return static_cast<WORD>(b[at] | b[at + 1] << 8);
}

template <class Block>
DWORD le32(const Block& b, std::size_t at)
{
    return le16(b, at) | DWORD(le16(b, at + 2)) << 16;
}

// Bits appended most significant first.
class BitWriter {
public:
    BitWriter& put(std::uint32_t value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;) {
            if (pos_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (pos_ % 8));
            ++pos_;
        }
        return *this;
    }
    // The bytes written, zero-padded to `size`.
    std::vector<std::uint8_t> bytes(std::size_t size = 8) const
    {
        std::vector<std::uint8_t> out = bytes_;
        out.resize(std::max(size, out.size()), 0);
        return out;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// A 16-bit big-endian DTS stream with the bytes of each word swapped.
inline std::vector<std::uint8_t> swapped16(std::vector<std::uint8_t> bytes)
{
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// The same bits, 14 to each 16-bit word (sign-extended from bit 13), in either byte order, frame
// by frame: each core frame (found by its sync word and FSIZE) starts a word and fills its last.
inline std::vector<std::uint8_t> packed14(const std::vector<std::uint8_t>& be, bool bigEndian)
{
    std::vector<std::uint8_t> out;
    auto pack = [&](std::size_t from, std::size_t count) {
        const std::size_t bits = count * 8;
        for (std::size_t at = 0; at < bits; at += 14) {
            unsigned word = 0;
            for (std::size_t b = at; b < at + 14; ++b)
                word = word << 1 | (b < bits ? (be[from + b / 8] >> (7 - b % 8)) & 1u : 0u);
            if (word & 0x2000) word |= 0xC000;
            out.push_back(static_cast<std::uint8_t>(bigEndian ? word >> 8 : word));
            out.push_back(static_cast<std::uint8_t>(bigEndian ? word : word >> 8));
        }
    };
    std::size_t at = 0;
    while (at < be.size()) {
        std::size_t size = be.size() - at;
        if (size >= 10 && be[at] == 0x7F && be[at + 1] == 0xFE && be[at + 2] == 0x80 && be[at + 3] == 0x01) {
            const unsigned fields = unsigned(be[at + 5]) << 16 | unsigned(be[at + 6]) << 8 | be[at + 7];
            size = std::min<std::size_t>(((fields >> 4) & 0x3FFF) + 1, size);
        }
        pack(at, size);
        at += size;
    }
    return out;
}

}  // namespace orvi::test
