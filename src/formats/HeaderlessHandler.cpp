// The headerless adapter: the layout is guessed from the detection code until the host gives
// the real one; the raw reader serves the whole file.
#include "formats/ByteOrder.h"
#include "formats/FormatTable.h"
#include "formats/RawStreamHandler.h"

namespace orvi::formats {
namespace {

class HeaderlessHandler final : public RawStreamHandler {
public:
    explicit HeaderlessHandler(int detectionCode) : detectionCode_(detectionCode) {}

    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet*) override
    {
        if (const HandlerResult result = openRaw(std::move(source)); result != kHandlerOk) return result;
        format_ = GuessHeaderlessFormat(HeaderlessFormatTagForCode(detectionCode_));
        totalSamples_ = static_cast<ULONGLONG>(HeaderlessSampleCount(format_, raw_.Size));
        return kHandlerOk;
    }

    // Whole samples of the layout in the file's bytes.
    bool CountForLayout(const WaveFormatBlock& layout, LONGLONG& totalSamples) const override
    {
        const BYTE* wf = layout.data();
        const WORD channels = ReadLe16(wf + 2);
        const DWORD rate = ReadLe32(wf + 4);
        const DWORD bytesPerSecond = ReadLe32(wf + 8);
        const WORD bits = ReadLe16(wf + 14);
        if (bytesPerSecond == 0 || bits == 0 || channels == 0 || rate == 0) return false;
        const auto bytes = static_cast<double>(audioBytes());
        totalSamples = static_cast<LONGLONG>(bytes / (bits * 0.125) / channels);
        return true;
    }

private:
    int detectionCode_;
};

}  // namespace

std::unique_ptr<FormatHandler> MakeHeaderlessHandler(int detectionCode)
{
    return std::make_unique<HeaderlessHandler>(detectionCode);
}

}  // namespace orvi::formats
