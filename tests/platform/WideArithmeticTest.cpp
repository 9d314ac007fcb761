/*
 * Checks mulDiv, which multiplies two unsigned 64-bit values, divides by a third, returns whether
 * the quotient fits in 64 bits and hands it back through its last argument. A fixed table pins the
 * edge cases, and where the compiler has a 128-bit integer, random operands are compared with
 * native arithmetic.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "platform/WideArithmetic.h"

namespace {

using orvi::platform::mulDiv;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(WideArithmetic, MulDivTable)
{
    struct Case {
        std::uint64_t a, b, c;
        bool roundUp;
        bool fits;
        std::uint64_t result;
    };
    const Case cases[] = {
        {0, 0, 1, false, true, 0},
        {7, 3, 2, false, true, 10},
        {7, 3, 2, true, true, 11},
        {6, 3, 2, true, true, 9},                       // exact: rounding up adds nothing
        {kMax, kMax, kMax, false, true, kMax},          // the product needs all 128 bits
        {kMax, kMax, kMax, true, true, kMax},
        {kMax, 2, 2, false, true, kMax},
        {kMax, 2, 1, false, false, 0},                  // quotient past 64 bits
        {1ull << 63, 2, 1, false, false, 0},
        {1ull << 63, 2, 2, false, true, 1ull << 63},
        {48000, 0xFFFFFFFFFFull, 1411, false, true, 48000 * 0xFFFFFFFFFFull / 1411},
        {44100, 1ull << 40, 44100, true, true, 1ull << 40},
        {kMax, kMax, 1, false, false, 0},
        {3, 5, 0, false, false, 0},                     // no division by zero
    };
    for (const Case& c : cases) {
        std::uint64_t out = 12345;
        ASSERT_EQ(mulDiv(c.a, c.b, c.c, c.roundUp, out), c.fits) << c.a << " " << c.b << " " << c.c;
        // The table's 0 for a case that does not fit is only a filler: out is compared on success
        // alone.
        if (c.fits) { EXPECT_EQ(out, c.result) << c.a << " " << c.b << " " << c.c; }
    }
}

#ifdef __SIZEOF_INT128__
// Where the compiler has a 128-bit type the results are those it gives.
TEST(WideArithmetic, MatchesNativeWideType)
{
    std::mt19937_64 random(170);
    for (int i = 0; i < 200000; ++i) {
        // Shifts of 0 to 63 bits spread the operands over all magnitudes, so small and very large
        // quotients both turn up. The | 1 on c rules out a zero divisor in the native expression.
        const int shift = static_cast<int>(random() % 64);
        const std::uint64_t a = random() >> (random() % 64);
        const std::uint64_t b = random() >> shift;
        const std::uint64_t c = (random() >> (random() % 64)) | 1;
        const bool roundUp = random() & 1;
        // Adding c - 1 before the division rounds up: 7 * 3 / 2 becomes (21 + 1) / 2 = 11. Even
        // the largest operands leave room for it in 128 bits.
        const unsigned __int128 q = (static_cast<unsigned __int128>(a) * b + (roundUp ? c - 1 : 0)) / c;
        std::uint64_t out = 0;
        const bool fits = mulDiv(a, b, c, roundUp, out);
        ASSERT_EQ(fits, q <= kMax) << a << " " << b << " " << c;
        if (fits) { ASSERT_EQ(out, static_cast<std::uint64_t>(q)) << a << " " << b << " " << c; }
    }
}
#endif

}  // namespace
