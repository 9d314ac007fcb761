/*
 * Checks the lookup from an address to the binary holding it: a function's address gives an
 * absolute path to an existing file, a heap address an empty string.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/BinaryPath.h"

namespace {

using orvi::platform::BinaryFolderOf;
using orvi::platform::BinaryPathOf;

void functionOfThisProgram() {}

TEST(BinaryPath, NamesTheProgramThatHoldsTheAddress)
{
    const void* address = reinterpret_cast<const void*>(&functionOfThisProgram);
    const std::filesystem::path path = BinaryPathOf(address);
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    EXPECT_EQ(path.stem().string().rfind("test_platform", 0), 0u) << path;
    // The folder must end in its separator, since nothing is put between the two.
    EXPECT_EQ(BinaryFolderOf(address) + path.filename().string(), path.string());
}

TEST(BinaryPath, AnAddressOutsideEveryBinaryHasNoPath)
{
    auto heap = std::make_unique<int>(0);
    EXPECT_EQ(BinaryPathOf(heap.get()), "");
    EXPECT_EQ(BinaryFolderOf(heap.get()), "");
}

}  // namespace
