/*
 * Supplies what a handler does when its format overrides nothing: the hooks leave their arguments
 * alone, tags are read through the format's own Open and Close, and tag writing is refused.
 */
#include "formats/FormatHandler.h"

#include <algorithm>
#include <cstring>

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

HandlerResult FormatHandler::ReadTags(const std::string& path, tags::TagSet& tags)
{
    // CompressedAudio lets Open describe the stream without a decoder; it stays set in settings_
    // afterwards, so decoding needs a new Configure first.
    HandlerSettings describeOnly = settings_;
    describeOnly.CompressedAudio = true;
    Configure(describeOnly);
    const HandlerResult result = Open(path, &tags);
    Close(nullptr, 0);
    return result;
}

HandlerResult FormatHandler::WriteTags(const std::string&, tags::TagSet*) { return kFileFormatError; }

void FormatHandler::setFormat(const BYTE* block, std::size_t size)
{
    format_.fill(0);
    std::memcpy(format_.data(), block, std::min(size, format_.size()));
    // The extension size is capped in the stored copy too, so it never claims more than
    // WAVE_FORMAT_MAX_EXTRA bytes.
    const WORD extra = static_cast<WORD>(format_[16] | format_[17] << 8);
    const WORD capped = std::min<WORD>(extra, WAVE_FORMAT_MAX_EXTRA);
    format_[16] = static_cast<BYTE>(capped);
    format_[17] = static_cast<BYTE>(capped >> 8);
}

}  // namespace orvi::formats
