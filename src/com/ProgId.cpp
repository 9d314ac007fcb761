// ProgID <-> CLSID: built-in classes first, then the registry store.
#include <cstring>

#include "com/ClassRegistry.h"
#include "com/Guid.h"
#include "com/RegistryStore.h"

using namespace orvi::com;

namespace {

// Copies the terminator too, hence the + 1. The caller owns the result and frees it with
// CoTaskMemFree.
LPOLESTR taskMemString(const std::u16string& text)
{
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!out) return nullptr;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return out;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid)
{
    if (!progId || !clsid) return E_INVALIDARG;
    std::u16string_view name(progId);
    // A backslash would make the name reach deeper into the key tree: A\B would be looked up as
    // A\B\CLSID.
    if (name.empty() || name.find(u'\\') != name.npos) return CO_E_CLASSSTRING;
    if (auto builtin = BuiltinClassFromProgId(progId)) {
        *clsid = *builtin;
        return S_OK;
    }
    auto text = registry().value(std::u16string(progId) + u"\\CLSID", u"");
    if (!text) return CO_E_CLASSSTRING;
    auto guid = parseGuid(*text);
    if (!guid) return CO_E_CLASSSTRING;
    *clsid = *guid;
    return S_OK;
}

// Sets *progId to null before the lookup, so on failure the caller has nothing to free. A class
// known to neither source gives REGDB_E_CLASSNOTREG.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId)
{
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    std::optional<std::u16string> text = BuiltinProgIdFromClass(clsid);
    if (!text) text = registry().value(u"CLSID\\" + guidToString(clsid) + u"\\ProgID", u"");
    if (!text) return REGDB_E_CLASSNOTREG;
    *progId = taskMemString(*text);
    return *progId ? S_OK : E_OUTOFMEMORY;
}
