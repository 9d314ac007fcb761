// The registry store: keys under HKEY_CLASSES_ROOT kept in a text file.
//
// The file lives at $ORVI_REGISTRY, else $XDG_CONFIG_HOME/orvi/registry, else
// ~/.config/orvi/registry. Every change rewrites it through a temporary file, fsync and
// rename, under an advisory lock, so readers see either the old or the new store.
//
// The file is UTF-8 text, one key per section:
//   [CLSID\{...}\InprocServer32]
//   @=the default value
//   ThreadingModel=apartment
// Backslash escapes a backslash, a line break (\n, \r), and in value names '=' and a
// leading '@', '[' or ';'. Lines starting with ';' are comments.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvi/Types.h>

namespace orvi::com {

// One key: a default value, named values and subkeys. Names compare without regard to case.
struct RegistryKey {
    std::u16string name;
    std::optional<std::u16string> defaultValue;
    std::vector<std::pair<std::u16string, std::u16string>> values;
    std::vector<RegistryKey> subkeys;

    RegistryKey* find(std::u16string_view path);
    const RegistryKey* find(std::u16string_view path) const;
    RegistryKey& create(std::u16string_view path);  // with every missing parent
    bool remove(std::u16string_view path);          // the key and its subkeys
    std::optional<std::u16string> value(std::u16string_view valueName) const;  // empty name: default
    void setValue(std::u16string_view valueName, std::u16string_view value);
};

class RegistryStore {
public:
    std::string path() const;

    // Reads the current store; a missing file is an empty store.
    HRESULT load(RegistryKey& root) const;
    // Loads, lets `change` edit the tree and writes it back unless `change` fails.
    HRESULT update(const std::function<HRESULT(RegistryKey& root)>& change);

    std::optional<std::u16string> value(std::u16string_view key, std::u16string_view valueName) const;
    bool keyExists(std::u16string_view key) const;
};

RegistryStore& registry();

// Splits a key path at backslashes; a leading HKEY_CLASSES_ROOT (or HKCR) and empty parts are dropped.
std::vector<std::u16string_view> splitKeyPath(std::u16string_view path);

// The file format, exposed for tests.
std::string serializeRegistry(const RegistryKey& root);
RegistryKey parseRegistry(std::string_view text);

}  // namespace orvi::com
