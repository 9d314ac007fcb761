// The MPEG audio adapter: CMpegFile reads and seeks, the raw writer writes, and the ID3v2 tag
// leads a written file.
#include "com/ComObject.h"
#include "formats/FormatTable.h"
#include "formats/MpegFile.h"
#include "formats/MpegHeaderFrame.h"
#include "formats/RawStreamHandler.h"
#include "media/AudioFormatCalls.h"
#include "tags/ApeTag.h"
#include "tags/Id3FileTags.h"

namespace orvi::formats {
namespace {

// Adapts one MPEG stream to the format handler interface, for reading or for writing. On the
// reading side Open hands the source to mpeg_, which then answers reads, seeks and queries. On the
// writing side Create puts the tag first and decides whether a header frame is due, the first
// non-empty Write reserves it, and Finish fills it in once the file is closed. The reservation
// flags, headerFrameOffset_ and audioBytes_ carry what Finish needs from those earlier calls.
bool isMpegAudioTag(LONG tag) { return tag == WAVE_FORMAT_MPEGLAYER3 || tag == WAVE_FORMAT_MPEG; }

class MpegHandler final : public RawStreamHandler {
public:
    HandlerResult Open(platform::File&& source, const std::string&, tags::TagSet* tags) override
    {
        if (const HandlerResult result = mpeg_.Open(std::move(source)); result != kHandlerOk) return result;
        if (tags) {
            // The source has moved into mpeg_, so the tag readers borrow it from there. ID3 goes
            // first because the APE pass only fills in.
            tags::ReadMpegTags(mpeg_.Source(), *tags);
            tags::ReadApeTag(mpeg_.Source(), *tags, tags::ApeFields::FillIn);
        }
        setFormat(mpeg_.FormatBlock().data(), mpeg_.FormatBlock().size());
        totalSamples_ = mpeg_.TotalSamples();
        return kHandlerOk;
    }
    LONG Read(BYTE* into, LONG count) override
    {
        return static_cast<LONG>(mpeg_.Read(into, static_cast<std::uint32_t>(count)));
    }
    // Moves nothing: SeeksByFrame sends positioning through SeekFrames.
    LONGLONG SeekBytes(LONGLONG) override { return 0; }
    bool SeeksByFrame() const override { return true; }
    // The result can lie before target: with 1152 samples per frame and no gapless information,
    // target 3000 falls in frame 2 and gives 2304.
    LONGLONG SeekFrames(LONGLONG target) override { return mpeg_.Seek(target); }
    ULONGLONG SamplesToDrop() const override { return mpeg_.SamplesToDrop(); }
    bool EndsAtTotalSamples() const override { return mpeg_.EndsAtTotalSamples(); }
    BitrateRange Bitrates() const override { return {mpeg_.MinBitrate(), mpeg_.MaxBitrate()}; }
    StreamDelays Delays() const override
    {
        const GaplessInfo& gapless = mpeg_.Gapless();
        if (!gapless.found) return {};
        return {true, gapless.encoderDelay, gapless.padding, printablePrefix(gapless.encoder)};
    }

    // A variable bit rate stream says its range.
    void DescribeFormat(IMediaAudioFormat* format, const WaveFormatBlock&) const override
    {
        auto mp3 = com::ComPtr<IMediaAudioFormat>(format).as<IMediaMpeg3Format>(IID_IMediaMpeg3Format);
        if (!mp3) return;
        const BitrateRange range = Bitrates();
        // Equal bounds mean a constant bit rate, and the format object stays as it is.
        if (range.Highest <= range.Lowest) return;
        // The range is in kbit/s and the interface takes bit/s: 128 becomes 128000.
        media::checkFormatCall(mp3->put_Bitrate(static_cast<LONG>(range.Lowest * 1000)), "put_Bitrate");
        media::checkFormatCall(mp3->put_MaxBitrate(static_cast<LONG>(range.Highest * 1000)), "put_MaxBitrate");
        media::checkFormatCall(mp3->put_AverageBitrate(0), "put_AverageBitrate");
        media::checkFormatCall(mp3->put_VariableBitrate(-1), "put_VariableBitrate");
    }

    HandlerResult Create(const std::string& path, tags::TagSet* tags) override
    {
        if (const HandlerResult result = RawStreamHandler::Create(path, tags); result != kHandlerOk)
            return result;
        // Must follow the base Create, which opens raw_.Handle, and precede all audio.
        if (tags && isMpegAudioTag(settings_.FormatTag)) tags::WriteId3v2Tag(raw_.Handle, *tags);
        reserveHeaderFrame_ = settings_.CompressedAudio && settings_.FormatTag == WAVE_FORMAT_MPEGLAYER3 && settings_.Delays.Known;
        return kHandlerOk;
    }
    // A copied layer III stream with known delays gets a header frame before its first frame,
    // shaped as that frame, filled in by Finish.
    LONG Write(const BYTE* bytes, LONG count) override
    {
        if (reserveHeaderFrame_ && count > 0) {
            // Cleared before the attempt, so it is made once: if no frame can be shaped from these
            // bytes, the audio goes out without one.
            reserveHeaderFrame_ = false;
            const std::vector<std::uint8_t> frame = ReserveHeaderFrame(bytes, static_cast<std::size_t>(count));
            // Taken before the frame is written, so it is the frame's own start, behind any ID3v2
            // tag.
            const std::int64_t offset = raw_.Handle.tell();
            if (!frame.empty() && offset >= 0) {
                // Returning 0 tells the caller that none of its own bytes were written;
                // headerFrameReserved_ stays false, so Finish leaves the place alone.
                if (raw_.Write(frame.data(), static_cast<LONG>(frame.size())) != static_cast<LONG>(frame.size())) return 0;
                headerFrameOffset_ = static_cast<std::uint64_t>(offset);
                headerFrameReserved_ = true;
            }
        }
        const LONG written = RawStreamHandler::Write(bytes, count);
        // Counts the caller's bytes only, not the reserved frame: a 417-byte frame and 4170 bytes
        // of audio give 4170.
        if (written > 0) audioBytes_ += static_cast<std::uint64_t>(written);
        return written;
    }
    HandlerResult Close(tags::TagSet* tags, ULONGLONG totalSamples) override
    {
        if (mpeg_.IsOpen()) mpeg_.Close();
        return RawStreamHandler::Close(tags, totalSamples);
    }
    // The converter writes the layer 3 VBR header into the closed file.
    HandlerResult Finish(const FinishedFile& file) override
    {
        // A failure here returns before the converter runs.
        if (headerFrameReserved_ && !FillHeaderFrame(file.Path, headerFrameOffset_, audioBytes_, settings_.Delays))
            return kFileAccessError;
        if (settings_.FormatTag != WAVE_FORMAT_MPEGLAYER3 || !file.FinishWithConverter) return kHandlerOk;
        return file.FinishWithConverter(u"WriteMpeg3VbrHeader") ? kHandlerOk : kFileAccessError;
    }

    HandlerResult WriteTags(platform::File&& file, const std::string& path, tags::TagSet* tags) override
    {
        // A file with an APE tag keeps its tags there: ID3 tags are written only where it has them.
        if (tags::HasApeTag(file))
            return tags::RewriteId3Tags(file, path, tags, tags::UntaggedFile::Leave) &&
                           tags::RewriteApeTag(file, path, tags)
                       ? kHandlerOk
                       : kFileAccessError;
        return tags::RewriteId3Tags(file, path, tags) ? kHandlerOk : kFileAccessError;
    }

private:
    // The characters before the first one that is not printable ASCII (or the end).
    static std::string printablePrefix(const std::array<char, 9>& text)
    {
        std::string out;
        for (char c : text) {
            // Also stops at a zero byte and, whether char is signed or not, at bytes above 0x7E.
            // Nine printable characters fill the array with no terminator, so the array's size
            // bounds the loop.
            if (c < 0x20 || c > 0x7E) break;
            out.push_back(c);
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    CMpegFile mpeg_;
    bool reserveHeaderFrame_ = false;
    bool headerFrameReserved_ = false;
    // Meaningful only while headerFrameReserved_ is true.
    std::uint64_t headerFrameOffset_ = 0;
    std::uint64_t audioBytes_ = 0;
};

}  // namespace

std::unique_ptr<FormatHandler> MakeMpegHandler(int) { return std::make_unique<MpegHandler>(); }

}  // namespace orvi::formats
