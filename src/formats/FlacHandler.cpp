// The FLAC adapter: CFlacFile describes and decodes, the raw writer writes what the encoder
// gives, and a written file gets its comments and sample count once closed.
#include <cstring>

#include "formats/ByteOrder.h"
#include "formats/FlacFile.h"
#include "formats/FormatTable.h"
#include "formats/RawStreamHandler.h"

namespace orvi::formats {
namespace {

// {00000001-0000-0010-8000-00AA00389B71}
constexpr BYTE kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

class FlacHandler final : public RawStreamHandler {
public:
    // The tags are read by path.
    HandlerResult Open(platform::File&&, const std::string& path, tags::TagSet* tags) override
    {
        const int result = flac_.Open(path, tags, settings_.CompressedAudio);
        setFormat(flac_.Format.data(), flac_.Format.size());
        totalSamples_ = flac_.TotalSamples;
        return static_cast<HandlerResult>(result);
    }
    LONG Read(BYTE* into, LONG count) override { return flac_.Read(into, count); }
    // Only decoded PCM comes out: the library decodes whole files, it hands out no frames.
    bool ReadsCodedBytes() const override { return false; }
    LONGLONG SeekBytes(LONGLONG) override { return 0; }
    bool SeeksByFrame() const override { return true; }
    LONGLONG SeekFrames(LONGLONG target) override
    {
        return static_cast<LONGLONG>(flac_.Seek(static_cast<ULONGLONG>(std::max<LONGLONG>(target, 0))));
    }

    // Read hands out decoded PCM: extensible PCM with the mask that the stream's format keeps
    // in its first extra bytes.
    void DeliveredFormat(WaveFormatBlock& format) const override
    {
        BYTE* wf = format.data();
        const DWORD mask = ReadLe32(wf + 18);
        const WORD bits = ReadLe16(wf + 14);
        PutLe16(wf + 0, WAVE_FORMAT_EXTENSIBLE);
        PutLe16(wf + 16, 22);
        PutLe16(wf + 18, bits);
        PutLe32(wf + 20, mask);
        std::memcpy(wf + 24, kPcmSubFormat, sizeof kPcmSubFormat);
    }

    HandlerResult Close(tags::TagSet* tags, ULONGLONG totalSamples) override
    {
        const HandlerResult closed = RawStreamHandler::Close(tags, totalSamples);
        flac_.Close();
        return closed;
    }
    HandlerResult Finish(const FinishedFile& file) override
    {
        if (!file.CompressedAudio && file.FinishWithConverter && !file.FinishWithConverter(u"FinishFile"))
            return kFileAccessError;
        return CFlacFile::WriteMetadata(file.Path, file.Tags, file.TotalSamples) ? kHandlerOk : kFileAccessError;
    }
    HandlerResult WriteTags(platform::File&& file, const std::string& path, tags::TagSet* tags) override
    {
        file.close();  // saved by path
        if (!tags) return kHandlerOk;
        return CFlacFile::SaveComments(path, *tags) ? kHandlerOk : kFileAccessError;
    }

private:
    CFlacFile flac_;
};

}  // namespace

std::unique_ptr<FormatHandler> MakeFlacHandler(int) { return std::make_unique<FlacHandler>(); }

}  // namespace orvi::formats
