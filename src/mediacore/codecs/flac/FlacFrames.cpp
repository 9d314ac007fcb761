#include "mediacore/codecs/flac/FlacFrames.h"

#include <array>

namespace orvi::mediacore::codecs::flac {

namespace {

template <typename T, unsigned Bits, unsigned Polynomial>
constexpr std::array<T, 256> crcTable()
{
    std::array<T, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned value = byte << (Bits - 8);
        for (unsigned bit = 0; bit < 8; ++bit)
            value = (value & (1u << (Bits - 1))) ? (value << 1) ^ Polynomial : value << 1;
        table[byte] = static_cast<T>(value);
    }
    return table;
}

constexpr auto kCrc8 = crcTable<uint8_t, 8, 0x07>();
constexpr auto kCrc16 = crcTable<uint16_t, 16, 0x8005>();

constexpr unsigned kCrc16Polynomial = 0x8005;

// a * b modulo the CRC-16 polynomial, as polynomials over GF(2).
uint16_t multiplyModCrc16(uint16_t a, uint16_t b)
{
    unsigned product = 0;
    for (int bit = 15; bit >= 0; --bit) {
        product = (product & 0x8000) ? (product << 1) ^ kCrc16Polynomial : product << 1;
        if ((b >> bit) & 1) product ^= a;
    }
    return static_cast<uint16_t>(product);
}

// The CRC-16 register `crc` after `count` zero bytes: crc * x^(8 count) modulo the polynomial.
uint16_t crc16AfterZeros(uint16_t crc, std::size_t count)
{
    uint16_t power = 1, square = 0x0100;  // x^8
    for (; count; count >>= 1) {
        if (count & 1) power = multiplyModCrc16(power, square);
        square = multiplyModCrc16(square, square);
    }
    return multiplyModCrc16(crc, power);
}

// The bytes of the coded number that starts with `lead`; 0 for a byte no number starts with.
std::size_t codedNumberSize(uint8_t lead)
{
    if (lead < 0x80) return 1;
    for (std::size_t size = 2; size <= 7; ++size)
        if (static_cast<unsigned>(lead >> (7 - size)) == (0xFFu >> (7 - size)) - 1) return size;
    return 0;
}

// The UTF-8-like code of frame and sample numbers, up to 36 bits in 7 bytes.
void appendCodedNumber(uint64_t number, std::vector<uint8_t>& out)
{
    if (number < 0x80) {
        out.push_back(static_cast<uint8_t>(number));
        return;
    }
    std::size_t size = 2;
    while (size < 7 && number >= (uint64_t{1} << (5 * size + 1))) ++size;
    const uint8_t lead = size == 7 ? 0xFE : static_cast<uint8_t>(0xFF00u >> size);
    out.push_back(static_cast<uint8_t>(lead | (number >> (6 * (size - 1)))));
    for (std::size_t i = size - 1; i > 0; --i) out.push_back(static_cast<uint8_t>(0x80 | ((number >> (6 * (i - 1))) & 0x3F)));
}

}  // namespace

uint8_t crc8(const uint8_t* data, std::size_t size)
{
    uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) crc = kCrc8[crc ^ data[i]];
    return crc;
}

uint16_t crc16(const uint8_t* data, std::size_t size)
{
    uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[(crc >> 8) ^ data[i]]);
    return crc;
}

bool appendRenumberedFrame(const uint8_t* frame, std::size_t size, uint64_t number, std::vector<uint8_t>& out)
{
    // Sync code with the fixed-blocksize bit clear, block size and rate codes, channels and width.
    if (size < 5 || frame[0] != 0xFF || frame[1] != 0xF8) return false;
    const std::size_t numberSize = codedNumberSize(frame[4]);
    if (numberSize == 0) return false;
    const unsigned blockCode = frame[2] >> 4, rateCode = frame[2] & 0x0F;
    const std::size_t extra = (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) +
                              (rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0);
    const std::size_t headerSize = 4 + numberSize + extra;  // before the header's CRC-8
    if (size < headerSize + 1 + 2 || crc8(frame, headerSize) != frame[headerSize]) return false;

    const std::size_t start = out.size();
    out.insert(out.end(), frame, frame + 4);
    appendCodedNumber(number, out);
    out.insert(out.end(), frame + 4 + numberSize, frame + headerSize);
    out.push_back(crc8(out.data() + start, out.size() - start));
    const std::size_t newHeaderSize = out.size() - start;
    out.insert(out.end(), frame + headerSize + 1, frame + size - 2);
    // The CRC-16 is linear: CRC(header + body) = CRC(header) * x^(8 |body|) + CRC(body), so only
    // the headers' difference moves it, and the body need not be read again.
    const uint16_t written = static_cast<uint16_t>(frame[size - 2] << 8 | frame[size - 1]);
    const uint16_t headers = crc16(frame, headerSize + 1) ^ crc16(out.data() + start, newHeaderSize);
    const uint16_t crc = written ^ crc16AfterZeros(headers, size - 2 - (headerSize + 1));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    return true;
}

}  // namespace orvi::mediacore::codecs::flac
