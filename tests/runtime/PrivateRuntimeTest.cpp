// The component's binaries may each carry a private copy of the C++ library. An exception that
// leaves one of them is still caught by type in another, and in a program with the shared one.
#include <dlfcn.h>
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

#ifdef ORVI_COMPONENT_LIBRARIES
// Each copy keeps the C++ library's symbols to itself, so no other binary binds to them; the
// component's own symbols stay exported.
TEST(PrivateRuntimeTest, TheComponentsLibrariesExportTheirOwnSymbolsOnly)
{
    struct Case {
        const char* library;
        const char* ownSymbol;
    };
    const char* runtimeSymbols[] = {"_Znwm", "_ZdlPv", "__cxa_throw", "_ZSt9terminatev", "_ZTISt9bad_alloc"};
    for (const Case& c : {Case{ORVI_COM_LIBRARY, "IID_IUnknown"}, Case{ORVI_MEDIACORE_LIBRARY, "OrviMediaGetClassObject"},
                          Case{ORVI_AUDIOFILE4_LIBRARY, "CLSID_AudioFile4"}}) {
        void* handle = ::dlopen(c.library, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        EXPECT_NE(::dlsym(handle, c.ownSymbol), nullptr) << c.library << " " << c.ownSymbol;
        for (const char* symbol : runtimeSymbols) EXPECT_EQ(::dlsym(handle, symbol), nullptr) << c.library << " " << symbol;
    }
}
#endif

}  // namespace
