#include "mediacore/codecs/libav/MusepackDecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "mediacore/codecs/libav/LibavDecoder.h"

namespace orvi::mediacore::codecs {

namespace {

// The stream header: "MP+", the version, the frame count, then 16 bytes of stream settings
// that the decoder takes as its extra data. The first frame begins 8 bits into the next
// 32-bit word.
constexpr std::size_t kHeaderBytes = 24;
constexpr unsigned kFirstFrameBit = 8;
constexpr int kRates[4] = {44100, 48000, 37800, 32000};
constexpr unsigned kFrameSamples = 1152;
// Bits 20-30 of the settings' last word: the samples of the last frame.
constexpr std::size_t kLastFrameWord = 12;
constexpr unsigned kLastFrameShift = 20;
constexpr DWORD kLastFrameMask = 0x7FFu << kLastFrameShift;
// A frame's length field has 20 bits; no frame is longer than that many bits and a word.
constexpr std::size_t kMaxFrameBytes = (1u << 20) / 8 + 8;

// Frames are read as a bit stream of little-endian 32-bit words, most significant bit
// first. A packet for the decoder is the words that hold one frame, behind four bytes: the
// bit where the frame's data begins in the first word, and a last-frame flag.
class MusepackDecoder final : public Decoder {
public:
    void decode(const BYTE* data, std::size_t size, PcmSink& out) override
    {
        bytes_.insert(bytes_.end(), data, data + size);
        if (!decoder_ && !readHeader()) return;
        while (decoder_ && nextFrame(size == 0, out)) {
        }
    }

    void reset() override
    {
        // A stream of this kind cannot be entered in the middle: after a reset only a new
        // stream header restarts decoding.
        bytes_.clear();
        if (decoder_) {
            decoder_->reset();
            if (framesRead_ > 0) decoder_.reset();
        }
        framesRead_ = 0;
    }

private:
    bool readHeader()
    {
        // Bytes before the header are skipped.
        std::size_t at = 0;
        while (at + 4 <= bytes_.size() && !(std::memcmp(&bytes_[at], "MP+", 3) == 0 && (bytes_[at + 3] & 0x0F) == 7))
            ++at;
        if (at + kHeaderBytes + 8 > bytes_.size()) {
            if (at > 3) bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at - 3));
            return false;
        }
        const BYTE* header = bytes_.data() + at;
        frameCount_ = ReadLe32(header + 4);
        LibavSetup setup;
        setup.codecId = AV_CODEC_ID_MUSEPACK7;
        setup.extradata.assign(header + 8, header + 24);
        boundLastFrameLength(setup.extradata);
        setup.sampleRate = kRates[header[10] & 3];
        setup.channels = 2;
        setup.framing.kind = Framing::Kind::Packets;
        decoder_ = LibavDecoder::open(setup);
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at + kHeaderBytes));
        bit_ = kFirstFrameBit;
        framesRead_ = 0;
        return decoder_ != nullptr;
    }

    // A last frame longer than a frame would have the decoder hand out samples past its frame.
    static void boundLastFrameLength(std::vector<BYTE>& settings)
    {
        BYTE* word = settings.data() + kLastFrameWord;
        DWORD value = ReadLe32(word);
        if (((value & kLastFrameMask) >> kLastFrameShift) <= kFrameSamples) return;
        value = (value & ~kLastFrameMask) | kFrameSamples << kLastFrameShift;
        for (int i = 0; i < 4; ++i) word[i] = static_cast<BYTE>(value >> (8 * i));
    }

    // Decodes the next frame when its bytes are all here (or, at the end of the data, with
    // what is left). False when it must wait for more bytes.
    bool nextFrame(bool endOfData, PcmSink& out)
    {
        if (frameCount_ && framesRead_ >= frameCount_) return false;
        bool padded = false;
        if (bytes_.size() < 8) {
            if (!endOfData || bytes_.size() < 4) return false;
            bytes_.resize(8, 0);
            padded = true;
        }
        const uint64_t words = static_cast<uint64_t>(ReadLe32(bytes_.data())) << 32 | ReadLe32(bytes_.data() + 4);
        const unsigned length = static_cast<unsigned>(words >> (44 - bit_)) & 0xFFFFF;
        const unsigned start = bit_ + 20;
        const std::size_t size = ((static_cast<std::size_t>(length) + start + 31) & ~std::size_t{31}) >> 3;
        if (size > kMaxFrameBytes) {
            // Not a frame: the stream is lost until a new stream header.
            decoder_.reset();
            bytes_.clear();
            return false;
        }
        if (bytes_.size() < size) {
            if (!endOfData) return false;
            bytes_.resize(size, 0);  // the last frame may lack its final word
            padded = true;
        }
        packet_.assign({static_cast<BYTE>(start), 0, 0, 0});
        if (frameCount_ && framesRead_ + 1 == frameCount_) packet_[1] = 1;
        packet_.insert(packet_.end(), bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size));
        decoder_->decode(packet_.data(), packet_.size(), out);
        ++framesRead_;

        // The next frame begins where this one ended, inside its last word when not on a
        // word boundary.
        bit_ = (start + length) & 31;
        const std::size_t consumed = bit_ ? size - 4 : size;
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(consumed));
        if (padded) bytes_.clear();  // nothing real is left after a padded frame
        return !padded;
    }

    std::unique_ptr<LibavDecoder> decoder_;
    std::vector<BYTE> bytes_;
    std::vector<BYTE> packet_;
    unsigned bit_ = kFirstFrameBit;
    DWORD frameCount_ = 0;
    DWORD framesRead_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> makeMusepackDecoder() { return std::make_unique<MusepackDecoder>(); }

}  // namespace orvi::mediacore::codecs
