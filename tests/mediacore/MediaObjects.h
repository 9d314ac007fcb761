// Creating media objects the way the component does, and small wave format helpers.
#pragma once
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"

namespace orvi::test {

// CoCreateInstance with context 0x17 as IUnknown, OleRun, then the query for I.
template <class I>
com::ComPtr<I> createMediaObject(REFCLSID clsid, REFIID iid)
{
    com::ComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.putVoid()));
    if (!unknown) return {};
    EXPECT_EQ(S_OK, OleRun(unknown.get()));
    com::ComPtr<I> wanted;
    EXPECT_EQ(S_OK, unknown->QueryInterface(iid, wanted.putVoid()));
    return wanted;
}

inline void putU16(std::vector<BYTE>& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<BYTE>(v);
    b[at + 1] = static_cast<BYTE>(v >> 8);
}
inline void putU32(std::vector<BYTE>& b, std::size_t at, DWORD v)
{
    putU16(b, at, v & 0xFFFF);
    putU16(b, at + 2, v >> 16);
}
inline DWORD getU32(const std::vector<BYTE>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<DWORD>(b[at + 3]) << 24;
}

// An 18-byte header followed by `extra` zero bytes (cbSize = extra).
inline std::vector<BYTE> waveBlock(WORD tag, WORD channels, DWORD rate, DWORD avg, WORD align, WORD bits,
                                   WORD extra = 0)
{
    std::vector<BYTE> b(18 + extra, 0);
    putU16(b, 0, tag);
    putU16(b, 2, channels);
    putU32(b, 4, rate);
    putU32(b, 8, avg);
    putU16(b, 12, align);
    putU16(b, 14, bits);
    putU16(b, 16, extra);
    return b;
}

// An extensible block with PCM sub-format.
inline std::vector<BYTE> extensibleBlock(WORD channels, DWORD rate, WORD bits, WORD validBits, DWORD mask)
{
    WORD align = static_cast<WORD>(channels * bits / 8);
    std::vector<BYTE> b = waveBlock(WAVE_FORMAT_EXTENSIBLE, channels, rate, align * rate, align, bits, 22);
    putU16(b, 18, validBits);
    putU32(b, 20, mask);
    const BYTE pcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(b.data() + 24, pcmGuid, 16);
    return b;
}

}  // namespace orvi::test
