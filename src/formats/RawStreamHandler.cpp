/*
 * Adapts CRawFile to the handler interface: openRaw hands over the source and sets where the audio
 * begins, and later calls go through raw_. Framed streams first turn a sample target into a file
 * offset with their frame index.
 */
#include "formats/RawStreamHandler.h"

#include <algorithm>

namespace orvi::formats {

LONGLONG RawStreamHandler::SeekBytes(LONGLONG offset)
{
    // CRawFile refuses a negative offset and would stay where it is, so the offset is raised to 0
    // first.
    raw_.Seek(std::max<LONGLONG>(offset, 0), CRawFile::OriginData);
    return static_cast<LONGLONG>(raw_.Position);
}

HandlerResult RawStreamHandler::openRaw(platform::File&& source, ULONGLONG headerSize, LONG blockSize)
{
    if (raw_.Open(std::move(source)) != kHandlerOk) return kFileAccessError;
    raw_.HeaderSize = static_cast<DWORD>(headerSize);
    if (blockSize > 0) raw_.BlockSize = blockSize;
    if (headerSize > 0) raw_.Seek(0, CRawFile::OriginData);
    return kHandlerOk;
}

HandlerResult RawStreamHandler::Create(const std::string& path, tags::TagSet*)
{
    if (raw_.Open(path, CRawFile::ModeCreate, 0) != kHandlerOk) return kFileAccessError;
    created_ = true;
    return kHandlerOk;
}

bool RawStreamHandler::WriteHeader(const WaveFormatBlock& format)
{
    format_ = format;
    return true;
}

HandlerResult RawStreamHandler::Close(tags::TagSet*, ULONGLONG)
{
    return raw_.Close();
}

// The decoder starts a frame before the one holding the target, whose overlap it needs; the
// seek then reads on from that frame's first sample to the target.
LONGLONG FramedStreamHandler::SeekFrames(LONGLONG target)
{
    constexpr unsigned kFramesBefore = 1;
    const auto sample = static_cast<ULONGLONG>(std::max<LONGLONG>(target, 0));
    const CFrameIndex::Place place = frames_.Seek(raw_.Handle, sample, kFramesBefore);
    // The index counts offsets from the start of the file. One inside the header is no audio
    // position, and the unsigned subtraction below would wrap.
    if (place.Offset < raw_.HeaderSize) return 0;
    raw_.Seek(static_cast<LONGLONG>(place.Offset - raw_.HeaderSize), CRawFile::OriginData);
    return static_cast<LONGLONG>(place.Sample);
}

}  // namespace orvi::formats
