// a × b / c on 64-bit values with a 128-bit intermediate, for targets without a 128-bit type.
#pragma once
#include <cstdint>

namespace orvi::platform {

struct Uint128 {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

constexpr Uint128 multiplyWide(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    const std::uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const std::uint64_t lowLow = aLow * bLow;
    const std::uint64_t highLow = aHigh * bLow;
    const std::uint64_t lowHigh = aLow * bHigh;
    const std::uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFFu) + (lowHigh & 0xFFFFFFFFu);
    Uint128 r;
    r.low = (middle << 32) | (lowLow & 0xFFFFFFFFu);
    r.high = aHigh * bHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32);
    return r;
}

constexpr Uint128 addWide(Uint128 a, std::uint64_t b)
{
    Uint128 r{a.high, a.low + b};
    if (r.low < a.low) ++r.high;
    return r;
}

// The quotient of a 128-bit value by a non-zero divisor; false when it exceeds 64 bits.
constexpr bool divideWide(Uint128 n, std::uint64_t d, std::uint64_t& quotient)
{
    if (n.high >= d) return false;
    // Restoring division, one bit at a time: the remainder stays below d.
    std::uint64_t remainder = n.high;
    std::uint64_t q = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carry = remainder >> 63;
        remainder = (remainder << 1) | ((n.low >> bit) & 1);
        q <<= 1;
        if (carry || remainder >= d) {
            remainder -= d;
            q |= 1;
        }
    }
    quotient = q;
    return true;
}

// a × b / c rounded down (or up); false when c is 0 or the result exceeds 64 bits.
constexpr bool mulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c, bool roundUp, std::uint64_t& out)
{
    if (c == 0) return false;
    Uint128 product = multiplyWide(a, b);
    if (roundUp) {
        const Uint128 sum = addWide(product, c - 1);
        if (sum.high < product.high) return false;  // past 128 bits
        product = sum;
    }
    return divideWide(product, c, out);
}

}  // namespace orvi::platform
