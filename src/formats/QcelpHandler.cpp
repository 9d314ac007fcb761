// The QCP adapter over CQcelpFile.
#include "formats/FormatTable.h"
#include "formats/QcelpFile.h"

namespace orvi::formats {
namespace {

class QcelpHandler final : public FormatHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet*) override
    {
        if (!source.isOpen()) return kFileAccessError;
        if (const HandlerResult result = qcelp_.Open(std::move(source)); result != kHandlerOk) return result;
        // Copied only after a successful open, so a refused file leaves format_ and totalSamples_
        // as they were.
        format_ = qcelp_.Format;
        totalSamples_ = qcelp_.TotalSamples;
        return kHandlerOk;
    }
    LONG Read(BYTE* into, LONG count) override { return qcelp_.Read(into, count); }
    LONGLONG SeekBytes(LONGLONG offset) override
    {
        qcelp_.Seek(offset, CQcelpFile::OriginData);
        // Seek returns 0 both for the first packet and when nothing moved, so Position is returned
        // instead: it tells where the next read starts.
        return qcelp_.Position;
    }

    HandlerResult Create(const std::string& path, tags::TagSet*) override
    {
        return qcelp_.Open(path, CQcelpFile::ModeCreate, 0);
    }
    bool WriteHeader(const WaveFormatBlock& format) override
    {
        // The format has to be in place first, because the extension bytes of the "fmt " chunk are
        // taken from it.
        qcelp_.Format = format;
        return qcelp_.WriteHeader();
    }
    LONG Write(const BYTE* bytes, LONG count) override { return qcelp_.Write(bytes, count); }
    HandlerResult Close(tags::TagSet*, ULONGLONG) override
    {
        // A handler that is already closed answers kHandlerOk without calling Close again.
        return qcelp_.Mode == CQcelpFile::ModeClosed ? kHandlerOk : qcelp_.Close();
    }

private:
    CQcelpFile qcelp_;
};

}  // namespace

std::unique_ptr<FormatHandler> MakeQcelpHandler(int) { return std::make_unique<QcelpHandler>(); }

}  // namespace orvi::formats
