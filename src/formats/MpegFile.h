// MPEG audio elementary streams (MPEG-1, 2 and 2.5, layers I to III): where the audio lies
// between the ID3v2 tag / Xing header and the ID3v1 tag, the stream parameters by a vote over
// the first frame headers, the length, and a wave format block with the MPEG extension.
// The handler does not decode; it hands out the compressed bytes and seeks to frame boundaries.
//
// Use by the file object:
//   CMpegFile mpeg;
//   HandlerResult rc = mpeg.Open(path, tagsOrNull, CMpegFile::ModeRead, 0);   // kFileAccessError when not openable
//   block  = mpeg.FormatBlock();    // 180 bytes: tag 0x55 (layer III) or 0x50 (I, II, none)
//   length = mpeg.TotalSamples();   // sample frames per channel
//   if (mpeg.MaxBitrate() > mpeg.MinBitrate()) ...   // kbit/s, for IMediaMpeg3Format
//   n   = mpeg.Read(buffer, count); // raw bytes from the current position to the audio's end
//   pos = mpeg.Seek(sampleFrame);   // the first sample of the frame holding sampleFrame
//   drop = mpeg.SamplesToDrop();    // decoded samples to drop before pos: the frames decoded
//                                   // first to fill the decoder, and the encoder delay
//   mpeg.Close();
// A LAME tag in the Xing or Info frame gives the encoder delay and padding: positions and the
// length then count the samples that the encoder was given (the gapless timeline), which
// start SamplesToDrop() decoded samples into the first frame.
// A stream without a valid frame header still opens (result 0) with SampleRate() 0: the
// caller refuses it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <orvi/Media.h>

#include "formats/HandlerResult.h"
#include "platform/File.h"
#include "tags/Id3FileTags.h"

namespace orvi::tags {
struct TagSet;
}

namespace orvi::formats {

using tags::TagLocation;

// The "Xing" VBR header: flags, the frame count when its flag is set, and its place.
struct XingHeader {
    std::uint32_t flags = 0;
    std::uint32_t frameCount = 0;
    bool hasFrameCount = false;
    std::uint32_t byteCount = 0;  // the stream's bytes from the Xing frame on
    bool hasByteCount = false;
    std::uint64_t offset = 0;  // of the letters "Xing", from the start of the file
    std::uint64_t length = 0;  // the letters, the flags and the fields present
    bool found = false;
};

// The encoder delay and padding that a LAME tag records, in samples.
struct GaplessInfo {
    bool found = false;
    std::uint32_t encoderDelay = 0;  // before the first sample given to the encoder
    std::uint32_t padding = 0;       // after its last sample, the decoder's delay included
    std::uint32_t frameCount = 0;    // frames of audio the header frame counts
    bool hasFrameCount = false;
    std::array<char, 9> encoder{};   // the LAME tag's encoder version, as written
};

class CMpegFile {
public:
    // Open modes.
    static constexpr int ModeRead = 1;
    static constexpr int ModeReadWrite = 2;
    static constexpr int ModeCreate = 3;

    // Handler results.
    static constexpr HandlerResult Ok = kHandlerOk;
    static constexpr HandlerResult ErrorFileAccess = kFileAccessError;

    // One 32-bit frame header word, taken big-endian from four file bytes.
    class CFrameHeader {
    public:
        explicit CFrameHeader(std::uint32_t word = 0) : word_(word) {}
        static CFrameHeader FromBytes(const std::uint8_t* bytes);
        virtual ~CFrameHeader() = default;

        std::uint32_t Word() const { return word_; }
        bool IsValid() const;
        int GetVersion() const;     // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved
        int GetLayer() const;       // 1, 2, 3 (4 for the reserved layer code)
        int GetBitrate() const;     // kbit/s, 0 for free format and the bad index
        int GetSampleRate() const;  // Hz, 0 for reserved combinations
        int GetChannelCode() const; // 2 stereo or dual channel, 3 joint stereo, 1 single channel
        int GetPadding() const { return static_cast<int>((word_ >> 9) & 1); }
        int GetSamplesPerFrame() const;  // 384, 1152, or 576 for layer III below MPEG-1; 0 if reserved
        int GetFrameLength() const;      // bytes, header and padding included; 0 if unknown

    private:
        std::uint32_t word_;
    };

    CMpegFile() = default;
    virtual ~CMpegFile();
    CMpegFile(const CMpegFile&) = delete;
    CMpegFile& operator=(const CMpegFile&) = delete;

    // mode 1 read, 2 read and write, 3 create. sharing: the caller's flags; any of 0x10, 0x20,
    // 0x40 shares writing too. Reads the ID3 tags into tags when given (version 2, else 1).
    // Leaves the file at the first audio byte. Returns kHandlerOk, or kFileAccessError when the
    // file cannot be opened.
    HandlerResult Open(const std::string& path, tags::TagSet* tags, int mode, unsigned sharing);
    // Reads an open file or a block of memory as mode 1 does, without tags; the handler keeps
    // the source. kFileAccessError when it is not open.
    HandlerResult Open(platform::File&& source);
    void Close();

    // Bytes read at the current position, in read mode at most to the end of the audio; 0 when
    // closed, at that end, or when the system read fails.
    std::uint32_t Read(void* buffer, std::uint32_t count);
    // Moves to the start of the frame holding samplePosition (the data end past the last
    // frame) and returns the first sample of that frame, which the audio read next begins
    // with; 0 when nothing moved (closed, create mode, no length, negative). Constant-bitrate
    // streams are positioned by arithmetic; others by walking the frame headers, whose places
    // are kept so that later seeks walk only from the nearest one known.
    // With gapless information, positions are those of the gapless timeline: a seek into the
    // first frames lands on the first frame and returns 0.
    std::int64_t Seek(std::int64_t samplePosition);
    // Decoding resumes this many frames before the frame a seek wants (fewer near the start),
    // so that the decoder's bit reservoir and filter bank hold what that frame needs.
    static std::uint64_t PrerollFrames(int layer);
    // Decoded samples to drop after the last Seek (or Open) before the sample it returned: the
    // frames decoded ahead of it, and the delays when it is the start of a gapless stream.
    std::uint64_t SamplesToDrop() const { return samplesToDrop_; }

    // The pattern locator; it moves file's pointer.
    // Searches, from file's pointer, the little-endian word pattern (its low `width` bytes)
    // in 1024-byte pieces while the searched distance does not exceed limit. The last
    // occurrence wins; its offset is counted from where the search began.
    static bool FindPattern(std::uint32_t pattern, int width, std::int64_t limit, TagLocation& location,
                            platform::File& file);

    bool IsOpen() const { return file_.isOpen(); }
    // The open file, for the tag readers.
    platform::File& Source() { return file_; }
    int OpenMode() const { return openMode_; }

    // The stream as the scan found it.
    const std::array<BYTE, WAVE_FORMAT_BLOCK_SIZE>& FormatBlock() const { return format_; }
    std::size_t FormatBlockSize() const;  // 18 + extra bytes in use
    // Sample frames per channel; without the delays and the padding when the LAME tag gives them.
    std::uint64_t TotalSamples() const { return totalSamples_; }
    const GaplessInfo& Gapless() const { return gapless_; }
    // Decoded samples before the first one the encoder was given (encoder and decoder delay).
    std::uint64_t LeadingSamples() const { return leadingSamples_; }
    // Whether the decoded samples past TotalSamples are padding that reading must not hand out:
    // the header counts exactly the frames found, so the padding ends this very stream.
    bool EndsAtTotalSamples() const { return endsAtTotal_; }
    std::uint64_t DataLength() const { return dataLength_; }
    std::uint32_t DataStart() const { return dataStart_; }
    std::uint64_t BytePosition() const { return bytePosition_; }
    int SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }
    int Layer() const { return layer_; }
    int Version() const { return version_; }
    double MinBitrate() const { return minBitrate_; }  // kbit/s
    double MaxBitrate() const { return maxBitrate_; }
    double AverageBitrate() const { return averageBitrate_; }
    std::uint64_t FrameCount() const { return frameCount_; }  // in frame units of U bytes
    const XingHeader& Xing() const { return xing_; }
    const TagLocation& Id3v2() const { return id3v2_; }
    const TagLocation& Id3v1() const { return id3v1_; }

private:
    struct Candidate {
        int bitrate;
        int sampleRate;
        int version;
        int layer;
        int channelCode;
        std::uint64_t position;
    };
    // Frames whose starts the seeks have walked: the start of every kCheckpointFrames-th frame,
    // and the frontier, where the first frame not yet walked starts (the data end once the
    // walk got there).
    struct FrameIndex {
        bool started = false;
        bool complete = false;
        std::vector<std::uint64_t> checkpoints;  // file offsets
        std::uint64_t frontierFrame = 0;
        std::uint64_t frontierOffset = 0;
    };
    struct FramePlace {
        std::uint64_t frame = 0;
        std::uint64_t offset = 0;  // in the file
    };
    class StreamWindow;
    class StreamFrameTable;
    struct ScanResult {
        std::vector<Candidate> candidates;
        std::int64_t stopPosition = 0;  // the window that would have been read next
    };

    void ReadXingHeader();
    void LocateData();
    std::uint64_t AudioEndBeforeTags(std::uint64_t start, std::uint64_t end);
    bool TrailingApeTag(std::uint64_t start, std::uint64_t end, std::uint64_t& tagStart);
    bool TrailingId3v2Tag(std::uint64_t start, std::uint64_t end, std::uint64_t& tagStart);
    void CountFramesByWalking();
    bool LastFrameWhereBitrateSays();
    ScanResult ScanFrames();
    bool Vote(const std::vector<Candidate>& voters);
    std::size_t BitrateStatistics(const std::vector<Candidate>& voters);
    std::uint64_t SkipVbrHeaderFrame(std::vector<Candidate>& candidates);
    bool FindVbrHeaderFrame(const std::vector<Candidate>& candidates, std::uint64_t& frame);
    void ReadGaplessInfo(std::uint64_t frame);
    void ApplyGapless();
    void CountFrames(std::size_t matching, std::int64_t stopPosition, std::uint64_t audioStart);
    void ApplyCbrRule();
    void ScanStream();
    void BuildWaveFormat();
    void ResetStream();
    HandlerResult openFile(int mode);

    std::uint64_t DataEnd() const { return std::uint64_t(dataStart_) + dataLength_; }
    int SamplesPerFrame() const;
    bool IsConstantBitrate() const;
    bool MatchesStream(const CFrameHeader& header) const;
    bool StreamFrameAt(StreamWindow& window, std::uint64_t offset, CFrameHeader& header) const;
    bool ConfirmedFrameAt(StreamWindow& window, std::uint64_t offset) const;
    bool FindFrame(StreamWindow& window, std::uint64_t from, std::uint64_t& found) const;
    bool FindFirstLayer3Frame(StreamWindow& window, std::uint64_t from, std::uint64_t& found) const;
    bool NextHeader(StreamWindow& window, std::uint64_t offset, std::uint64_t& next) const;
    bool IsVbrHeaderFrame(StreamWindow& window, std::uint64_t offset) const;
    bool FrameAfter(StreamWindow& window, std::uint64_t offset, std::uint64_t& next) const;
    bool FollowingFrame(StreamWindow& window, const StreamFrameTable& table, std::uint64_t offset,
                        std::uint64_t& next) const;
    void StartFrameIndex(StreamWindow& window);
    bool PlaceByBitrate(StreamWindow& window, std::uint64_t frame, FramePlace& place) const;
    FramePlace PlaceByWalking(StreamWindow& window, std::uint64_t frame);

    platform::File file_;
    std::uint64_t fileSize_ = 0;

    std::uint64_t totalSamples_ = 0;
    std::uint64_t dataLength_ = 0;
    std::uint64_t bytePosition_ = 0;
    std::array<BYTE, WAVE_FORMAT_BLOCK_SIZE> format_{};
    int sampleRate_ = 0;
    int channels_ = 0;
    double minBitrate_ = 0;
    double maxBitrate_ = 0;
    double averageBitrate_ = 0;
    int layer_ = 0;
    int version_ = 0;
    std::uint64_t frameCount_ = 0;
    XingHeader xing_;
    TagLocation id3v2_;
    TagLocation id3v1_;
    std::uint32_t dataStart_ = 0;
    int openMode_ = 0;
    FrameIndex frameIndex_;
    GaplessInfo gapless_;
    std::uint64_t leadingSamples_ = 0;
    bool endsAtTotal_ = false;
    std::uint64_t samplesToDrop_ = 0;
};

}  // namespace orvi::formats
