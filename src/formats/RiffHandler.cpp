// The WAVE adapter over CRiffFile.
#include "formats/FormatTable.h"
#include "formats/RiffFile.h"
#include "tags/ChunkTags.h"

namespace orvi::formats {
namespace {

class RiffHandler final : public FormatHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet* tags) override
    {
        // An unopened file is refused before the move, so riff_ stays untouched and the caller
        // gets the access error.
        if (!source.isOpen()) return kFileAccessError;
        if (const HandlerResult result = riff_.Open(std::move(source), nullptr); result != kHandlerOk) return result;
        format_ = riff_.Format;
        totalSamples_ = riff_.TotalSamples;
        // Tags are read last, because this call also leaves the position at the start of the audio
        // data.
        if (tags) ReadTagsOfOpenFile(*tags);
        return kHandlerOk;
    }
    void ReadTagsOfOpenFile(tags::TagSet& tags) override
    {
        riff_.Handle.seek(0, platform::SEEK_FROM_START);
        riff_.ReadTagChunks(tags);
        tags::ReadWaveChunkTags(riff_.Handle.source(), tags);
        // Reading tags moves the shared handle, so the position goes back to the first data byte;
        // without this the next Read would not start at the audio.
        riff_.Seek(0, CRiffFile::OriginData);
    }
    LONG Read(BYTE* into, LONG count) override { return riff_.Read(into, count); }
    LONGLONG SeekBytes(LONGLONG offset) override
    {
        riff_.Seek(offset, CRiffFile::OriginData);
        // The position reached is returned, not the offset asked for, so a caller can see where
        // the seek ended.
        return static_cast<LONGLONG>(riff_.Position);
    }

    HandlerResult Create(const std::string& path, tags::TagSet* tags) override
    {
        return riff_.Open(path, tags, CRiffFile::ModeCreate, 0);
    }
    bool WriteHeader(const WaveFormatBlock& format) override
    {
        riff_.BroadcastMpeg = settings_.BroadcastMpeg;
        riff_.Format = format;
        return riff_.WriteHeader();
    }
    LONG Write(const BYTE* bytes, LONG count) override { return riff_.Write(bytes, count); }
    HandlerResult Close(tags::TagSet* tags, ULONGLONG totalSamples) override
    {
        if (riff_.Mode == CRiffFile::ModeClosed) return kHandlerOk;
        // The full 64-bit count is stored first because Close takes only 32 bits: 4294967301
        // frames would arrive there as 5.
        riff_.FramesWritten = totalSamples;
        return riff_.Close(static_cast<DWORD>(totalSamples), tags);
    }

    HandlerResult WriteTags(platform::File&& opened, const std::string& path, tags::TagSet* tags) override
    {
        // A local file object does the update, so the riff_ of an open reader or writer is not
        // disturbed.
        CRiffFile file;
        if (const HandlerResult result = file.OpenForUpdate(std::move(opened), path); result != kHandlerOk)
            return result;
        return file.Close(0, tags);
    }

private:
    CRiffFile riff_;
};

}  // namespace

std::unique_ptr<FormatHandler> MakeRiffHandler(int) { return std::make_unique<RiffHandler>(); }

}  // namespace orvi::formats
