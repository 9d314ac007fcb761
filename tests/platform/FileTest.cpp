// A block of memory as a byte source: it reads, seeks and reports its size as a file would,
// and refuses writes.
#include <gtest/gtest.h>

#include "platform/File.h"

namespace orvi::test {
namespace {

// Every step starts from the position the one before it left, so the order of the calls is part of
// the test.
TEST(MemoryFile, ReadsSeeksAndRefusesWrites)
{
    platform::File file = platform::File::inMemory({1, 2, 3, 4, 5});
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 5);

    BYTE buffer[8] = {};
    EXPECT_EQ(file.read(buffer, 3), 3);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(file.tell(), 3);
    // Three of the five bytes are consumed, so two remain of the eight asked for.
    EXPECT_EQ(file.read(buffer, 8), 2) << "a read at the end is short";
    EXPECT_EQ(file.read(buffer, 8), 0);

    EXPECT_TRUE(file.readAt(1, buffer, 4));
    EXPECT_EQ(buffer[3], 5);
    // Offsets 2 to 5 would be needed and the last valid one is 4; readAt gives no partial success,
    // unlike read.
    EXPECT_FALSE(file.readAt(2, buffer, 4)) << "past the end";
    EXPECT_FALSE(file.readAt(-1, buffer, 1));
    EXPECT_EQ(file.tell(), 5) << "readAt leaves the position";

    EXPECT_EQ(file.seek(-2, platform::Origin::End), 3);
    EXPECT_EQ(file.seek(1, platform::Origin::Current), 4);
    // Position 4 minus 5 lies before the start and is refused, while the next seek, far past the
    // end, is allowed and merely leaves nothing to read.
    EXPECT_EQ(file.seek(-5, platform::Origin::Current), -1);
    EXPECT_EQ(file.seek(100), 100);
    EXPECT_EQ(file.read(buffer, 1), 0);

    EXPECT_EQ(file.write(buffer, 1), -1);
    EXPECT_FALSE(file.truncate(0));
    EXPECT_EQ(file.size(), 5);

    platform::File moved = std::move(file);
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(moved.isOpen());
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved.isOpen());
}

}  // namespace
}  // namespace orvi::test
