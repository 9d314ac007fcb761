/*
 * Checks the VARIANT functions: VariantCopy and VariantClear for the ownership of strings and
 * references, VariantChangeType for conversions between numbers, text, booleans and interfaces.
 * The make helpers build sources, numberOf and bstrOf read results, and Counted shows by its
 * reference count whether copies and clears balance. A VARIANT has no destructor, so a test clears
 * whatever owns a string or an interface. Each one is initialised before use, because the
 * functions look at the old content of a destination in order to free it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"

namespace {

VARIANT makeI4(LONG v)
{
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_I4;
    out.lVal = v;
    return out;
}

VARIANT makeR8(double v)
{
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_R8;
    out.dblVal = v;
    return out;
}

// The result owns a newly allocated string, which the caller has to free with VariantClear.
VARIANT makeBstr(const char16_t* text)
{
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocString(text);
    return out;
}

// Takes the length from the BSTR itself and not from a terminator, so embedded nulls would be
// compared too. v must hold a VT_BSTR.
std::u16string bstrOf(const VARIANT& v) { return std::u16string(v.bstrVal, SysStringLen(v.bstrVal)); }

// Counts its references so tests see VariantCopy/Clear keep the count right.
class Counted final : public orvi::com::ComBase<IUnknown> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = this;
            // The caller receives a reference of its own, as COM requires of each pointer
            // QueryInterface hands out.
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
};

TEST(Variant, CopyAndClearOwnStringsAndReferences)
{
    VARIANT s = makeBstr(u"text");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &s), S_OK);
    // A different pointer with equal text: the copy has its own string, so clearing s leaves it
    // intact.
    EXPECT_NE(copy.bstrVal, s.bstrVal);
    EXPECT_EQ(bstrOf(copy), u"text");
    VariantClear(&s);
    EXPECT_EQ(s.vt, VT_EMPTY);

    auto* obj = new Counted;
    VARIANT u;
    VariantInit(&u);
    u.vt = VT_UNKNOWN;
    u.punkVal = obj;  // takes the creation reference
    ASSERT_EQ(VariantCopy(&copy, &u), S_OK);  // also frees the string held before
    // AddRef returns the new count: the creation reference in u, the one in copy and this one make
    // 3. The Release after it takes the probe back.
    EXPECT_EQ(obj->AddRef(), 3u);
    obj->Release();
    VariantClear(&copy);
    EXPECT_EQ(obj->AddRef(), 2u);
    obj->Release();
    // Drops the last reference and destroys the object, so obj must not be used after this.
    VariantClear(&u);
}

// One conversion and its outcome. expected is compared only when hr is S_OK, so the zeros in
// failing rows mean nothing.
struct NumericCase {
    VARIANT src;
    VARTYPE vt;
    HRESULT hr;
    double expected;
};

// Reads the member that vt selects. A type not listed gives NAN, which equals nothing, so a
// comparison with it fails. Booleans come back raw, -1 for true.
double numberOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_BOOL: return v.boolVal;
    default: return NAN;
    }
}

TEST(Variant, NumericConversions)
{
    VARIANT empty;
    VariantInit(&empty);
    VARIANT boolTrue;
    VariantInit(&boolTrue);
    boolTrue.vt = VT_BOOL;
    boolTrue.boolVal = VARIANT_TRUE;
    // Many rows sit on both sides of a limit, such as 4294967295 and 4294967296 for VT_UI4. A true
    // boolean is -1 and becomes 255 in a VT_UI1, whereas the number -1 overflows an unsigned type.
    // Text may have spaces around it, but "12abc" and "" are mismatches, while an empty VARIANT
    // counts as 0.
    NumericCase cases[] = {
        {makeI4(300), VT_UI1, DISP_E_OVERFLOW, 0},
        {makeI4(255), VT_UI1, S_OK, 255},
        {makeI4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
        {makeI4(-32768), VT_I2, S_OK, -32768},
        {makeI4(40000), VT_I2, DISP_E_OVERFLOW, 0},
        {makeI4(7), VT_R8, S_OK, 7},
        {makeI4(0), VT_BOOL, S_OK, 0},
        {makeI4(5), VT_BOOL, S_OK, -1},
        {makeR8(2.5), VT_I4, S_OK, 2},   // half to even
        {makeR8(3.5), VT_I4, S_OK, 4},
        {makeR8(-2.5), VT_I2, S_OK, -2},
        {makeR8(4294967295.0), VT_UI4, S_OK, 4294967295.0},
        {makeR8(4294967296.0), VT_UI4, DISP_E_OVERFLOW, 0},
        {makeR8(1e300), VT_R4, DISP_E_OVERFLOW, 0},
        {makeR8(NAN), VT_I4, DISP_E_OVERFLOW, 0},
        {makeBstr(u" 42 "), VT_I4, S_OK, 42},
        {makeBstr(u"-1.5"), VT_R8, S_OK, -1.5},
        {makeBstr(u"1e3"), VT_INT, S_OK, 1000},
        {makeBstr(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {makeBstr(u""), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {makeBstr(u"True"), VT_BOOL, S_OK, -1},
        {makeBstr(u"false"), VT_BOOL, S_OK, 0},
        {makeBstr(u"True"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {empty, VT_I4, S_OK, 0},
        {boolTrue, VT_I4, S_OK, -1},
        {boolTrue, VT_UI1, S_OK, 255},
        {makeI4(65535), VT_UI2, S_OK, 65535},
        {makeI4(-5), VT_UINT, DISP_E_OVERFLOW, 0},
    };
    // Counts from 0 so that a failure can be traced to its line in the table.
    int row = 0;
    for (NumericCase& c : cases) {
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &c.src, 0, c.vt), c.hr) << "row " << row;
        if (c.hr == S_OK) {
            EXPECT_EQ(out.vt, c.vt) << "row " << row;
            EXPECT_EQ(numberOf(out), c.expected) << "row " << row;
        } else {
            // out began empty and a failed conversion must leave it so.
            EXPECT_EQ(out.vt, VT_EMPTY) << "row " << row;
        }
        VariantClear(&out);
        // The array holds the only copy of each text row's string, so it is freed here.
        VariantClear(&c.src);
        ++row;
    }
}

TEST(Variant, I8KeepsFullPrecisionThroughText)
{
    VARIANT big;
    VariantInit(&big);
    big.vt = VT_I8;
    // This is 2^53 + 1. A conversion that went through double would give 9007199254740992, and the
    // text comparison would show it.
    big.llVal = 9007199254740993LL;  // not representable as double
    VARIANT text;
    VariantInit(&text);
    ASSERT_EQ(VariantChangeType(&text, &big, 0, VT_BSTR), S_OK);
    EXPECT_EQ(bstrOf(text), u"9007199254740993");
    VARIANT back;
    VariantInit(&back);
    ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_I8), S_OK);
    EXPECT_EQ(back.llVal, big.llVal);
    VariantClear(&text);
}

TEST(Variant, ToText)
{
    VARIANT r = makeR8(0.1);
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(VariantChangeType(&out, &r, 0, VT_BSTR), S_OK);
    // The short form is wanted, not the longer digits of the nearest double.
    EXPECT_EQ(bstrOf(out), u"0.1");
    VariantClear(&out);

    VARIANT b;
    VariantInit(&b);
    b.vt = VT_BOOL;
    b.boolVal = VARIANT_TRUE;
    ASSERT_EQ(VariantChangeType(&out, &b, 0, VT_BSTR), S_OK);
    // Without VARIANT_ALPHABOOL a boolean turns into its number; with the flag, below, it turns
    // into the word.
    EXPECT_EQ(bstrOf(out), u"-1");
    VariantClear(&out);
    ASSERT_EQ(VariantChangeType(&out, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(bstrOf(out), u"True");
    VariantClear(&out);
}

TEST(Variant, ChangeTypeInPlace)
{
    VARIANT v = makeBstr(u"123");
    // Source and destination are the same VARIANT, so the text has to be read before it is freed.
    // Afterwards v holds a plain number and needs no clearing.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);
    VARIANT bad = makeBstr(u"x");
    EXPECT_EQ(VariantChangeType(&bad, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bad.vt, VT_BSTR);  // left as it was on failure
    VariantClear(&bad);
}

TEST(Variant, ByRefSourceAndNull)
{
    LONG value = 77;
    VARIANT ref;
    VariantInit(&ref);
    // The source only points at value, which must outlive the call; the conversion reads through
    // the pointer and gives an ordinary VT_R8.
    ref.vt = VT_I4 | VT_BYREF;
    ref.byref = &value;
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 77.0);

    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    // Null is not zero: it can't become a number, unlike the empty VARIANT in the table above.
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(Variant, InterfacesByQueryInterface)
{
    auto* obj = new Counted;
    VARIANT u;
    VariantInit(&u);
    u.vt = VT_UNKNOWN;
    u.punkVal = obj;
    VARIANT out;
    VariantInit(&out);
    // A change to VT_DISPATCH asks the object for that interface, and Counted's own refusal comes
    // back. A change to a number is a mismatch of types instead.
    EXPECT_EQ(VariantChangeType(&out, &u, 0, VT_DISPATCH), E_NOINTERFACE);
    EXPECT_EQ(VariantChangeType(&out, &u, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(VariantChangeType(&out, &u, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(out.punkVal, obj);
    VariantClear(&out);
    // The creation reference and this one make 2, so neither the two failed conversions nor the
    // cleared result left a reference behind.
    EXPECT_EQ(obj->AddRef(), 2u);
    obj->Release();
    VariantClear(&u);
}

}  // namespace
