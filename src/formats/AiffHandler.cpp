// The AIFF, AIFC and Sun/NeXT adapter over CAiffFile.
#include "formats/AiffFile.h"
#include "formats/FormatTable.h"
#include "tags/ChunkTags.h"

namespace orvi::formats {
namespace {

// Open moves the source into aiff_, and the later reads, seeks and writes go through that object.
class AiffHandler final : public FormatHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet* tags) override
    {
        // An unopened source is reported here, before it is moved into aiff_.
        if (!source.isOpen()) return kFileAccessError;
        if (const HandlerResult result = aiff_.Open(std::move(source)); result != kHandlerOk) return result;
        // Tags can be read only once aiff_ is open, because the chunk reader works on its Handle.
        if (tags) ReadTagsOfOpenFile(*tags);
        format_ = aiff_.Format;
        totalSamples_ = aiff_.TotalSamples;
        return kHandlerOk;
    }
    void ReadTagsOfOpenFile(tags::TagSet& tags) override { tags::ReadAiffChunkTags(aiff_.Handle, tags); }
    LONG Read(BYTE* into, LONG count) override { return aiff_.Read(into, count); }
    LONGLONG SeekBytes(LONGLONG offset) override
    {
        // The returned offset is read back from aiff_ after the seek, not assumed to equal the
        // request.
        aiff_.Seek(offset, CAiffFile::OriginData);
        return static_cast<LONGLONG>(aiff_.Position);
    }

    HandlerResult Create(const std::string& path, tags::TagSet*) override
    {
        return aiff_.Open(path, CAiffFile::ModeCreate, 0);
    }
    bool WriteHeader(const WaveFormatBlock& format) override
    {
        // The header writer takes no argument, so the format must be stored in aiff_ first.
        aiff_.Format = format;
        return aiff_.WriteHeader();
    }
    LONG Write(const BYTE* bytes, LONG count) override { return aiff_.Write(bytes, count); }
    HandlerResult Close(tags::TagSet*, ULONGLONG) override
    {
        // In ModeClosed this reports success without calling aiff_.Close(); otherwise that call's
        // result is passed on.
        return aiff_.Mode == CAiffFile::ModeClosed ? kHandlerOk : aiff_.Close();
    }

private:
    CAiffFile aiff_;
};

}  // namespace

std::unique_ptr<FormatHandler> MakeAiffHandler(int) { return std::make_unique<AiffHandler>(); }

}  // namespace orvi::formats
