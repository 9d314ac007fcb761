// QCELP speech files in the QCP layout: a RIFF form of type "QLCM" with a "fmt " chunk that
// describes the codec, an optional "vrat" chunk and a "data" chunk of codec packets. The
// handler does not decode: it describes the stream as format tag 0x0150 and hands out packets.
//
// Reading: Open(path, ModeRead, 0) or Open(source) → kHandlerOk,
// kFileAccessError (cannot open) or kFileFormatError (not a usable QCP file); Format
// and TotalSamples describe the stream and the file stands at the first packet byte; Read hands
// out data chunk bytes; Seek(offset, OriginData) lands on the packet boundary at or before
// the offset.
// Writing (already coded packets): Open(path, ModeCreate, 0); copy the stream's wave format,
// whose 132 extension bytes are the head of the "fmt " chunk, into Format; WriteHeader() once
// before the first Write; Write the packets; Close() fills in the sizes and the packet count.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include <orvi/Media.h>

#include "formats/HandlerResult.h"
#include "media/WaveFormatBlock.h"
#include "platform/RiffChunkIo.h"

namespace orvi::formats {

using media::WaveFormatBlock;

// Bytes of the "fmt " chunk carried as the wave format's extension.
constexpr WORD kQcelpFormatExtension = 132;

class CQcelpFile {
public:
    static constexpr int ModeClosed = 0;
    static constexpr int ModeRead = 1;
    static constexpr int ModeCreate = 3;
    static constexpr int OriginData = 3;  // offsets counted from the first packet byte

    CQcelpFile() = default;
    virtual ~CQcelpFile();
    CQcelpFile(const CQcelpFile&) = delete;
    CQcelpFile& operator=(const CQcelpFile&) = delete;

    // A file that is open is closed first. Create mode writes nothing yet.
    HandlerResult Open(const std::string& path, int mode, unsigned sharing = 0);
    // Reads an open file or a block of memory as read mode does; the handler keeps the source.
    HandlerResult Open(platform::File&& source);
    // Data chunk bytes from Position, never past DataSize; 0 at the end, closed or on failure.
    LONG Read(void* buffer, LONG count);
    // Create mode after WriteHeader: appends packet bytes; 0 on failure or past 32-bit sizes.
    LONG Write(const void* buffer, LONG count);
    // Origin 3 only; an offset past the data lands on the last packet boundary. Returns the
    // offset reached (a packet boundary), 0 when nothing moved.
    LONGLONG Seek(LONGLONG offset, int origin = OriginData);
    // Form, "fmt " (the 132 extension bytes and the zero reserved rest), "vrat" for a
    // variable-rate codec, then enters the data chunk. False for another format or on failure.
    bool WriteHeader();
    // Finishes a written file, then closes; count is unused (callers pass 0).
    // kFileAccessError when the file could not be finished or closed.
    HandlerResult Close(DWORD count = 0);

    WaveFormatBlock Format{};
    DWORD DataSize = 0;    // bytes of the data chunk, at most what follows its start
    DWORD Position = 0;    // of the next read within the data
    DWORD DataOffset = 0;  // file offset of the first packet byte
    ULONGLONG TotalSamples = 0;
    int Mode = ModeClosed;
    platform::RiffChunkIo Handle;
    platform::MMCKINFO Chunk{};      // the chunk entered: the data chunk once open
    platform::MMCKINFO FormChunk{};  // the "QLCM" form

private:
    struct Header {
        bool haveFormat = false;
        DWORD vratFlag = 0;
        DWORD vratPackets = 0;
    };
    bool ReadHeader(Header& header);
    void takeCodecLayout(const BYTE* fmt);
    ULONGLONG countSamples(const Header& header) const;
    DWORD packetBoundaryAtOrBefore(DWORD target);
    void countPackets(const BYTE* bytes, std::size_t count);
    bool finishWrittenFile();

    WORD packetSize_ = 0;  // bytes of a full packet, rate octet included
    WORD blockSize_ = 0;   // samples per packet
    std::array<SHORT, 256> rateSizes_{};  // bytes after each rate octet; -1 for no rate
    bool variableRate_ = false;
    bool headerWritten_ = false;
    DWORD vratPacketsOffset_ = 0;
    DWORD packetsWritten_ = 0;
    DWORD packetBytesLeft_ = 0;  // of the packet being written
};

}  // namespace orvi::formats
