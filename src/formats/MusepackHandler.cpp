// The Musepack adapter: CMpegPlusInfo describes the stream, the raw reader serves it from its
// header on, and the ID3v1 tag follows it (appended to a written file).
#include "formats/FormatTable.h"
#include "formats/MpegPlusInfo.h"
#include "formats/RawStreamHandler.h"
#include "tags/ApeTag.h"
#include "tags/Id3FileTags.h"

namespace orvi::formats {
namespace {

constexpr ULONGLONG kMusepackFrameSamples = 1152;

class MusepackHandler final : public RawStreamHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet* tags) override
    {
        CMpegPlusInfo info;
        if (const HandlerResult result = info.Parse(source); result != kHandlerOk) return result;
        format_ = info.Format;
        totalSamples_ = info.TotalSamples;
        if (tags) {
            tags::ReadId3v1Tags(source, *tags);
            tags::ReadApeTag(source, *tags);
        }
        return openRaw(std::move(source), static_cast<ULONGLONG>(info.HeaderOffset));
    }
    HandlerResult Close(tags::TagSet* tags, ULONGLONG totalSamples) override
    {
        const bool tagged = !created_ || !tags || !raw_.Handle.isOpen() || tags::AppendId3v1TagIfAny(raw_.Handle, *tags);
        const HandlerResult closed = RawStreamHandler::Close(tags, totalSamples);
        return tagged ? closed : kFileAccessError;
    }
    HandlerResult Finish(const FinishedFile& file) override
    {
        return CMpegPlusInfo::UpdateHeader(file.Path, file.TotalSamples / kMusepackFrameSamples, file.TotalSamples) == 0
                   ? kHandlerOk
                   : kFileAccessError;
    }
    HandlerResult WriteTags(platform::File&& file, const std::string& path, tags::TagSet* tags) override
    {
        // A file with an APE tag keeps its tags there: an ID3v1 tag is written only where it has one.
        const bool ape = tags::HasApeTag(file);
        const auto untagged = ape ? tags::UntaggedFile::Leave : tags::UntaggedFile::AppendVersion1;
        return tags::RewriteId3Tags(file, path, tags, untagged) && (!ape || tags::RewriteApeTag(file, path, tags))
                   ? kHandlerOk
                   : kFileAccessError;
    }
};

}  // namespace

std::unique_ptr<FormatHandler> MakeMusepackHandler(int) { return std::make_unique<MusepackHandler>(); }

}  // namespace orvi::formats
