// The AMR adapter: CAmrInfo describes the stream, the raw reader serves the frames after the
// magic, and a written file starts with the magic of its rate.
#include <string_view>

#include "formats/AmrInfo.h"
#include "formats/ByteOrder.h"
#include "formats/FormatTable.h"
#include "formats/RawStreamHandler.h"

namespace orvi::formats {
namespace {

constexpr DWORD kNarrowbandRate = 8000;
constexpr DWORD kWidebandRate = 16000;
constexpr std::string_view kNarrowbandMagic = "#!AMR\n";
constexpr std::string_view kWidebandMagic = "#!AMR-WB\n";

class AmrHandler final : public RawStreamHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet*) override
    {
        CAmrInfo info;
        if (const HandlerResult result = info.Parse(source); result != kHandlerOk) return result;
        format_ = info.Format;
        totalSamples_ = info.TotalSamples;
        return openRaw(std::move(source), info.DataOffset, 1);
    }

    bool WriteHeader(const WaveFormatBlock& format) override
    {
        RawStreamHandler::WriteHeader(format);
        // Bytes 4 to 7 of the block hold the sample rate, which alone decides between the two
        // magics.
        const DWORD rate = ReadLe32(format.data() + 4);
        std::string_view magic;
        if (rate == kNarrowbandRate) magic = kNarrowbandMagic;
        if (rate == kWidebandRate) magic = kWidebandMagic;
        if (magic.empty()) return true;
        const LONG written = raw_.Write(magic.data(), static_cast<LONG>(magic.size()));
        // The size is 6 or 9 bytes, the same value that parsing such a file yields as DataOffset.
        raw_.HeaderSize = static_cast<DWORD>(magic.size());
        return written == static_cast<LONG>(magic.size());
    }
};

}  // namespace

std::unique_ptr<FormatHandler> MakeAmrHandler(int) { return std::make_unique<AmrHandler>(); }

}  // namespace orvi::formats
