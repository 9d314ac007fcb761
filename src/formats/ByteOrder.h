// Fixed-width integers read from and stored into byte buffers in a given byte order, and the
// WAVEFORMATEX head of a wave format block.
#pragma once
#include <orvi/Media.h>
#include <orvi/Types.h>

namespace orvi::formats {

inline WORD ReadLe16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

inline DWORD ReadLe32(const BYTE* p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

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
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (24 - 8 * i));
}

// The 18-byte WAVEFORMATEX that leads a wave format block, little-endian field by field.
inline void PutWaveHeader(BYTE* block, const WAVEFORMATEX& wf)
{
    PutLe16(block, wf.wFormatTag);
    PutLe16(block + 2, wf.nChannels);
    PutLe32(block + 4, wf.nSamplesPerSec);
    PutLe32(block + 8, wf.nAvgBytesPerSec);
    PutLe16(block + 12, wf.nBlockAlign);
    PutLe16(block + 14, wf.wBitsPerSample);
    PutLe16(block + 16, wf.cbSize);
}

}  // namespace orvi::formats
