// A block of memory as a byte source: it reads, seeks and reports its size as a file would,
// and refuses writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/File.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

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

std::vector<BYTE> numbered(std::size_t count)
{
    std::vector<BYTE> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
    return bytes;
}

// A folder on another file system than the test's own, where the system has one: the kernel
// copies nothing across, so the bytes go through the buffer.
std::string otherFileSystem(const std::string& mine)
{
#ifndef _WIN32
    struct stat a {}, b {};
    if (::stat("/dev/shm", &b) == 0 && S_ISDIR(b.st_mode) && ::access("/dev/shm", W_OK) == 0 &&
        ::stat(mine.c_str(), &a) == 0 && a.st_dev != b.st_dev)
        return "/dev/shm";
#endif
    (void)mine;
    return {};
}

// The sources a copy may come from: a file beside the target, a file on another file system,
// a block of memory.
struct CopySource {
    const char* name;
    std::function<bool(const TempDir&, const std::vector<BYTE>&, platform::File&, std::string&)> make;
};

bool openWritten(const std::string& path, const std::vector<BYTE>& bytes, platform::File& file)
{
    writeFile(path, bytes);
    return file.open(path, platform::OpenMode::Read);
}

const CopySource kCopySources[] = {
    {"a file beside", [](const TempDir& dir, const std::vector<BYTE>& bytes, platform::File& file,
                         std::string&) { return openWritten(dir.file("source.bin"), bytes, file); }},
    {"another file system",
     [](const TempDir& dir, const std::vector<BYTE>& bytes, platform::File& file, std::string& made) {
         const std::string folder = otherFileSystem(dir.path());
         if (folder.empty()) return false;
         made = folder + "/orvi-copy-" + std::filesystem::path(dir.path()).filename().string() + ".bin";
         return openWritten(made, bytes, file);
     }},
    {"memory", [](const TempDir&, const std::vector<BYTE>& bytes, platform::File& file, std::string&) {
         file = platform::File::inMemory(bytes);
         return true;
     }},
};

TEST(FileCopy, AppendsTheRangeFromEverySourceAndLeavesTheSourcePosition)
{
    const std::vector<BYTE> source = numbered(200000);
    for (const CopySource& kind : kCopySources) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        platform::File from;
        std::string made;
        if (!kind.make(dir, source, from, made)) continue;  // no other file system here
        ASSERT_EQ(from.seek(7), 7);
        platform::File to;
        ASSERT_TRUE(to.open(dir.file("out.bin"), platform::OpenMode::Create));
        ASSERT_EQ(to.write("HEAD", 4), 4);

        // More than one buffer's worth, from an odd offset, then more bytes after the copy.
        EXPECT_TRUE(platform::copyBytes(from, 101, 150001, to));
        EXPECT_EQ(to.tell(), 4 + 150001);
        EXPECT_EQ(from.tell(), 7);
        ASSERT_EQ(to.write("TAIL", 4), 4);
        EXPECT_TRUE(platform::copyBytes(from, 0, 0, to));
        ASSERT_TRUE(to.close());

        const std::string head = "HEAD", tail = "TAIL";
        std::vector<BYTE> expected(head.begin(), head.end());
        expected.insert(expected.end(), source.begin() + 101, source.begin() + 101 + 150001);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(readFile(dir.file("out.bin")), expected);
        from.close();
        if (!made.empty()) std::filesystem::remove(made);
    }
}

TEST(FileCopy, ASourceThatEndsEarlyOrAFullDiskFailsTheCopy)
{
    const std::vector<BYTE> source = numbered(100000);
    for (const CopySource& kind : kCopySources) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        platform::File from;
        std::string made;
        if (!kind.make(dir, source, from, made)) continue;
        platform::File to;
        ASSERT_TRUE(to.open(dir.file("out.bin"), platform::OpenMode::Create));
        EXPECT_FALSE(platform::copyBytes(from, 90000, 10001, to)) << "one byte past the end";
        EXPECT_FALSE(platform::copyBytes(from, -1, 10, to));
        EXPECT_FALSE(platform::copyBytes(from, 0, -1, to));
#ifndef _WIN32
        {
            const std::int64_t written = to.tell();
            FileSizeLimit full(static_cast<std::uint64_t>(written) + 5000);
            EXPECT_FALSE(platform::copyBytes(from, 0, 50000, to)) << "the disk fills during the copy";
        }
#endif
        from.close();
        if (!made.empty()) std::filesystem::remove(made);
    }
}

// An open file's shares move one position, reads and writes through either go where it is,
// and a seek from the end finds the end another writer has moved since.
TEST(OpenFile, SharesMoveOnePositionAndTheEndIsWhereTheFileEndsNow)
{
    TempDir dir;
    const std::string path = dir.file("a.bin");
    std::vector<BYTE> expected = numbered(100);
    writeFile(path, expected);
    constexpr unsigned kShared = platform::ShareRead | platform::ShareWrite;
    platform::File file;
    ASSERT_TRUE(file.open(path, platform::OpenMode::ReadWrite, kShared));
    platform::File other = file.share();
    BYTE got[10];
    ASSERT_EQ(file.read(got, 10), 10);
    EXPECT_EQ(std::vector<BYTE>(got, got + 10), std::vector<BYTE>(expected.begin(), expected.begin() + 10));
    EXPECT_EQ(other.tell(), 10);
    ASSERT_EQ(other.write("xy", 2), 2);
    EXPECT_EQ(file.tell(), 12);

    platform::File appender;
    ASSERT_TRUE(appender.open(path, platform::OpenMode::ReadWrite, kShared));
    ASSERT_EQ(appender.seek(0, platform::Origin::End), 100);
    ASSERT_EQ(appender.write(expected.data(), 50), 50);
    ASSERT_TRUE(appender.close());
    EXPECT_EQ(file.size(), 150);
    EXPECT_EQ(file.seek(-10, platform::Origin::End), 140);
    EXPECT_EQ(file.seek(-141, platform::Origin::Current), -1);
    EXPECT_EQ(other.tell(), 140) << "a refused seek leaves the position";
    EXPECT_EQ(other.read(got, 10), 10);
    EXPECT_EQ(file.read(got, 10), 0) << "at the end";
    other.close();
    ASSERT_TRUE(file.close());

    expected.insert(expected.end(), expected.begin(), expected.begin() + 50);
    expected[10] = 'x';
    expected[11] = 'y';
    EXPECT_EQ(readFile(path), expected);
}

#ifndef _WIN32
// A pipe has no offsets: it is read and written in order and cannot seek.
TEST(OpenFile, APipeIsReadAndWrittenInOrderAndCannotSeek)
{
    TempDir dir;
    const std::string path = dir.file("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    platform::File pipe;
    ASSERT_TRUE(pipe.open(path, platform::OpenMode::ReadWrite));  // open for both: no waiting for a peer
    ASSERT_EQ(pipe.write("abcdef", 6), 6);
    char got[4] = {};
    ASSERT_EQ(pipe.read(got, 3), 3);
    EXPECT_EQ(std::string(got), "abc");
    EXPECT_EQ(pipe.seek(0), -1);
    EXPECT_EQ(pipe.tell(), -1);
    ASSERT_EQ(pipe.read(got, 3), 3);
    EXPECT_EQ(std::string(got), "def");
}
#endif

}  // namespace
}  // namespace orvi::test
