/*
 * Checks the error objects by which a failing call explains itself, and the per-thread slot that
 * passes them to the caller. makeError builds an object through its writing interface and returns
 * the reading one; text takes over a returned string and frees it. The tests then set, fetch and
 * clear the slot, on one thread and on two.
 */
#include <gtest/gtest.h>

#include <thread>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"

namespace {

using orvi::com::ComPtr;

ComPtr<IErrorInfo> makeError(const char16_t* description)
{
    ComPtr<ICreateErrorInfo> create;
    EXPECT_EQ(CreateErrorInfo(create.put()), S_OK);
    // The setters take non-const pointers, hence the casts on the literals that follow.
    create->SetGUID(IID_IAudioFile4);
    create->SetSource(const_cast<LPOLESTR>(u"OrviAudioFile4.AudioFile4.1"));
    create->SetDescription(const_cast<LPOLESTR>(description));
    return create.as<IErrorInfo>(IID_IErrorInfo);
}

// Takes ownership of the string. A null one has length 0 and gives empty text.
std::u16string text(BSTR b)
{
    std::u16string out(b ? b : u"", SysStringLen(b));
    SysFreeString(b);
    return out;
}

TEST(ErrorInfo, CarriesWhatWasSet)
{
    ComPtr<IErrorInfo> info = makeError(u"File format error.");
    ASSERT_TRUE(info);
    GUID guid{};
    info->GetGUID(&guid);
    EXPECT_EQ(guid, IID_IAudioFile4);
    BSTR b = nullptr;
    info->GetSource(&b);
    EXPECT_EQ(text(b), u"OrviAudioFile4.AudioFile4.1");
    info->GetDescription(&b);
    EXPECT_EQ(text(b), u"File format error.");
    info->GetHelpFile(&b);
    // A field that was not set comes back as a null string.
    EXPECT_EQ(b, nullptr);
    // Starts at 1 so that the 0 below proves the call wrote to it.
    DWORD context = 1;
    info->GetHelpContext(&context);
    EXPECT_EQ(context, 0u);
    ComPtr<ICreateErrorInfo> back = info.as<ICreateErrorInfo>(IID_ICreateErrorInfo);
    EXPECT_TRUE(back);
}

TEST(ErrorInfo, GetHandsOutOnceAndClears)
{
    ComPtr<IErrorInfo> none;
    GetErrorInfo(0, none.put());  // drop whatever an earlier test left
    // The temporary pointer is gone once this statement ends, so the slot needs a reference of its
    // own.
    ASSERT_EQ(SetErrorInfo(0, makeError(u"first").get()), S_OK);
    ComPtr<IErrorInfo> got;
    ASSERT_EQ(GetErrorInfo(0, got.put()), S_OK);
    ASSERT_TRUE(got);
    BSTR b = nullptr;
    got->GetDescription(&b);
    EXPECT_EQ(text(b), u"first");
    // Fetching empties the slot: a second call has nothing to return.
    EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);
    EXPECT_FALSE(none);

    SetErrorInfo(0, makeError(u"second").get());
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);
}

TEST(ErrorInfo, KeptPerThread)
{
    SetErrorInfo(0, makeError(u"main").get());
    HRESULT otherBefore = S_OK, otherAfter = S_OK;
    std::thread([&] {
        ComPtr<IErrorInfo> info;
        // The main thread's error is pending at this point, yet the worker must find its own slot
        // empty.
        otherBefore = GetErrorInfo(0, info.put());
        SetErrorInfo(0, makeError(u"worker").get());
        otherAfter = GetErrorInfo(0, info.put());
    }).join();
    EXPECT_EQ(otherBefore, S_FALSE);
    EXPECT_EQ(otherAfter, S_OK);
    ComPtr<IErrorInfo> mine;
    ASSERT_EQ(GetErrorInfo(0, mine.put()), S_OK);
    BSTR b = nullptr;
    mine->GetDescription(&b);
    // Neither the worker's set nor its fetch touched the main thread's error.
    EXPECT_EQ(text(b), u"main");
}

}  // namespace
