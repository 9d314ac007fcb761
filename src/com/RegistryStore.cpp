/*
 * Keeps a tree of keys in one text file and offers it through the Reg functions at the end.
 * Nothing is cached: a read loads and parses the whole file into a fresh RegistryKey tree, and a
 * change goes through RegistryStore::update, which loads, edits, serialises and replaces the file
 * while holding a thread mutex and a lock file. Readers take no lock and rely on the file being
 * swapped in one step. Key paths pass through splitKeyPath, so lookup, creation and removal agree
 * on what a path means.
 */
#include "com/RegistryStore.h"

#ifdef _WIN32
#include "platform/Win32Api.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <orvi/Com.h>

#include "com/Text.h"

namespace orvi::com {
namespace {

// 64 MiB. A larger file is refused before memory is set aside for it.
constexpr std::int64_t kMaxStoreBytes = 64 << 20;

std::u16string_view trimSeparators(std::u16string_view path)
{
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    return path;
}

// serializeKey writes key paths unescaped, so a line break in one would split its section header
// in two. A path that names just the root, such as HKCR, is refused too, because splitKeyPath
// leaves no parts of it.
bool validKeyPath(std::u16string_view path)
{
    for (char16_t c : path)
        if (c < 0x20) return false;
    return !splitKeyPath(path).empty();
}

#ifdef _WIN32
std::string parentDirectory(const std::string& path)
{
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool makeDirectories(const std::string& dir)
{
    namespace win32 = platform::win32;
    if (win32::PathExists(dir)) return win32::IsDirectory(dir);
    std::string parent = parentDirectory(dir);
    // The root directory and "." are their own parents, so this comparison is what ends the
    // recursion.
    if (parent != dir && !makeDirectories(parent)) return false;
    return win32::MakeDirectory(dir);
}

HRESULT readWhole(const std::string& path, std::string& out)
{
    namespace win32 = platform::win32;
    // S_FALSE counts as success under FAILED, so load goes on to parse the empty text and a
    // missing file becomes an empty store.
    if (!win32::PathExists(path)) return S_FALSE;
    win32::Handle file = win32::OpenFile(path, false, false, 3);
    if (!file) return REGDB_E_READREGDB;
    const std::int64_t size = win32::FileSize(file);
    HRESULT hr = S_OK;
    if (size < 0 || size > kMaxStoreBytes) {
        hr = REGDB_E_READREGDB;
    } else {
        out.resize(static_cast<std::size_t>(size));
        std::uint32_t got = 0;
        if (!out.empty() && !win32::ReadFile(file, out.data(), static_cast<std::uint32_t>(out.size()), got)) got = 0;
        out.resize(got);
    }
    win32::CloseFile(file);
    return hr;
}

// Replaces the file in one step: write a temporary file, flush it to disk, rename it over.
HRESULT replaceFile(const std::string& path, std::string_view bytes)
{
    namespace win32 = platform::win32;
    // The process id keeps the temporary files of two processes apart; within one process the
    // writer mutex does that.
    std::string temp = path + ".tmp." + std::to_string(win32::CurrentProcessId());
    win32::Handle file = win32::OpenFile(temp, true, true, 0);
    if (!file) return REGDB_E_WRITEREGDB;
    std::uint32_t put = 0;
    bool ok = (bytes.empty() || (win32::WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), put) &&
                                 put == bytes.size())) &&
              win32::FlushFile(file);
    win32::CloseFile(file);
    if (!ok || !win32::MovePathReplacing(temp, path)) {
        win32::DeletePath(temp);
        return REGDB_E_WRITEREGDB;
    }
    return S_OK;
}

// Serialises writers across threads and processes.
class WriterLock {
public:
    // Locks a file beside the store and not the store itself, which replaceFile swaps for a new
    // one on each write.
    explicit WriterLock(const std::string& path)
    {
        file_ = platform::win32::OpenFile(path + ".lock", true, false, 3);
        if (!file_) file_ = platform::win32::OpenFile(path + ".lock", true, true, 3);
        // Without the lock the handle is dropped, so held() reports false and update gives up.
        if (file_ && !platform::win32::LockWholeFile(file_)) {
            platform::win32::CloseFile(file_);
            file_ = nullptr;
        }
    }
    ~WriterLock() { platform::win32::CloseFile(file_); }
    bool held() const { return file_ != nullptr; }

private:
    platform::win32::Handle file_ = nullptr;
};

#else
std::string parentDirectory(const std::string& path)
{
    // "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool makeDirectories(const std::string& dir)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = parentDirectory(dir);
    if (parent != dir && !makeDirectories(parent)) return false;
    // EEXIST is success because another process may create the directory between the stat above
    // and this call.
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// A single write may take just part of the data, so the loop drops what was written and offers the
// rest. A result of 0 counts as failure, as retrying it might go on for ever.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

HRESULT readWhole(const std::string& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file is not an error: S_FALSE passes FAILED, and load then parses empty text into
    // an empty store.
    if (fd < 0) return errno == ENOENT ? S_FALSE : REGDB_E_READREGDB;
    struct stat st {};
    HRESULT hr = S_OK;
    if (::fstat(fd, &st) != 0 || st.st_size > kMaxStoreBytes) {
        hr = REGDB_E_READREGDB;
    } else {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
    }
    ::close(fd);
    return hr;
}

// Replaces the file in one step: write a temporary file, flush it to disk, rename it over.
HRESULT replaceFile(const std::string& path, std::string_view bytes)
{
    std::string dir = parentDirectory(path);
    // Placed in the same directory as the store, so the rename stays within one file system and
    // can replace the old file atomically.
    std::string temp = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return REGDB_E_WRITEREGDB;
    // The data must reach the disk before the rename, or a crash could leave the store's name on
    // an incomplete file.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even when the write has failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return REGDB_E_WRITEREGDB;
    }
    // Syncing the directory makes the rename itself last through a crash. A failure here is
    // ignored, since the new store is already in place.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return S_OK;
}

// Serialises writers across threads and processes.
class WriterLock {
public:
    // The lock sits on a separate file because flock belongs to the open file, not its name: after
    // a rename, a lock on the old store would no longer keep out a writer that opened the new one.
    explicit WriterLock(const std::string& path)
    {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~WriterLock()
    {
        // Closing the descriptor releases the lock. The lock file stays on disk for the next
        // writer.
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

#endif

std::mutex& writerMutex()
{
    static std::mutex m;
    return m;
}

// Escapes backslashes and line breaks; in names also '=' and a leading marker character.
std::string escape(std::u16string_view text, bool isName)
{
    std::string out;
    std::string utf8 = toUtf8(text);
    // Going byte by byte is enough: the characters to escape are ASCII, and no byte of a
    // multi-byte UTF-8 sequence is in that range. The name @a=b becomes \@a\=b.
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (isName && c == '=') out += "\\=";
        else if (isName && i == 0 && (c == '@' || c == '[' || c == ';')) (out += '\\') += c;
        else out += c;
    }
    return out;
}

std::u16string unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash before a character other than n or r yields that character itself, which
        // undoes \\, \= and \@ alike. A lone backslash at the end is kept as it is.
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += c;
        }
    }
    return fromUtf8(out);
}

// Writes a key before its subkeys, depth first. The root has an empty path and gets no section, so
// values set on it directly would not be saved. A key without values still gets its header, which
// is what lets it survive a reload.
void serializeKey(const RegistryKey& key, const std::u16string& path, std::string& out)
{
    if (!path.empty()) {
        out += '[';
        out += toUtf8(path);
        out += "]\n";
        if (key.defaultValue) out += "@=" + escape(*key.defaultValue, false) + "\n";
        for (const auto& [name, value] : key.values) out += escape(name, true) + "=" + escape(value, false) + "\n";
    }
    for (const RegistryKey& sub : key.subkeys) serializeKey(sub, path.empty() ? sub.name : path + u"\\" + sub.name, out);
}

std::optional<std::size_t> unescapedEquals(std::string_view line)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Steps over the character after a backslash, so in a\=b=c the result is 4, the second
        // equals sign.
        if (line[i] == '\\') ++i;
        else if (line[i] == '=') return i;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::u16string_view> splitKeyPath(std::u16string_view path)
{
    std::vector<std::u16string_view> parts;
    path = trimSeparators(path);
    while (!path.empty()) {
        auto sep = path.find(u'\\');
        std::u16string_view part = path.substr(0, sep);
        if (!part.empty()) parts.push_back(part);
        if (sep == std::u16string_view::npos) break;
        path.remove_prefix(sep + 1);
    }
    if (!parts.empty() && (equalsIgnoringCase(parts.front(), u"HKEY_CLASSES_ROOT") || equalsIgnoringCase(parts.front(), u"HKCR")))
        parts.erase(parts.begin());
    return parts;
}

// A path without parts yields this key itself, so callers that must not accept the root check for
// that on their own.
const RegistryKey* RegistryKey::find(std::u16string_view path) const
{
    const RegistryKey* key = this;
    for (std::u16string_view part : splitKeyPath(path)) {
        const RegistryKey* next = nullptr;
        for (const RegistryKey& sub : key->subkeys)
            if (equalsIgnoringCase(sub.name, part)) next = &sub;
        if (!next) return nullptr;
        key = next;
    }
    return key;
}

RegistryKey* RegistryKey::find(std::u16string_view path)
{
    // Casting const away is allowed because this overload runs on a non-const key.
    return const_cast<RegistryKey*>(static_cast<const RegistryKey*>(this)->find(path));
}

// Matches existing names without regard to case, so asking for "clsid" when "CLSID" exists returns
// that key and keeps its spelling. The returned reference lasts until a subkey vector on its path
// grows or shrinks.
RegistryKey& RegistryKey::create(std::u16string_view path)
{
    RegistryKey* key = this;
    for (std::u16string_view part : splitKeyPath(path)) {
        RegistryKey* next = nullptr;
        for (RegistryKey& sub : key->subkeys)
            if (equalsIgnoringCase(sub.name, part)) next = &sub;
        if (!next) {
            key->subkeys.push_back(RegistryKey{std::u16string(part), std::nullopt, {}, {}});
            // Taken after push_back, which may move the existing subkeys to new memory.
            next = &key->subkeys.back();
        }
        key = next;
    }
    return *key;
}

bool RegistryKey::remove(std::u16string_view path)
{
    auto parts = splitKeyPath(path);
    // The root has no parent to be erased from, so it can't be removed.
    if (parts.empty()) return false;
    RegistryKey* parent = this;
    // Walks to the parent of the last part and stops there, because the erase needs the vector
    // that holds the key.
    for (std::size_t i = 0; i + 1 < parts.size() && parent; ++i) {
        RegistryKey* next = nullptr;
        for (RegistryKey& sub : parent->subkeys)
            if (equalsIgnoringCase(sub.name, parts[i])) next = &sub;
        parent = next;
    }
    if (!parent) return false;
    for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
        if (equalsIgnoringCase(it->name, parts.back())) {
            parent->subkeys.erase(it);
            return true;
        }
    }
    return false;
}

// An empty optional means the value is not set, which differs from a value set to an empty string.
std::optional<std::u16string> RegistryKey::value(std::u16string_view valueName) const
{
    if (valueName.empty()) return defaultValue;
    for (const auto& [name, v] : values)
        if (equalsIgnoringCase(name, valueName)) return v;
    return std::nullopt;
}

void RegistryKey::setValue(std::u16string_view valueName, std::u16string_view value)
{
    if (valueName.empty()) {
        defaultValue = std::u16string(value);
        return;
    }
    for (auto& [name, v] : values) {
        if (equalsIgnoringCase(name, valueName)) {
            // Replaces the text in place; the name keeps the spelling it was first stored with.
            v = value;
            return;
        }
    }
    values.emplace_back(std::u16string(valueName), std::u16string(value));
}

std::string serializeRegistry(const RegistryKey& root)
{
    std::string out = "; orvi registry store (HKEY_CLASSES_ROOT)\n";
    serializeKey(root, u"", out);
    return out;
}

// Forgiving by design of its loop: a line it can't place is skipped and parsing goes on. A section
// that appears twice is merged, since create returns the existing key.
RegistryKey parseRegistry(std::string_view text)
{
    RegistryKey root;
    RegistryKey* current = nullptr;
    while (!text.empty()) {
        auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // Accepts files with CRLF line ends. A carriage return that belongs to a value is written
        // as \r by escape, so it isn't lost here.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
            std::u16string path = fromUtf8(line.substr(1, line.size() - 2));
            // Creating a key may move its siblings, so the pointer is renewed at each header and
            // no older one is kept.
            current = splitKeyPath(path).empty() ? nullptr : &root.create(path);
            continue;
        }
        if (!current) continue;
        // Tested before the general split, which would store this as a value named "@". A name
        // that really starts with @ arrives as \@.
        if (line.starts_with("@=")) {
            current->defaultValue = unescape(line.substr(2));
            continue;
        }
        auto eq = unescapedEquals(line);
        // An empty name must not reach setValue, which would take it for the default value.
        if (!eq || *eq == 0) continue;
        current->setValue(unescape(line.substr(0, *eq)), unescape(line.substr(*eq + 1)));
    }
    return root;
}

// Looks at the environment on each call. An empty variable counts as unset, and a relative
// XDG_CONFIG_HOME is passed over.
std::string RegistryStore::path() const
{
    if (const char* explicitPath = std::getenv("ORVI_REGISTRY"); explicitPath && *explicitPath) return explicitPath;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return std::string(config) + "/orvi/registry";
#ifdef _WIN32
    const char* appData = std::getenv("APPDATA");
    return std::string(appData && *appData ? appData : ".") + "\\orvi\\registry";
#else
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/orvi/registry";
#endif
}

// Leaves root untouched when the file can't be read.
HRESULT RegistryStore::load(RegistryKey& root) const
{
    std::string text;
    HRESULT hr = readWhole(path(), text);
    if (FAILED(hr)) return hr;
    root = parseRegistry(text);
    return S_OK;
}

// The callback runs with the writer mutex held, so it must not call update again: the mutex is not
// recursive and the thread would block itself.
HRESULT RegistryStore::update(const std::function<HRESULT(RegistryKey& root)>& change)
{
    std::string file = path();
    // The lock file lives in this directory too, so the directory has to exist before WriterLock
    // is built.
    if (!makeDirectories(parentDirectory(file))) return REGDB_E_WRITEREGDB;
    std::lock_guard threadLock(writerMutex());
    WriterLock lock(file);
    if (!lock.held()) return REGDB_E_WRITEREGDB;
    // Loaded under the lock, so the edit starts from the last writer's result and can't overwrite
    // a change made in between.
    RegistryKey root;
    HRESULT hr = load(root);
    if (FAILED(hr)) return hr;
    hr = change(root);
    if (FAILED(hr)) return hr;
    HRESULT written = replaceFile(file, serializeRegistry(root));
    // Passes on the success code of the callback, such as S_FALSE from RegDeleteTree.
    return FAILED(written) ? written : hr;
}

std::optional<std::u16string> RegistryStore::value(std::u16string_view key, std::u16string_view valueName) const
{
    RegistryKey root;
    if (FAILED(load(root))) return std::nullopt;
    const RegistryKey* k = root.find(key);
    // find returns the root for a path without parts, and that is turned away here.
    if (!k || splitKeyPath(key).empty()) return std::nullopt;
    return k->value(valueName);
}

bool RegistryStore::keyExists(std::u16string_view key) const
{
    RegistryKey root;
    if (splitKeyPath(key).empty() || FAILED(load(root))) return false;
    return root.find(key) != nullptr;
}

// The store object is not destroyed, so it can still be used during static destruction.
RegistryStore& registry()
{
    static RegistryStore* store = new RegistryStore;
    return *store;
}

}  // namespace orvi::com

using namespace orvi::com;

namespace {

// A null name turns into an empty one, which value and setValue take as the default value.
std::u16string_view nameOf(LPCOLESTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

}  // namespace

// Creates the key and its missing parents. A null value is stored as an empty string.
HRESULT RegSetValue(LPCOLESTR keyPath, LPCOLESTR valueName, LPCOLESTR value)
{
    if (!keyPath || !validKeyPath(keyPath)) return E_INVALIDARG;
    std::u16string_view v = value ? std::u16string_view(value) : std::u16string_view();
    return registry().update([&](RegistryKey& root) {
        root.create(keyPath).setValue(nameOf(valueName), v);
        return S_OK;
    });
}

// Calls load itself instead of RegistryStore::value, so that an unreadable store is reported as
// such and not as a missing key. The caller frees the string with SysFreeString.
HRESULT RegGetValue(LPCOLESTR keyPath, LPCOLESTR valueName, BSTR* value)
{
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!keyPath || !validKeyPath(keyPath)) return E_INVALIDARG;
    RegistryKey root;
    HRESULT hr = registry().load(root);
    if (FAILED(hr)) return hr;
    const RegistryKey* key = root.find(keyPath);
    auto text = key ? key->value(nameOf(valueName)) : std::nullopt;
    if (!text) return REGDB_E_KEYMISSING;
    *value = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT RegCreateKey(LPCOLESTR keyPath)
{
    if (!keyPath || !validKeyPath(keyPath)) return E_INVALIDARG;
    return registry().update([&](RegistryKey& root) {
        root.create(keyPath);
        return S_OK;
    });
}

// Both answers pass SUCCEEDED, so callers have to compare with S_OK.
HRESULT RegKeyExists(LPCOLESTR keyPath)
{
    if (!keyPath || !validKeyPath(keyPath)) return E_INVALIDARG;
    return registry().keyExists(keyPath) ? S_OK : S_FALSE;
}

HRESULT RegDeleteTree(LPCOLESTR keyPath)
{
    if (!keyPath || !validKeyPath(keyPath)) return E_INVALIDARG;
    // Spares the lock and the rewrite when there is nothing to delete. remove is still checked
    // below, as another process may delete the key in the meantime.
    if (!registry().keyExists(keyPath)) return S_FALSE;
    return registry().update([&](RegistryKey& root) { return root.remove(keyPath) ? S_OK : S_FALSE; });
}
