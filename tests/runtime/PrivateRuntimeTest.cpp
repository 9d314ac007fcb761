// The component's binaries may each carry a private copy of the C++ library. An exception that
// leaves one of them is still caught by type in another, and in a program with the shared one.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

extern "C" void runtimeTestThrow(int kind);
extern "C" void runtimeTestCallThrough(void (*callback)());
extern "C" int runtimeTestCatch(int kind);

namespace {

TEST(PrivateRuntimeTest, AnExceptionFromOneLibraryIsCaughtByTypeInAnother)
{
    struct Case {
        int kind;
        int caughtAs;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 2}}) EXPECT_EQ(runtimeTestCatch(c.kind), c.caughtAs) << c.kind;
}

TEST(PrivateRuntimeTest, TheProgramCatchesWhatALibraryThrowsAndWhatUnwindsThroughOne)
{
    EXPECT_THROW(runtimeTestThrow(0), std::bad_alloc);
    EXPECT_THROW(runtimeTestThrow(2), std::length_error);
    EXPECT_THROW(runtimeTestCallThrough([] { throw std::runtime_error("callback"); }), std::runtime_error);
}

}  // namespace
