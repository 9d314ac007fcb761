// Late binding: FileType is the one member known by name; on Windows the type library names
// every member.
#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

// Drives the audio file object through IDispatch, as a script would: names are turned into ids,
// then properties are put and read by id. idOf and invoke wrap the two raw calls and fill in the
// arguments the tests do not vary. Each test makes a fresh object, so a value put in one cannot
// show up in another. The expected answers split on _WIN32, since there they come from the type
// library and elsewhere from the component's own dispatcher.
DISPID idOf(IAudioFile4* file, const char16_t* name, HRESULT* hr = nullptr)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(com::ole(name))};
    DISPID id = 12345;
    HRESULT result = file->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (hr) *hr = result;
    return id;
}

TEST(Dispatch, GetIDsOfNamesKnowsFileTypeOnly)
{
    auto file = newAudioFile();
    struct Case {
        const char16_t* name;
        HRESULT hr;
        DISPID id;
    };
#ifdef _WIN32
    // Lookup ignores case, but the accessor spelling GET_FILETYPE is not a member name in the type
    // library.
    const Case cases[] = {{u"FileType", S_OK, 0x4E203}, {u"filetype", S_OK, 0x4E203},
                          {u"OpenFile", S_OK, DISPID_AUDIOFILE4_FIRST + 1}, {u"Status", S_OK, DISPID_AUDIOFILE4_FIRST},
                          {u"GET_FILETYPE", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
                          {u"NoSuchMember", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
#else
    // Here the get_ and put_ spellings find the property too and pVal resolves to 0, while members
    // other than FileType stay unknown.
    const Case cases[] = {{u"FileType", S_OK, 0x4E203}, {u"filetype", S_OK, 0x4E203},
                          {u"GET_FILETYPE", S_OK, 0x4E203}, {u"put_FileType", S_OK, 0x4E203},
                          {u"pVal", S_OK, 0}, {u"OpenFile", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
                          {u"Status", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
#endif
    for (const Case& c : cases) {
        HRESULT hr = S_OK;
        // The id starts as 12345 inside idOf, so a failed lookup must really write DISPID_UNKNOWN
        // to pass.
        DISPID id = idOf(file.get(), c.name, &hr);
        EXPECT_EQ(hr, c.hr) << toUtf8(c.name);
        EXPECT_EQ(id, c.id) << toUtf8(c.name);
    }
}

HRESULT invoke(IAudioFile4* file, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr,
               UINT* argErr = nullptr)
{
    // A property put has to pass its new value as an argument named DISPID_PROPERTYPUT. Putting
    // {text} thus sends one argument, one of them named; a get with {} sends none of either.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), (flags & DISPATCH_PROPERTYPUT) ? &named : nullptr, static_cast<UINT>(args.size()),
                      (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
    EXCEPINFO excep{};
    // The vector holds bitwise copies of the caller's VARIANTs, so a string in them still belongs
    // to the caller, who clears it afterwards.
    return file->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, argErr);
}

VARIANT i4(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

TEST(Dispatch, InvokePutsAndGetsFileType)
{
    auto file = newAudioFile();
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"4");
    // The string is converted to a number on the way in: the text 4 is read back below as a VT_I4
    // of 4.
    EXPECT_EQ(invoke(file.get(), DISPID_AUDIOFILE4_FILETYPE, DISPATCH_PROPERTYPUT, {text}), S_OK);
    VariantClear(&text);

    VARIANT result;
    VariantInit(&result);
    // Late-bound callers often cannot tell a property from a method and set both flags, so the
    // pair must work as a get.
    EXPECT_EQ(invoke(file.get(), DISPID_AUDIOFILE4_FILETYPE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 4);
}

TEST(Dispatch, InvokeRefusesWhatItDoesNotServe)
{
    auto file = newAudioFile();
    VARIANT notANumber;
    VariantInit(&notANumber);
    notANumber.vt = VT_BSTR;
    notANumber.bstrVal = SysAllocString(u"four");
    // Starts at 99 so that the 0 expected below proves the index of the bad argument was written.
    UINT argErr = 99;
    EXPECT_EQ(invoke(file.get(), DISPID_AUDIOFILE4_FILETYPE, DISPATCH_PROPERTYPUT, {notANumber}, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    VariantClear(&notANumber);
    // The method flag alone is refused, although it is accepted together with the get flag.
    EXPECT_EQ(invoke(file.get(), DISPID_AUDIOFILE4_FILETYPE, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
#ifndef _WIN32
    // The component's own dispatcher; on Windows the system's answers these from the type
    // library, and Wine's does so more leniently (it takes the last of surplus arguments).
    EXPECT_EQ(argErr, 0u);
    EXPECT_EQ(invoke(file.get(), DISPID_AUDIOFILE4_FILETYPE, DISPATCH_PROPERTYPUT, {i4(1), i4(2)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(invoke(file.get(), DISPID_AUDIOFILE4_FILETYPE, DISPATCH_PROPERTYPUT, {}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(invoke(file.get(), DISPID_AUDIOFILE4_FILETYPE, DISPATCH_PROPERTYGET, {i4(1)}), DISP_E_BADPARAMCOUNT);
    // This is the id of Status, which the type library knows but this dispatcher does not serve.
    EXPECT_EQ(invoke(file.get(), DISPID_AUDIOFILE4_FIRST, DISPATCH_PROPERTYGET, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(file->Invoke(DISPID_AUDIOFILE4_FILETYPE, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr,
                           nullptr),
              DISP_E_BADVARTYPE);
#endif

    // Starts at -1, so a getter that writes nothing cannot pass for the untouched value 0.
    LONG fileType = -1;
    file->get_FileType(&fileType);
    EXPECT_EQ(fileType, 0) << "no refused call changed the value";
}

#ifdef _WIN32
// Objects come back as IDispatch, which script engines can call; null stays VT_UNKNOWN.
TEST(Dispatch, ObjectResultsAreHandedOutAsDispatch)
{
    auto file = newAudioFile();
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(invoke(file.get(), DISPID_AUDIOFILE4_EXTRADATA, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_UNKNOWN) << "tags are off: no object";
    EXPECT_EQ(result.punkVal, nullptr);
    VariantClear(&result);

    // The object is handed out only once tags are enabled, so the same get now has something to
    // return.
    file->put_ExtraDataEnabled(VARIANT_TRUE);
    EXPECT_EQ(invoke(file.get(), DISPID_AUDIOFILE4_EXTRADATA, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_DISPATCH);
    ASSERT_NE(result.pdispVal, nullptr);
    ComPtr<IExtraData> tags;
    EXPECT_EQ(result.pdispVal->QueryInterface(IID_IExtraData, tags.putVoid()), S_OK) << "the same object";
    // Releases the reference held by the result; tags has its own from QueryInterface.
    VariantClear(&result);
}
#endif

}  // namespace
}  // namespace orvi::test
