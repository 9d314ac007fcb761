/*
 * Default answers for adapters that have nothing of their own to say, plus the path-based entry
 * points that lead into each adapter's own Open. Tag reading is a full open and close of the file
 * that asks for no decoding.
 */
#include "formats/FormatHandler.h"

#include "formats/RiffFile.h"

namespace orvi::formats {

void FormatHandler::DescribeFormat(IMediaAudioFormat*, const WaveFormatBlock&) const {}

void FormatHandler::DeliveredFormat(WaveFormatBlock&) const {}

bool FormatHandler::CountForLayout(const WaveFormatBlock&, LONGLONG&) const { return false; }

LONGLONG FormatHandler::EstimateReadBytes(const WaveFormatBlock& format, LONG frames) const
{
    LONGLONG decodedFrames = 0;
    return EstimateAcmSizes(format, frames, &decodedFrames);
}

HandlerResult FormatHandler::Open(const std::string& path, tags::TagSet* tags)
{
    platform::File source;
    source.open(path, platform::OpenMode::Read, platform::ShareRead);
    return Open(std::move(source), path, tags);
}

HandlerResult FormatHandler::ReadTags(const std::string& path, tags::TagSet& tags)
{
    // The altered settings stay in settings_ after the return, so the handler must be configured
    // again before an Open that should decode.
    HandlerSettings describeOnly = settings_;
    describeOnly.CompressedAudio = true;
    Configure(describeOnly);
    const HandlerResult result = Open(path, &tags);
    // Close also runs after an Open that failed.
    Close(nullptr, 0);
    return result;
}

HandlerResult FormatHandler::WriteTags(platform::File&&, const std::string&, tags::TagSet*) { return kFileFormatError; }

void FormatHandler::setFormat(const BYTE* block, std::size_t size) { media::AssignWaveFormat(format_, block, size); }

}  // namespace orvi::formats
