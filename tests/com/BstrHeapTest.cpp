/*
 * Checks the string and memory functions of the COM layer: the length a BSTR carries, its
 * terminator, null and odd-sized input, and the zeroing and resizing of heap blocks. Each test
 * allocates through the API, looks at the memory directly, and hands it back to the matching free
 * function.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <orvi/Com.h>

namespace {

TEST(Bstr, KeepsLengthAndTerminator)
{
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    // The byte length leaves out the terminator: 3 units of 2 bytes give 6.
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], u'\0');
    SysFreeString(s);

    const char16_t withNul[] = u"a\0b";
    // The explicit length is what carries the text past the inner null; a scan for the terminator
    // would stop after one unit.
    BSTR embedded = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(SysStringLen(embedded), 3u);
    EXPECT_EQ(embedded[2], u'b');
    SysFreeString(embedded);
}

TEST(Bstr, NullReadsAsEmptyAndNullInputs)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    BSTR blank = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 4u);
    // Ten bytes are the 4 zeroed units plus the terminator, at 2 bytes each.
    EXPECT_EQ(std::memcmp(blank, u"\0\0\0\0", 10), 0);
    SysFreeString(blank);
}

TEST(Bstr, ByteLengthKeepsOddSizes)
{
    BSTR s = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(s), 3u);
    // Three bytes hold one whole 2-byte unit, so the unit length rounds down.
    EXPECT_EQ(SysStringLen(s), 1u);
    EXPECT_EQ(std::memcmp(s, "abc\0", 4), 0);
    SysFreeString(s);
}

TEST(Bstr, ReAllocFromItsOwnText)
{
    BSTR s = SysAllocString(u"hello world");
    // The new text lies inside the old string, so it must be copied before the old storage goes.
    ASSERT_TRUE(SysReAllocStringLen(&s, s + 6, 5));
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"world");
    ASSERT_TRUE(SysReAllocString(&s, u"x"));
    EXPECT_EQ(SysStringLen(s), 1u);
    SysFreeString(s);
}

TEST(Heap, SizeZeroingAndRealloc)
{
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, p), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
    p[9] = 7;
    // The zero flag applies to the added bytes: byte 9 keeps its 7 and byte 99 reads 0.
    p = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, p), 100u);
    EXPECT_EQ(p[9], 7);
    EXPECT_EQ(p[99], 0);
    EXPECT_TRUE(HeapFree(heap, 0, p));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    // The cast gives the largest size_t, a request that must fail with null and not wrap to a
    // small block.
    EXPECT_EQ(HeapAlloc(heap, 0, static_cast<std::size_t>(-1)), nullptr);
}

TEST(Heap, TaskMemory)
{
    void* p = CoTaskMemAlloc(16);
    ASSERT_NE(p, nullptr);
    // The block may move, so the returned pointer replaces the old one.
    p = CoTaskMemRealloc(p, 64);
    ASSERT_NE(p, nullptr);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
}

}  // namespace
