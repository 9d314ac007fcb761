// VARIANT handling and conversion between the types the component exchanges.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <orvi/Com.h>
#include <orvi/Guids.h>

namespace {

// A variant's value read into one of a few general kinds.
struct Value {
    // Unsupported is the starting kind, so a type that no case of readValue handles is reported by
    // convert as DISP_E_BADVARTYPE. The kind says which of the fields below is meaningful.
    enum Kind { Empty, Null, Signed, Unsigned, Real, Boolean, String, Object, Unsupported } kind = Unsupported;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double d = 0;
    bool b = false;
    // Set by toNumeric when a boolean has become a number. It lets toInteger tell the -1 that
    // stands for True from a real negative number, which an unsigned target must refuse.
    bool fromBoolean = false;
    std::u16string text;
    // No reference is taken, so a Value must not outlive the variant it was read from.
    IUnknown* object = nullptr;  // borrowed
    bool isDispatch = false;
};

// Gives one read path for both storage forms: with VT_BYREF set the value lies behind byref,
// otherwise in the union member passed as direct. T must be the type that belongs to the variant's
// tag, and byref must not be null, which readValue checks first.
template <class T>
const T& deref(const VARIANT& v, const T& direct)
{
    return (v.vt & VT_BYREF) ? *static_cast<const T*>(v.byref) : direct;
}

// Sorts the many variant types into a few kinds so that the conversions need not handle each pair
// of types. Strings are copied, objects only borrowed, and integers widened to 64 bits without
// loss.
Value readValue(const VARIANT& v)
{
    Value out;
    // Only the by-reference flag is removed. Other flags such as VT_ARRAY stay in base, match no
    // case and leave the value Unsupported.
    VARTYPE base = v.vt & ~VT_BYREF;
    // Must come before the switch, since deref follows byref without a check.
    if ((v.vt & VT_BYREF) && !v.byref) return out;
    switch (base) {
    case VT_EMPTY: out.kind = Value::Empty; break;
    case VT_NULL: out.kind = Value::Null; break;
    case VT_I1: out.kind = Value::Signed; out.s = deref(v, v.cVal); break;
    case VT_I2: out.kind = Value::Signed; out.s = deref(v, v.iVal); break;
    case VT_I4: out.kind = Value::Signed; out.s = deref(v, v.lVal); break;
    case VT_INT: out.kind = Value::Signed; out.s = deref(v, v.intVal); break;
    case VT_I8: out.kind = Value::Signed; out.s = deref(v, v.llVal); break;
    case VT_UI1: out.kind = Value::Unsigned; out.u = deref(v, v.bVal); break;
    case VT_UI2: out.kind = Value::Unsigned; out.u = deref(v, v.uiVal); break;
    case VT_UI4: out.kind = Value::Unsigned; out.u = deref(v, v.ulVal); break;
    case VT_UINT: out.kind = Value::Unsigned; out.u = deref(v, v.uintVal); break;
    case VT_UI8: out.kind = Value::Unsigned; out.u = deref(v, v.ullVal); break;
    case VT_R4: out.kind = Value::Real; out.d = deref(v, v.fltVal); break;
    case VT_R8: out.kind = Value::Real; out.d = deref(v, v.dblVal); break;
    case VT_BOOL: out.kind = Value::Boolean; out.b = deref(v, v.boolVal) != 0; break;
    case VT_BSTR: {
        BSTR text = deref(v, v.bstrVal);
        out.kind = Value::String;
        // A null BSTR counts as an empty string. The length comes from SysStringLen and not from a
        // terminator, so embedded zero characters survive.
        if (text) out.text.assign(text, SysStringLen(text));
        break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
        out.kind = Value::Object;
        out.object = deref(v, v.punkVal);
        out.isDispatch = base == VT_DISPATCH;
        break;
    // A variant inside a variant is accepted only by reference; the recursive call then reads the
    // inner one with its own tag and flags.
    case VT_VARIANT:
        if (v.vt & VT_BYREF) return readValue(*v.pvarVal);
        break;
    default: break;
    }
    return out;
}

// Only these four characters are trimmed around a number; other blanks make parseNumber fail.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text to a number: integers keep 64-bit precision, anything else goes through double.
bool parseNumber(const std::u16string& text, Value& out)
{
    std::string ascii;
    for (char16_t c : text) {
        // Stops non-ASCII text before the narrowing cast below could turn a wide character into a
        // digit.
        if (c > 0x7F) return false;
        ascii += static_cast<char>(c);
    }
    std::size_t begin = 0, end = ascii.size();
    while (begin < end && isSpace(ascii[begin])) ++begin;
    while (end > begin && isSpace(ascii[end - 1])) --end;
    // from_chars accepts a leading minus but no plus, so the plus is skipped by hand.
    if (begin < end && ascii[begin] == '+') ++begin;
    // Empty text, blanks alone or a lone plus are not numbers; they do not become 0.
    if (begin == end) return false;
    const char* first = ascii.data() + begin;
    const char* last = ascii.data() + end;
    std::int64_t s = 0;
    auto [p, ec] = std::from_chars(first, last, s);
    // The whole text must be consumed. For "12.5" the integer parse stops at the point with p
    // short of last, so the text falls through to the double parse and gives 12.5.
    if (ec == std::errc() && p == last) {
        out.kind = Value::Signed;
        out.s = s;
        return true;
    }
    double d = 0;
    auto [q, ec2] = std::from_chars(first, last, d);
    // Trailing characters and values outside the range of a double both fail here, with out still
    // unchanged.
    if (ec2 != std::errc() || q != last) return false;
    out.kind = Value::Real;
    out.d = d;
    return true;
}

// Folds ASCII letters only, on both sides. The lengths are compared first, so the loop can index b
// by the size of a.
bool equalsIgnoringCase(const std::u16string& a, const char* b)
{
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t c = a[i];
        if (c >= u'A' && c <= u'Z') c = c - u'A' + u'a';
        char d = b[i];
        if (d >= 'A' && d <= 'Z') d = d - 'A' + 'a';
        if (c != static_cast<char16_t>(d)) return false;
    }
    return true;
}

// Resolves strings, booleans and empty to a numeric kind; false when that is impossible.
bool toNumeric(Value& v, bool acceptWords)
{
    switch (v.kind) {
    case Value::Signed:
    case Value::Unsigned:
    case Value::Real: return true;
    case Value::Empty: v.kind = Value::Signed; v.s = 0; return true;
    case Value::Boolean:
        v.kind = Value::Signed;
        // True is -1 as a number, the value of VARIANT_TRUE, and not 1.
        v.s = v.b ? -1 : 0;
        v.fromBoolean = true;
        return true;
    case Value::String:
        // The words count only when the target is VT_BOOL; for a number target "true" goes on to
        // parseNumber and fails.
        if (acceptWords && equalsIgnoringCase(v.text, "true")) { v.kind = Value::Signed; v.s = -1; return true; }
        if (acceptWords && equalsIgnoringCase(v.text, "false")) { v.kind = Value::Signed; v.s = 0; return true; }
        // The same object is source and destination. That works because parseNumber changes only
        // the kind and the number, not the text it reads.
        return parseNumber(v.text, v);
    default: return false;
    }
}

// Asks a dispatch object for its value property.
HRESULT valueProperty(IUnknown* object, VARIANT* out)
{
    IDispatch* disp = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))) || !disp)
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(out);
    HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
    disp->Release();
    // The object's own error code is replaced: to the caller, an object without a readable value
    // is simply of the wrong type.
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

// Range-checks v against T and writes out only on success. It expects a value that toNumeric has
// already resolved; other kinds give DISP_E_TYPEMISMATCH.
template <class T>
HRESULT toInteger(const Value& v, T& out)
{
    using L = std::numeric_limits<T>;
    if (v.kind == Value::Signed) {
        // Signed and unsigned targets need separate tests, because comparing a negative number
        // with an unsigned limit would convert it to a huge positive one.
        if constexpr (L::is_signed) {
            if (v.s < static_cast<std::int64_t>(L::min()) || v.s > static_cast<std::int64_t>(L::max())) return DISP_E_OVERFLOW;
        } else {
            if (v.s < 0) {
                if (!v.fromBoolean) return DISP_E_OVERFLOW;
                // True becomes all bits set, as the platform's unsigned conversions give.
            } else if (static_cast<std::uint64_t>(v.s) > L::max()) {
                return DISP_E_OVERFLOW;
            }
        }
        // For an unsigned target the -1 of a boolean wraps here: True gives 255 in VT_UI1 and
        // 4294967295 in VT_UI4.
        out = static_cast<T>(v.s);
        return S_OK;
    }
    if (v.kind == Value::Unsigned) {
        if (v.u > static_cast<std::uint64_t>(L::max())) return DISP_E_OVERFLOW;
        out = static_cast<T>(v.u);
        return S_OK;
    }
    if (v.kind == Value::Real) {
        // Infinities and NaN have no integer value, and casting them would be undefined.
        if (!std::isfinite(v.d)) return DISP_E_OVERFLOW;
        // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
        double r = std::nearbyint(v.d);  // round half to even, as the platform does
        // The upper limit is the power of two just above the maximum, because the largest 64-bit
        // integers have no exact double. For a 32-bit signed target digits is 31, so 2147483647.5
        // rounds to 2147483648 and is refused.
        if (r < static_cast<double>(L::min()) || r >= std::ldexp(1.0, L::digits) ) return DISP_E_OVERFLOW;
        out = static_cast<T>(r);
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

double toDouble(const Value& v)
{
    switch (v.kind) {
    case Value::Signed: return static_cast<double>(v.s);
    case Value::Unsigned: return static_cast<double>(v.u);
    default: return v.d;
    }
}

std::u16string widen(const char* text, std::size_t n)
{
    std::u16string out;
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char16_t>(text[i]);
    return out;
}

// Writes at most precision significant digits without trailing zeros and with a capital exponent
// mark: 1e20 becomes "1E+20". The buffer is ample for the 7 or 15 digits that toText asks for.
std::u16string formatReal(double d, int precision)
{
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, precision);
    for (char* c = buf; c < p; ++c)
        if (*c == 'e') *c = 'E';
    return widen(buf, static_cast<std::size_t>(p - buf));
}

// Works on the value before toNumeric has touched it, so a boolean can still become a word and a
// string passes through unchanged.
HRESULT toText(const Value& v, USHORT flags, bool single, std::u16string& out)
{
    char buf[32];
    switch (v.kind) {
    case Value::Empty: out.clear(); return S_OK;
    case Value::String: out = v.text; return S_OK;
    case Value::Boolean:
        if (flags & VARIANT_ALPHABOOL) out = v.b ? u"True" : u"False";
        else out = v.b ? u"-1" : u"0";
        return S_OK;
    case Value::Signed: {
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.s);
        out = widen(buf, static_cast<std::size_t>(p - buf));
        return S_OK;
    }
    case Value::Unsigned: {
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.u);
        out = widen(buf, static_cast<std::size_t>(p - buf));
        return S_OK;
    }
    // A float holds about seven reliable digits. With 15, the single 0.1 would show as
    // 0.100000001490116 instead of 0.1.
    case Value::Real: out = formatReal(v.d, single ? 7 : 15); return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

bool sourceIsSingle(const VARIANT& v) { return (v.vt & ~VT_BYREF) == VT_R4; }

HRESULT convert(VARIANT& out, const VARIANT& src, USHORT flags, VARTYPE vt);

// Only objects convert to object types. On success out holds its own reference, gained through
// QueryInterface, so it stays valid after the source is cleared.
HRESULT convertObject(VARIANT& out, const Value& v, VARTYPE vt)
{
    if (v.kind != Value::Object) return DISP_E_TYPEMISMATCH;
    // A null object pointer is a legal value and keeps being null under the new type.
    if (!v.object) {
        out.vt = vt;
        out.punkVal = nullptr;
        return S_OK;
    }
    const IID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
    void* p = nullptr;
    if (FAILED(v.object->QueryInterface(iid, &p)) || !p) return vt == VT_DISPATCH ? E_NOINTERFACE : DISP_E_TYPEMISMATCH;
    out.vt = vt;
    out.punkVal = static_cast<IUnknown*>(p);
    return S_OK;
}

// Takes v by value because toNumeric rewrites it. The tag in out is set only on success, so after
// a failure the caller can clear out without freeing a half-written member.
HRESULT convertValue(VARIANT& out, Value v, USHORT flags, VARTYPE vt, bool single)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: out.vt = vt; return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH: return convertObject(out, v, vt);
    case VT_BSTR: {
        std::u16string text;
        HRESULT hr = toText(v, flags, single, text);
        if (FAILED(hr)) return hr;
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!out.bstrVal) return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    default: break;
    }
    if (!toNumeric(v, vt == VT_BOOL)) return DISP_E_TYPEMISMATCH;
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_BOOL:
        out.boolVal = toDouble(v) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_R8: out.dblVal = toDouble(v); break;
    case VT_R4: {
        double d = toDouble(v);
        // An infinity passes through as a float infinity, while a finite value too large for a
        // float, such as 1e39, is an overflow.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(d);
        break;
    }
    // Plain char may be signed or unsigned depending on the platform; the cast fixes the range at
    // -128 to 127.
    case VT_I1: hr = toInteger(v, reinterpret_cast<std::int8_t&>(out.cVal)); break;
    case VT_I2: hr = toInteger(v, out.iVal); break;
    case VT_I4: hr = toInteger(v, out.lVal); break;
    case VT_INT: hr = toInteger(v, out.intVal); break;
    case VT_I8: hr = toInteger(v, out.llVal); break;
    case VT_UI1: hr = toInteger(v, out.bVal); break;
    case VT_UI2: hr = toInteger(v, out.uiVal); break;
    case VT_UI4: hr = toInteger(v, out.ulVal); break;
    case VT_UINT: hr = toInteger(v, out.uintVal); break;
    case VT_UI8: hr = toInteger(v, out.ullVal); break;
    default: return DISP_E_BADVARTYPE;
    }
    if (SUCCEEDED(hr)) out.vt = vt;
    return hr;
}

HRESULT convert(VARIANT& out, const VARIANT& src, USHORT flags, VARTYPE vt)
{
    Value v = readValue(src);
    if (v.kind == Value::Unsupported) return DISP_E_BADVARTYPE;
    // Null converts to nothing but VT_NULL and VT_EMPTY; unlike Empty, it does not count as 0 or
    // as empty text.
    if (v.kind == Value::Null && vt != VT_NULL && vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    if (v.kind == Value::Object && vt != VT_UNKNOWN && vt != VT_DISPATCH && vt != VT_EMPTY && vt != VT_NULL) {
        if (flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
        VARIANT value;
        HRESULT hr = valueProperty(v.object, &value);
        if (FAILED(hr)) return hr;
        // An object whose value is again an object is refused, so the recursion goes one level
        // deep and cannot run on along a chain of objects.
        hr = (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) ? DISP_E_TYPEMISMATCH : convert(out, value, flags, vt);
        VariantClear(&value);
        return hr;
    }
    return convertValue(out, std::move(v), flags, vt, sourceIsSingle(src));
}

}  // namespace

// Overwrites without releasing, so it is for fresh storage or contents already given up;
// VariantClear is for a variant that owns something.
void VariantInit(VARIANT* v)
{
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v) return E_INVALIDARG;
    // A by-reference variant only points at storage that belongs to someone else, so nothing is
    // freed for it.
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (v->punkVal) v->punkVal->Release();
            break;
        default: break;
        }
    }
    VariantInit(v);
    return S_OK;
}

// Gives dest its own string or object reference. A by-reference source is copied as the bare
// pointer, so both variants then refer to the same storage.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src) return E_INVALIDARG;
    // Without this, clearing dest would also wipe the source.
    if (dest == src) return S_OK;
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt == VT_BSTR && src->bstrVal) {
            copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
            src->punkVal->AddRef();
        }
    }
    // Dest is cleared only after the copy is complete: running out of memory leaves it as it was,
    // and an object held by both variants cannot lose its last reference in between.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

// Builds the result in a local variant and replaces dest only on success, so a failed conversion
// leaves dest, and a source that is the same variant, unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt)
{
    if (!dest || !src) return E_INVALIDARG;
    if ((vt & VT_BYREF) || vt == VT_VARIANT) return DISP_E_BADVARTYPE;
    VARIANT out;
    VariantInit(&out);
    // Equal types are copied without going through readValue, so a type that convert does not know
    // can still be copied to itself.
    HRESULT hr = (src->vt == vt) ? VariantCopy(&out, src) : convert(out, *src, flags, vt);
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    VariantClear(dest);  // dest may be src: the source was fully read above
    *dest = out;
    return S_OK;
}
