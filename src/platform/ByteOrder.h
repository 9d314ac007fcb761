// Fixed-width integers read from, stored into and appended to byte buffers in a given byte order.
#pragma once
#include <vector>

#include <orvi/Types.h>

namespace orvi::platform {

// Works at unaligned addresses, since it reads single bytes: 0x34 0x12 gives 0x1234.
inline WORD ReadLe16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

inline DWORD ReadLe32(const BYTE* p)
{
    // Each byte is widened before its shift; a plain BYTE promotes to int, where 0x80 << 24 would
    // run into the sign bit.
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// The low half comes first. The high half must be widened before the shift, as a 32-bit value
// cannot be shifted by 32.
inline ULONGLONG ReadLe64(const BYTE* p) { return ULONGLONG(ReadLe32(p)) | ULONGLONG(ReadLe32(p + 4)) << 32; }

inline WORD ReadBe16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

inline DWORD ReadBe32(const BYTE* p)
{
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}

inline void PutLe16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

inline void PutLe32(BYTE* p, DWORD v)
{
    // The low byte goes first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

inline void PutLe64(BYTE* p, ULONGLONG v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

inline void PutBe16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}

inline void PutBe32(BYTE* p, DWORD v)
{
    // The shifts run 24, 16, 8, 0, so 0x12345678 is stored as 12 34 56 78.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (24 - 8 * i));
}

// Appended to the end of a growing buffer.
inline void AppendLe16(std::vector<BYTE>& out, WORD v)
{
    // Grow first, then take data(): resize may move the buffer, and a pointer taken earlier would
    // dangle.
    out.resize(out.size() + 2);
    PutLe16(out.data() + out.size() - 2, v);
}

inline void AppendLe32(std::vector<BYTE>& out, DWORD v)
{
    out.resize(out.size() + 4);
    PutLe32(out.data() + out.size() - 4, v);
}

inline void AppendBe16(std::vector<BYTE>& out, WORD v)
{
    out.resize(out.size() + 2);
    PutBe16(out.data() + out.size() - 2, v);
}

inline void AppendBe32(std::vector<BYTE>& out, DWORD v)
{
    out.resize(out.size() + 4);
    PutBe32(out.data() + out.size() - 4, v);
}

}  // namespace orvi::platform
