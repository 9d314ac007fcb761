#include <gtest/gtest.h>

#include <vector>

#include "platform/ByteOrder.h"

namespace {

using namespace orvi::platform;

// The writers put the bytes behind what the buffer holds, in the order the readers take them.
TEST(ByteOrder, AppendedIntegersFollowTheBufferAndReadBack)
{
    std::vector<BYTE> out = {0xEE};
    AppendLe16(out, 0x1234);
    AppendLe32(out, 0x89ABCDEF);
    AppendBe16(out, 0x1234);
    AppendBe32(out, 0x89ABCDEF);
    const std::vector<BYTE> expected = {0xEE, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF};
    ASSERT_EQ(out, expected);
    EXPECT_EQ(ReadLe16(&out[1]), 0x1234);
    EXPECT_EQ(ReadLe32(&out[3]), 0x89ABCDEFu);
    EXPECT_EQ(ReadBe16(&out[7]), 0x1234);
    EXPECT_EQ(ReadBe32(&out[9]), 0x89ABCDEFu);
}

}  // namespace
