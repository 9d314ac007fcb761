// The Ogg adapter: COggVorbisInfo describes a Vorbis stream and COggStreamInfo an Opus, FLAC
// or Speex one, the raw reader serves the pages, the page search seeks, and a written (Vorbis)
// file gets its comment header once closed.
#include "formats/FormatTable.h"
#include "formats/OggSeek.h"
#include "formats/OggStreamInfo.h"
#include "formats/OggVorbisInfo.h"
#include "formats/RawStreamHandler.h"

namespace orvi::formats {
namespace {

class OggVorbisHandler final : public RawStreamHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet* tags) override
    {
        stream_.reset();
        COggVorbisInfo info;
        const int result = info.Open(source, tags);
        if (result == kFileFormatError) return openStream(std::move(source), tags);
        if (result != kHandlerOk) return static_cast<HandlerResult>(result);
        totalSamples_ = info.TotalSamples;
        setFormat(info.Format.data(), info.Format.size());
        headerBytes_ = info.HeaderBytes;
        packing_ = info.Packing;
        return openRaw(std::move(source));
    }
    bool SeeksByFrame() const override { return true; }
    // The page to resume on and the first sample that the reset decoder delivers from there.
    LONGLONG SeekFrames(LONGLONG target) override
    {
        const auto sample = static_cast<ULONGLONG>(std::max<LONGLONG>(target, 0));
        if (stream_) {
            const OggSeekPlace place = FindOggStreamSeekPlace(raw_.Handle, raw_.Size, *stream_, sample);
            raw_.Seek(static_cast<LONGLONG>(place.Offset), CRawFile::OriginData);
            return static_cast<LONGLONG>(place.Sample);
        }
        const OggSeekPlace place = FindOggSeekPlace(raw_.Handle, raw_.Size, headerBytes_, sample, packing_);
        raw_.Seek(place.Offset, CRawFile::OriginData);
        return static_cast<LONGLONG>(place.Sample);
    }
    ULONGLONG DecoderPrimeBytes() const override { return headerBytes_; }

    HandlerResult Finish(const FinishedFile& file) override
    {
        // Pages copied as stored must have brought the stream's three header packets; without
        // them no player can open the file.
        COggVorbisInfo written;
        if (file.CompressedAudio && written.Open(file.Path, nullptr) != kHandlerOk) return kFileFormatError;
        return !file.Tags || COggVorbisInfo::WriteComments(file.Path, file.Tags) ? kHandlerOk : kFileAccessError;
    }
    HandlerResult WriteTags(platform::File&& file, const std::string& path, tags::TagSet* tags) override
    {
        // Comments are rewritten in Ogg Vorbis files only.
        if (COggStreamInfo other; other.Open(file, nullptr) == kHandlerOk) return kFileFormatError;
        file.close();
        if (!tags) return kHandlerOk;
        return COggVorbisInfo::WriteComments(path, tags) ? kHandlerOk : kFileAccessError;
    }

private:
    HandlerResult openStream(platform::File&& source, tags::TagSet* tags)
    {
        auto info = std::make_unique<COggStreamInfo>();
        if (const int result = info->Open(source, tags); result != kHandlerOk) return static_cast<HandlerResult>(result);
        totalSamples_ = info->TotalSamples;
        setFormat(info->Format.data(), info->Format.size());
        headerBytes_ = info->HeaderBytes;
        stream_ = std::move(info);
        return openRaw(std::move(source));
    }

    std::unique_ptr<COggStreamInfo> stream_;  // the stream is not Vorbis
    ULONGLONG headerBytes_ = 0;
    OggVorbisPacking packing_;
};

}  // namespace

std::unique_ptr<FormatHandler> MakeOggVorbisHandler(int) { return std::make_unique<OggVorbisHandler>(); }

}  // namespace orvi::formats
