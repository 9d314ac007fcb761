#include "mediacore/codecs/libav/Musepack8Decoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "mediacore/codecs/libav/LibavDecoder.h"
#include "mediacore/codecs/libav/MusepackDecoder.h"

namespace orvi::mediacore::codecs {

namespace {

constexpr BYTE kMagic[4] = {'M', 'P', 'C', 'K'};
constexpr std::size_t kKeyBytes = 2;
constexpr std::size_t kMaxVarlenBytes = 8;
constexpr BYTE kVersion = 8;
constexpr int kRates[4] = {44100, 48000, 37800, 32000};
// No audio packet of 64 frames comes near this; a longer one means the stream is lost.
constexpr unsigned long long kMaxPacketBytes = 16u << 20;

bool isKey(const BYTE* key) { return key[0] >= 'A' && key[0] <= 'Z' && key[1] >= 'A' && key[1] <= 'Z'; }
bool keyIs(const BYTE* key, const char* name) { return std::memcmp(key, name, kKeyBytes) == 0; }

enum class Varlen { Complete, Short, Bad };

// A length of 7-bit groups, most significant first, the top bit set on all but the last.
Varlen readVarlen(const BYTE* bytes, std::size_t count, std::size_t& at, unsigned long long& value)
{
    value = 0;
    for (std::size_t used = 0; used < kMaxVarlenBytes; ++used) {
        if (at >= count) return Varlen::Short;
        const BYTE b = bytes[at++];
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80)) return Varlen::Complete;
    }
    return Varlen::Bad;
}

// Passes on what lies after the first `skip` frames and within the first `left` ones.
class TrimmingSink final : public PcmSink {
public:
    TrimmingSink(PcmSink& out, unsigned long long& skip, unsigned long long& left) : out_(out), skip_(skip), left_(left)
    {
    }

    void write(const PcmFrames& frames) override
    {
        const std::size_t skipped = static_cast<std::size_t>(std::min<unsigned long long>(skip_, frames.frames));
        skip_ -= skipped;
        const std::size_t kept =
            static_cast<std::size_t>(std::min<unsigned long long>(left_, frames.frames - skipped));
        left_ -= kept;
        if (kept == 0) return;
        const int planes = frames.planar ? frames.channels : 1;
        const std::size_t step =
            static_cast<std::size_t>(bytesPerSample(frames.format)) * (frames.planar ? 1 : frames.channels);
        planes_.assign(frames.planes, frames.planes + planes);
        for (const BYTE*& plane : planes_) plane += skipped * step;
        PcmFrames part = frames;
        part.planes = planes_.data();
        part.frames = kept;
        out_.write(part);
    }

private:
    PcmSink& out_;
    unsigned long long& skip_;
    unsigned long long& left_;
    std::vector<const BYTE*> planes_;
};

class Musepack8Decoder final : public Decoder {
public:
    void decode(const BYTE* data, std::size_t size, PcmSink& out) override
    {
        if (ended_) return;
        bytes_.insert(bytes_.end(), data, data + size);
        if (!inStream_ && !findMagic()) return;
        while (!ended_ && nextPacket(out)) {
        }
    }

    void reset() override
    {
        // As with SV7, reading resumes only at a new stream: after a reset the bytes must
        // begin with "MPCK" again.
        bytes_.clear();
        if (decoder_) decoder_->reset();
        if (packetsRead_ > 0) {
            decoder_.reset();
            inStream_ = false;
            ended_ = false;
        }
        packetsRead_ = 0;
    }

private:
    bool findMagic()
    {
        const auto at = std::search(bytes_.begin(), bytes_.end(), std::begin(kMagic), std::end(kMagic));
        if (at == bytes_.end()) {
            if (bytes_.size() > 3) bytes_.erase(bytes_.begin(), bytes_.end() - 3);
            return false;
        }
        bytes_.erase(bytes_.begin(), at + sizeof kMagic);
        inStream_ = true;
        return true;
    }

    // Handles the next packet once it is all here; false when it must wait for more bytes.
    bool nextPacket(PcmSink& out)
    {
        if (bytes_.size() < kKeyBytes + 1) return false;
        std::size_t body = kKeyBytes;
        unsigned long long size = 0;
        const Varlen length = readVarlen(bytes_.data(), bytes_.size(), body, size);
        if (length == Varlen::Short) return false;
        if (!isKey(bytes_.data()) || length == Varlen::Bad || size < body || size > kMaxPacketBytes) {
            lose();
            return false;
        }
        if (bytes_.size() < size) return false;
        const BYTE* key = bytes_.data();
        const BYTE* payload = bytes_.data() + body;
        const std::size_t payloadBytes = static_cast<std::size_t>(size) - body;
        if (keyIs(key, "SH")) {
            if (!openDecoder(payload, payloadBytes)) {
                lose();
                return false;
            }
        } else if (keyIs(key, "AP") && decoder_) {
            TrimmingSink trimmed(out, skip_, left_);
            decoder_->decode(payload, payloadBytes, trimmed);
            ++packetsRead_;
        } else if (keyIs(key, "SE")) {
            ended_ = true;
        }
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size));
        return true;
    }

    // The stream header after its CRC: version, sample count, beginning silence, then the
    // two bytes the decoder takes as its extra data (rate, bands, channels, mid/side, frames
    // per packet).
    bool openDecoder(const BYTE* body, std::size_t size)
    {
        std::size_t at = 4;
        unsigned long long samples = 0;
        unsigned long long silence = 0;
        if (size < at + 1 || body[at++] != kVersion) return false;
        if (readVarlen(body, size, at, samples) != Varlen::Complete ||
            readVarlen(body, size, at, silence) != Varlen::Complete || at + 2 > size)
            return false;
        const unsigned rateIndex = body[at] >> 5;
        if (rateIndex >= std::size(kRates)) return false;
        LibavSetup setup;
        setup.codecId = AV_CODEC_ID_MUSEPACK8;
        setup.extradata.assign(body + at, body + at + 2);
        setup.sampleRate = kRates[rateIndex];
        setup.channels = (body[at + 1] >> 4) + 1;
        setup.framing.kind = Framing::Kind::Packets;
        decoder_ = LibavDecoder::open(setup);
        skip_ = silence;
        left_ = samples > silence ? samples - silence : 0;
        // A count of 0 is no count: the stream runs to its end.
        if (samples == 0) left_ = ~0ull;
        return decoder_ != nullptr;
    }

    void lose()
    {
        decoder_.reset();
        bytes_.clear();
        ended_ = true;
    }

    std::unique_ptr<LibavDecoder> decoder_;
    std::vector<BYTE> bytes_;
    bool inStream_ = false;
    bool ended_ = false;
    unsigned long long skip_ = 0;
    unsigned long long left_ = 0;
    unsigned long packetsRead_ = 0;
};

// Waits for the first stream header, then hands every byte to the decoder of its version.
class MusepackStreamDecoder final : public Decoder {
public:
    void decode(const BYTE* data, std::size_t size, PcmSink& out) override
    {
        if (inner_) {
            inner_->decode(data, size, out);
            return;
        }
        head_.insert(head_.end(), data, data + size);
        for (std::size_t at = 0; at + 4 <= head_.size(); ++at) {
            const BYTE* p = head_.data() + at;
            const bool sv7 = p[0] == 'M' && p[1] == 'P' && p[2] == '+' && (p[3] & 0x0F) == 7;
            const bool sv8 = std::memcmp(p, kMagic, sizeof kMagic) == 0;
            if (!sv7 && !sv8) continue;
            inner_ = sv8 ? makeMusepack8Decoder() : makeMusepackDecoder();
            std::vector<BYTE> head;
            head.swap(head_);
            inner_->decode(head.data() + at, head.size() - at, out);
            if (size == 0) inner_->decode(nullptr, 0, out);  // the end of the data
            return;
        }
        if (head_.size() > 3) head_.erase(head_.begin(), head_.end() - 3);
    }

    void reset() override
    {
        head_.clear();
        if (inner_) inner_->reset();
    }

private:
    std::unique_ptr<Decoder> inner_;
    std::vector<BYTE> head_;
};

}  // namespace

std::unique_ptr<Decoder> makeMusepack8Decoder() { return std::make_unique<Musepack8Decoder>(); }

std::unique_ptr<Decoder> makeMusepackStreamDecoder() { return std::make_unique<MusepackStreamDecoder>(); }

}  // namespace orvi::mediacore::codecs
