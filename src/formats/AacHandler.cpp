// The ADTS AAC adapter: CAacInfo describes the stream, the raw reader serves it, the frame
// index seeks, and the ID3 tags follow the stream (appended to a written file).
#include "com/ComObject.h"
#include "formats/AacInfo.h"
#include "formats/ByteOrder.h"
#include "formats/FormatTable.h"
#include "formats/RawStreamHandler.h"
#include "media/AudioFormatCalls.h"
#include "tags/Id3FileTags.h"

namespace orvi::formats {
namespace {

class AacHandler final : public FramedStreamHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet* tags) override
    {
        CAacInfo info;
        if (const HandlerResult result = info.Parse(source); result != kHandlerOk) return result;
        totalSamples_ = info.TotalSamples;
        format_ = info.Format;
        // The ID3 tags that closing a written stream appends are read back.
        if (tags) tags::ReadMpegTags(source, *tags);
        frames_.Reset(AdtsFrames(), info.DataOffset, info.DataOffset + info.DataSize);
        return openRaw(std::move(source));
    }

    // The object type and channel mask of the extension.
    void DescribeFormat(IMediaAudioFormat* format, const WaveFormatBlock& stored) const override
    {
        auto aac = com::ComPtr<IMediaAudioFormat>(format).as<IMediaAacFormat>(IID_IMediaAacFormat);
        if (!aac || ReadLe16(stored.data() + 16) <= 8) return;
        media::checkFormatCall(aac->put_ObjectType(ReadLe16(stored.data() + 24)), "put_ObjectType");
        media::checkFormatCall(aac->put_ChannelMask(static_cast<LONG>(ReadLe32(stored.data() + 18))), "put_ChannelMask");
    }

    HandlerResult Close(tags::TagSet* tags, ULONGLONG totalSamples) override
    {
        const bool tagged = !created_ || !tags || !raw_.Handle.isOpen() || tags::AppendId3v1TagIfAny(raw_.Handle, *tags);
        const HandlerResult closed = RawStreamHandler::Close(tags, totalSamples);
        return tagged ? closed : kFileAccessError;
    }
    HandlerResult WriteTags(platform::File&& file, const std::string& path, tags::TagSet* tags) override
    {
        return tags::RewriteId3Tags(file, path, tags, tags::UntaggedFile::AppendVersion1) ? kHandlerOk
                                                                                           : kFileAccessError;
    }
};

}  // namespace

std::unique_ptr<FormatHandler> MakeAacHandler(int) { return std::make_unique<AacHandler>(); }

}  // namespace orvi::formats
