// The ".orvif" file: an 18-byte wave format header, its extension bytes, then the audio.
//
// Reading (file type 9): ReadOrvifHeader(path, header); then CRawFile::Open in read mode,
// HeaderSize := header.HeaderLength, Seek(0); the stream is header.Format, header.SampleCount
// frames long. Writing: on the first buffer, WriteOrvifHeader(raw, format) through the raw
// file that CreateVideoFile made; it also sets raw.HeaderSize.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/HandlerResult.h"
#include "formats/RawFile.h"

namespace orvi::formats {

struct OrvifHeader {
    DWORD HeaderLength = 0;  // 18, plus the extension bytes of an extensible format
    LONGLONG DataSize = 0;   // file size - header length
    LONGLONG SampleCount = 0;
    WaveFormatBlock Format{};
};

// Only PCM (tag 1) and extensible (0xFFFE) headers with at most 150 extension bytes, at least
// one channel and a block align are usable. Returns kHandlerOk, kFileAccessError (cannot open)
// or kFileFormatError (not usable).
HandlerResult ReadOrvifHeader(const std::string& path, OrvifHeader& header);
// The same on an open file or a block of memory, read from its start.
HandlerResult ReadOrvifHeader(platform::File& file, OrvifHeader& header);

// The header bytes for a format: 18 + cbSize (at most 162). PCM carries no extension: its
// header is 18 bytes with cbSize 0, as the reader expects.
std::vector<BYTE> OrvifHeaderBytes(const WaveFormatBlock& format);

// Writes the header at the raw file's pointer and sets its HeaderSize; false on a short write.
bool WriteOrvifHeader(CRawFile& raw, const WaveFormatBlock& format);

}  // namespace orvi::formats
