/*
 * Exercises replacing a file by way of a temporary one: begin() opens it in the target's folder,
 * the new bytes go in through file() or by name, and commit() puts it in the target's place. A
 * replacement that ends without a commit has to leave the target and its folder as they were. The
 * tests mostly start from kOld in the target and write kNew, then read the target back and list
 * the folder to see which state was reached.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <filesystem>
#include <sys/stat.h>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/FileReplacement.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace {

using namespace orvi::platform;
using orvi::test::FileSizeLimit;
using orvi::test::namesIn;
using orvi::test::readFile;
using orvi::test::TempDir;
using orvi::test::writeFile;
using Bytes = std::vector<std::uint8_t>;

// The two differ in length and in fill byte, so a target that was overwritten in place or cut
// short equals neither.
const Bytes kOld(1000, 0x11);
const Bytes kNew(5000, 0x22);

bool writeAll(File& file, const Bytes& bytes)
{
    return file.write(bytes.data(), static_cast<std::int64_t>(bytes.size())) == static_cast<std::int64_t>(bytes.size());
}

#ifndef _WIN32
// The mask keeps the permission bits and drops the file type: a regular file's 0100640 becomes
// 0640.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}
#endif

TEST(FileReplacement, CommitReplacesTheTargetKeepingItsPermissionsAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string target = dir.file("song.wav");
    writeFile(target, kOld);
#ifndef _WIN32
    ::chmod(target.c_str(), 0640);
#endif

    FileReplacement replacement(target);
    ASSERT_TRUE(replacement.begin());
    // A rename works only within one file system, so the temporary file has to lie beside its
    // target.
    EXPECT_EQ(folderOf(replacement.temporaryPath()), dir.path());
    ASSERT_TRUE(writeAll(replacement.file(), kNew));
    EXPECT_EQ(readFile(target), kOld) << "the target changes only at the commit";
    ASSERT_TRUE(replacement.commit());

    EXPECT_TRUE(replacement.committed());
    EXPECT_EQ(readFile(target), kNew);
#ifndef _WIN32
    // 0640 is neither the 0644 of a common umask nor the 0600 of a private temporary file, so it
    // shows that the mode came from the old target.
    EXPECT_EQ(modeOf(target), 0640u);
#endif
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.wav"});
}

// The temporary file is shared as it is written: others may read it, and (where the system
// enforces sharing) may not write it.
TEST(FileReplacement, OthersMayReadTheTemporaryFileButNotWriteIt)
{
    TempDir dir;
    const std::string target = dir.file("song.wav");
    writeFile(target, kOld);
    FileReplacement replacement(target);
    ASSERT_TRUE(replacement.begin());
    ASSERT_TRUE(writeAll(replacement.file(), kNew));
    File reader;
    // The reader must allow writing too, because the replacement still holds the file open for
    // writing; where sharing is enforced, ShareRead alone would be refused.
    EXPECT_TRUE(reader.open(replacement.temporaryPath(), OpenMode::Read, ShareRead | ShareWrite));
    EXPECT_TRUE(reader.close());
#ifdef _WIN32
    File writer;
    EXPECT_FALSE(writer.open(replacement.temporaryPath(), OpenMode::ReadWrite, ShareRead | ShareWrite));
#endif
    ASSERT_TRUE(replacement.commit());
    EXPECT_EQ(readFile(target), kNew);
}

TEST(FileReplacement, EveryFailurePathLeavesTheTargetAsItWasAndNoTemporaryFile)
{
    struct Case {
        const char* name;
        void (*fail)(FileReplacement&);
    };
    const Case cases[] = {
        {"destroyed before the commit", [](FileReplacement&) {}},
        {"abandoned", [](FileReplacement& r) { r.abandon(); }},
        {"temporary file gone before the commit", [](FileReplacement& r) {
             // Closed first because Windows does not normally delete a file that is still open.
             r.file().close();
             deleteFile(r.temporaryPath());
             EXPECT_FALSE(r.commit());
         }},
        {"rename refused", [](FileReplacement& r) {
             // A folder in the target's place cannot be renamed over.
             deleteFile(r.targetPath());
             std::filesystem::create_directory(r.targetPath());
             EXPECT_FALSE(r.commit());
             // The folder makes way for a fresh kOld, so the checks shared by all cases hold here
             // as well; what this case shows is the refused commit and the removed temporary file.
             std::filesystem::remove(r.targetPath());
             writeFile(r.targetPath(), kOld);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.file("song.flac");
        writeFile(target, kOld);
        {
            // The inner block destroys the replacement before the folder is listed, so the checks
            // include what its destructor cleans up.
            FileReplacement replacement(target);
            ASSERT_TRUE(replacement.begin());
            ASSERT_TRUE(writeAll(replacement.file(), kNew));
            c.fail(replacement);
            EXPECT_FALSE(replacement.committed());
        }
        EXPECT_EQ(readFile(target), kOld);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.flac"});
    }
}

#ifndef _WIN32  // the full disk is a POSIX file size limit
TEST(FileReplacement, AFullDiskWhileWritingIsSeenByTheWriterAndTheTargetStays)
{
    TempDir dir;
    const std::string target = dir.file("song.mp3");
    writeFile(target, kOld);
    {
        FileReplacement replacement(target);
        ASSERT_TRUE(replacement.begin());
        bool written;
        {
            // 5000 bytes do not fit under a limit of 2000, so the write fails or comes back short,
            // and writeAll() turns either into false.
            FileSizeLimit full(2000);
            written = writeAll(replacement.file(), kNew);
        }
        EXPECT_FALSE(written);
    }
    EXPECT_EQ(readFile(target), kOld);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.mp3"});
}

#endif

TEST(FileReplacement, ALibraryMayWriteTheTemporaryFileByName)
{
    TempDir dir;
    const std::string target = dir.file("song.ogg");
    writeFile(target, kOld);
    FileReplacement replacement(target);
    ASSERT_TRUE(replacement.begin());
    // The replacement's own handle goes first, since it keeps other writers out where sharing is
    // enforced; commit() must then succeed without an open handle.
    replacement.file().close();
    writeFile(replacement.temporaryPath(), kNew);
    ASSERT_TRUE(replacement.commit());
    EXPECT_EQ(readFile(target), kNew);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"song.ogg"});
}

TEST(FileReplacement, ANewFileIsMadeAndALinkKeepsPointingAtTheReplacedFile)
{
    TempDir dir;
    const std::string fresh = dir.file("new.wav");
    {
        FileReplacement replacement(fresh);
        ASSERT_TRUE(replacement.begin());
        ASSERT_TRUE(writeAll(replacement.file(), kNew));
        ASSERT_TRUE(replacement.commit());
    }
    EXPECT_EQ(readFile(fresh), kNew);

#ifndef _WIN32
    const std::string real = dir.file("real.wav");
    const std::string link = dir.file("link.wav");
    writeFile(real, kOld);
    // The link text is relative to the link's folder, so resolving it against the working
    // directory would miss the real file.
    ASSERT_EQ(::symlink("real.wav", link.c_str()), 0);
    FileReplacement replacement(link);
    ASSERT_TRUE(replacement.begin());
    ASSERT_TRUE(writeAll(replacement.file(), kNew));
    ASSERT_TRUE(replacement.commit());
    // lstat() looks at the link itself; stat() would follow it and hide that a regular file had
    // taken its place.
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(real), kNew);
#endif
}

TEST(FileReplacement, AWriteProtectedFileOrAFolderIsNotReplaced)
{
    TempDir dir;
    FileReplacement folder(dir.path());
    EXPECT_FALSE(folder.begin());
#ifndef _WIN32
    // Root passes the permission check, so begin() could succeed; the folder case above has
    // already run by then.
    if (::geteuid() == 0) GTEST_SKIP() << "write protection does not hold for root";
#endif
    const std::string target = dir.file("locked.wav");
    writeFile(target, kOld);
    ::chmod(target.c_str(), 0444);
    // A POSIX rename asks for write permission on the folder, not on the file replaced, so begin()
    // itself has to refuse a read-only target.
    FileReplacement replacement(target);
    EXPECT_FALSE(replacement.begin());
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"locked.wav"});
}

#ifndef _WIN32
TEST(FileReplacement, TheOwnerAndGroupAreKept)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    TempDir dir;
    const std::string target = dir.file("theirs.wav");
    writeFile(target, kOld);
    // A file made by root would belong to root, so these ids survive only if they are carried
    // over, and as they differ, swapping them would show.
    ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    FileReplacement replacement(target);
    ASSERT_TRUE(replacement.begin());
    ASSERT_TRUE(writeAll(replacement.file(), kNew));
    ASSERT_TRUE(replacement.commit());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
}

#endif

}  // namespace
