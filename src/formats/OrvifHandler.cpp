// The ".orvif" adapter: the wave format header, then the audio through the raw reader.
#include "formats/FormatTable.h"
#include "formats/OrvifHeader.h"
#include "formats/RawStreamHandler.h"

namespace orvi::formats {
namespace {

class OrvifHandler final : public RawStreamHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet*) override
    {
        OrvifHeader header;
        if (const HandlerResult result = ReadOrvifHeader(source, header); result != kHandlerOk) return result;
        format_ = header.Format;
        totalSamples_ = static_cast<ULONGLONG>(header.SampleCount);
        return openRaw(std::move(source), header.HeaderLength, 1);
    }
    bool WriteHeader(const WaveFormatBlock& format) override
    {
        RawStreamHandler::WriteHeader(format);
        return WriteOrvifHeader(raw_, format);
    }
};

}  // namespace

std::unique_ptr<FormatHandler> MakeOrvifHandler(int) { return std::make_unique<OrvifHandler>(); }

}  // namespace orvi::formats
