// The process heap, task memory and BSTR allocation.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <orvi/Com.h>

namespace {

// Heap blocks carry their requested size in front, so HeapSize answers exactly.
constexpr std::size_t kHeapHeader = alignof(std::max_align_t);

// Exists for its address alone: GetProcessHeap hands it out as a non-null handle, and the heap
// functions test the handle for null and nothing more.
struct ProcessHeapTag {};
ProcessHeapTag g_processHeap;

// Takes the pointer a caller holds, kHeapHeader bytes past the start of the real allocation, back
// to that start, which is also what realloc and free must be given.
std::size_t* heapHeader(const void* block)
{
    return reinterpret_cast<std::size_t*>(static_cast<char*>(const_cast<void*>(block)) - kHeapHeader);
}

void* heapBlock(void* raw, std::size_t bytes)
{
    *static_cast<std::size_t*>(raw) = bytes;
    return static_cast<char*>(raw) + kHeapHeader;
}

// Asked before kHeapHeader is added, since a sum that wrapped round would allocate a tiny block
// for a huge request.
bool heapSizeFits(std::size_t bytes) { return bytes <= std::numeric_limits<std::size_t>::max() - kHeapHeader; }

// A BSTR is preceded by its length in bytes (32-bit) and followed by a null character.
constexpr std::size_t kBstrHeader = 8;
constexpr UINT kMaxBstrBytes = 0x7FFFFFF0u;

std::uint32_t* bstrLength(BSTR text) { return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - 4); }

BSTR allocBstrBytes(const void* bytes, UINT byteLength)
{
    if (byteLength > kMaxBstrBytes) return nullptr;
    // The extra byte is for odd byte lengths: with 3 bytes of data the zeros fill offsets 3, 4 and
    // 5, so the character at offset 4 is a whole null.
    char* raw = static_cast<char*>(std::malloc(kBstrHeader + byteLength + sizeof(OLECHAR) + 1));
    if (!raw) return nullptr;
    char* data = raw + kBstrHeader;
    if (bytes)
        std::memcpy(data, bytes, byteLength);
    else
        std::memset(data, 0, byteLength);
    std::memset(data + byteLength, 0, sizeof(OLECHAR) + 1);
    BSTR text = reinterpret_cast<BSTR>(data);
    *bstrLength(text) = byteLength;
    return text;
}

UINT olestrLength(const OLECHAR* text) { return static_cast<UINT>(std::char_traits<OLECHAR>::length(text)); }

}  // namespace

HANDLE GetProcessHeap() { return &g_processHeap; }

// A request for 0 bytes still gets a block, because the header alone takes up space.
void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes)
{
    if (!heap || !heapSizeFits(bytes)) return nullptr;
    void* raw = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, kHeapHeader + bytes) : std::malloc(kHeapHeader + bytes);
    return raw ? heapBlock(raw, bytes) : nullptr;
}

void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, std::size_t bytes)
{
    if (!heap || !heapSizeFits(bytes)) return nullptr;
    if (!block) return HeapAlloc(heap, flags, bytes);
    // Read before realloc, which may move the block and free the old header. Growing from 16 to 24
    // bytes with HEAP_ZERO_MEMORY then clears bytes 16 to 23.
    std::size_t old = *heapHeader(block);
    void* raw = std::realloc(heapHeader(block), kHeapHeader + bytes);
    // The old block is still valid here and still belongs to the caller.
    if (!raw) return nullptr;
    void* out = heapBlock(raw, bytes);
    if ((flags & HEAP_ZERO_MEMORY) && bytes > old) std::memset(static_cast<char*>(out) + old, 0, bytes - old);
    return out;
}

BOOL HeapFree(HANDLE heap, DWORD, void* block)
{
    if (!heap) return FALSE;
    if (block) std::free(heapHeader(block));
    return TRUE;
}

std::size_t HeapSize(HANDLE heap, DWORD, const void* block)
{
    if (!heap || !block) return static_cast<std::size_t>(-1);
    return *heapHeader(block);
}

// Asks for at least 1 byte, so null means out of memory and not an empty request.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void* CoTaskMemRealloc(void* block, std::size_t bytes) { return std::realloc(block, bytes ? bytes : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text) return nullptr;
    return SysAllocStringLen(text, olestrLength(text));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // Compared in characters, before the multiplication below could overflow a UINT.
    if (length > kMaxBstrBytes / sizeof(OLECHAR)) return nullptr;
    return allocBstrBytes(text, length * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return allocBstrBytes(bytes, length); }

// A null text leaves an empty string in *target, not a null one.
int SysReAllocString(BSTR* target, const OLECHAR* text)
{
    if (!target) return FALSE;
    return SysReAllocStringLen(target, text, text ? olestrLength(text) : 0);
}

int SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length)
{
    if (!target) return FALSE;
    BSTR fresh = SysAllocStringLen(text, length);  // copies first: text may lie inside *target
    if (!fresh) return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

// Rounds down: a string of 3 bytes counts as 1 character.
UINT SysStringLen(BSTR text) { return text ? *bstrLength(text) / sizeof(OLECHAR) : 0; }
UINT SysStringByteLen(BSTR text) { return text ? *bstrLength(text) : 0; }

void SysFreeString(BSTR text)
{
    if (text) std::free(reinterpret_cast<char*>(text) - kBstrHeader);
}
