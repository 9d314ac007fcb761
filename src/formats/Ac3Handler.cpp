// The AC-3 adapter: CAc3Info describes the stream, the raw reader serves it, the frame index
// seeks.
#include "formats/Ac3Info.h"
#include "formats/FormatTable.h"
#include "formats/RawStreamHandler.h"

namespace orvi::formats {
namespace {

constexpr std::size_t kAc3FormatBytes = 22;

class Ac3Handler final : public FramedStreamHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet*) override
    {
        CAc3Info info;
        if (const HandlerResult result = info.Parse(source); result != kHandlerOk) return result;
        setFormat(info.Format.data(), kAc3FormatBytes);
        totalSamples_ = info.TotalSamples;
        frames_.Reset(Ac3Frames(), 0, info.FileSize);
        return openRaw(std::move(source));
    }
};

}  // namespace

std::unique_ptr<FormatHandler> MakeAc3Handler(int) { return std::make_unique<Ac3Handler>(); }

}  // namespace orvi::formats
