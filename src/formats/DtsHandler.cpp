// The DTS adapter: CDtsInfo describes the stream, the raw reader serves it from the first
// frame, the frame index seeks.
#include "formats/DtsInfo.h"
#include "formats/FormatTable.h"
#include "formats/RawStreamHandler.h"

namespace orvi::formats {
namespace {

constexpr std::size_t kDtsFormatBytes = 22;

class DtsHandler final : public FramedStreamHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet*) override
    {
        CDtsInfo info;
        if (const HandlerResult result = info.Parse(source); result != kHandlerOk) return result;
        setFormat(info.Format.data(), kDtsFormatBytes);
        totalSamples_ = info.TotalSamples;
        frames_.Reset(DtsFrames(), info.DataOffset, info.FileSize);
        // Seeks land on frames found by the index, which byte arithmetic could miss after a
        // damaged frame, so no block rounding.
        return openRaw(std::move(source), info.DataOffset, 1);
    }
};

}  // namespace

std::unique_ptr<FormatHandler> MakeDtsHandler(int) { return std::make_unique<DtsHandler>(); }

}  // namespace orvi::formats
