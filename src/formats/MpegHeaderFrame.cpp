/*
 * Builds a silent layer III frame from the first audio frame's header, then later overwrites it
 * with figures measured from the finished file. The two steps share no state except the file: the
 * second reads the reserved frame's four header bytes back and derives the frame's length and
 * field positions from them. One walk over the audio gathers frame offsets, bit rate and checksum,
 * and these feed the Xing fields, the table of contents and the LAME tag. Nothing is written until
 * that walk has succeeded.
 */
#include "formats/MpegHeaderFrame.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/ByteOrder.h"
#include "formats/MpegFile.h"
#include "platform/File.h"

namespace orvi::formats {

namespace {

using CFrameHeader = CMpegFile::CFrameHeader;

constexpr std::size_t kXingFieldsBytes = 8 + 4 + 4 + 100 + 4;  // letters, flags, frames, bytes, TOC, quality
constexpr std::size_t kLameTagBytes = 36;
constexpr std::uint32_t kAllXingFields = 0x0F;
// A set bit 16 means that no CRC follows the four header bytes, so the side information starts
// directly at byte 4.
constexpr std::uint32_t kNoCrcBit = 1u << 16, kPaddingBit = 1u << 9;
constexpr std::size_t kReadPiece = 1 << 20;

// The Xing letters sit right after the layer III side information, whose size depends on version
// and channel count, so a wrong size here would hide them from decoders.
std::size_t sideInfoBytes(const CFrameHeader& header)
{
    const bool mono = header.GetChannelCode() == 1;
    return header.GetVersion() == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
}

// For MPEG-1 stereo this is 4 + 32 + 120 + 36 = 192 bytes.
std::size_t headerRoom(const CFrameHeader& header) { return 4 + sideInfoBytes(header) + kXingFieldsBytes + kLameTagBytes; }

CFrameHeader withBitrateIndex(const CFrameHeader& header, std::uint32_t index)
{
    // The bit rate index occupies bits 12 to 15; an index above 15 would spill into the sampling
    // rate bits.
    return CFrameHeader((header.Word() & ~(0xFu << 12)) | index << 12);
}

// The LAME tag's checksums: CRC-16 with the reflected polynomial 0xA001, from 0.
std::uint16_t crc16Reflected(std::uint16_t crc, const std::uint8_t* data, std::size_t size)
{
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned value = byte;
            for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001 : value >> 1;
            t[byte] = static_cast<std::uint16_t>(value);
        }
        return t;
    }();
    // The running value goes in and comes out, so a stream can be checksummed piece by piece with
    // the same result as in one call.
    for (std::size_t i = 0; i < size; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// What a walk over the audio frames after the header frame finds.
struct StreamWalk {
    std::vector<std::uint64_t> frameOffsets;  // from the header frame's start
    bool constantBitrate = true;
    int bitrate = 0;                          // kbit/s of the first frame
    std::uint16_t musicCrc = 0;               // of every audio byte
};

// Bit rate and channel mode may differ from frame to frame within a stream, so they are not
// compared.
bool sameStream(const CFrameHeader& a, const CFrameHeader& b)
{
    return b.IsValid() && b.GetLayer() == 3 && b.GetVersion() == a.GetVersion() && b.GetSampleRate() == a.GetSampleRate();
}

// Walks the frames of [start, end) in one read of every byte; bytes that start no frame of the
// stream are stepped over one at a time.
bool walkFrames(platform::File& file, const CFrameHeader& shape, std::uint64_t headerFrame, std::uint64_t start,
                std::uint64_t end, StreamWalk& walk)
{
    std::vector<std::uint8_t> piece;
    // Kept apart from the piece loop because a frame can end beyond the current piece; later
    // pieces are then still checksummed but not scanned until this position is reached.
    std::uint64_t next = start;
    for (std::uint64_t pieceStart = start; pieceStart < end; pieceStart += piece.size()) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, end - pieceStart)));
        if (!file.readAt(static_cast<std::int64_t>(pieceStart), piece.data(), static_cast<std::int64_t>(piece.size())))
            return false;
        walk.musicCrc = crc16Reflected(walk.musicCrc, piece.data(), piece.size());
        const std::uint64_t pieceEnd = pieceStart + piece.size();
        while (next < pieceEnd && next + 4 <= end) {
            std::uint8_t word[4];
            // A frame header split across two pieces is read again from the file.
            if (next + 4 <= pieceEnd) std::memcpy(word, piece.data() + (next - pieceStart), 4);
            else if (!file.readAt(static_cast<std::int64_t>(next), word, 4)) return false;
            const CFrameHeader header = CFrameHeader::FromBytes(word);
            const auto length = static_cast<std::uint64_t>(sameStream(shape, header) ? header.GetFrameLength() : 0);
            // A zero length would never advance the walk, and a frame cut off by the end is not
            // counted.
            if (length == 0 || next + length > end) {
                ++next;
                continue;
            }
            if (walk.frameOffsets.empty()) walk.bitrate = header.GetBitrate();
            else if (header.GetBitrate() != walk.bitrate) walk.constantBitrate = false;
            walk.frameOffsets.push_back(next - headerFrame);
            next += length;
        }
    }
    return true;
}

// Fills all of the tag except its last two bytes, the checksum over the frame, which the caller
// adds once everything before it is in place.
void putLameTag(std::uint8_t* tag, const StreamDelays& delays, const StreamWalk& walk, std::uint32_t streamBytes)
{
    std::memset(tag, 0, kLameTagBytes);
    const std::string encoder = delays.Encoder.empty() ? std::string("LAME") : delays.Encoder.substr(0, 9);
    std::memset(tag, ' ', 9);
    std::memcpy(tag, encoder.data(), encoder.size());
    const bool cbr = walk.constantBitrate && !walk.frameOffsets.empty();
    tag[9] = cbr ? 1 : 0;  // tag revision 0; VBR method: constant, or not known
    // One byte holds the rate, so 320 kbit/s is stored as 255.
    tag[20] = cbr ? static_cast<std::uint8_t>(std::min(walk.bitrate, 255)) : 0;
    const std::uint32_t delay = std::min<std::uint32_t>(delays.EncoderDelay, 4095);
    const std::uint32_t padding = std::min<std::uint32_t>(delays.Padding, 4095);
    // Delay and padding share three bytes, 12 bits each: 576 (0x240) and 1152 (0x480) become 24 04
    // 80.
    tag[21] = static_cast<std::uint8_t>(delay >> 4);
    tag[22] = static_cast<std::uint8_t>((delay & 0x0F) << 4 | padding >> 8);
    tag[23] = static_cast<std::uint8_t>(padding);
    platform::PutBe32(tag + 28, streamBytes);
    platform::PutBe16(tag + 32, walk.musicCrc);
}

}  // namespace

std::vector<std::uint8_t> ReserveHeaderFrame(const std::uint8_t* first, std::size_t size)
{
    if (size < 4) return {};
    CFrameHeader header = CFrameHeader::FromBytes(first);
    if (!header.IsValid() || header.GetLayer() != 3 || header.GetBitrate() == 0) return {};
    // Without the padding bit the frame length depends only on the rates and version.
    header = CFrameHeader((header.Word() | kNoCrcBit) & ~kPaddingBit);
    // The stream's own bit rate when the header fits (a constant-bitrate stream stays one),
    // else the lowest that holds it.
    for (std::uint32_t index = 1; index <= 14 && static_cast<std::size_t>(header.GetFrameLength()) < headerRoom(header); ++index)
        header = withBitrateIndex(header, index);
    // At 44.1 kHz MPEG-1 stereo, a 128 kbit/s frame has 417 bytes and keeps its rate; a 32 kbit/s
    // one has 104, so the loop climbs to index 5, 64 kbit/s with 208 bytes.
    const auto length = static_cast<std::size_t>(header.GetFrameLength());
    if (length < headerRoom(header)) return {};
    std::vector<std::uint8_t> frame(length, 0);
    platform::PutBe32(frame.data(), header.Word());
    return frame;
}

bool FillHeaderFrame(const std::string& path, std::uint64_t offset, std::uint64_t audioBytes, const StreamDelays& delays)
{
    platform::File file;
    if (!file.open(path, platform::OpenMode::ReadWrite, platform::ShareNone)) return false;
    std::uint8_t word[4];
    if (!file.readAt(static_cast<std::int64_t>(offset), word, 4)) return false;
    const CFrameHeader header = CFrameHeader::FromBytes(word);
    // An invalid header counts as length 0, which the room check below always refuses.
    const auto length = static_cast<std::size_t>(header.IsValid() ? header.GetFrameLength() : 0);
    if (length < headerRoom(header)) return false;

    StreamWalk walk;
    if (!walkFrames(file, header, offset, offset + length, offset + length + audioBytes, walk)) return false;
    // The field has 32 bits, so larger streams are stated as the maximum.
    const auto streamBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(length + audioBytes, UINT32_MAX));
    const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(walk.frameOffsets.size(), UINT32_MAX));

    std::vector<std::uint8_t> frame(length, 0);
    std::memcpy(frame.data(), word, 4);
    std::uint8_t* at = frame.data() + 4 + sideInfoBytes(header);
    // A walk that found no frame still has its constant flag set, hence the extra test on the
    // count.
    std::memcpy(at, walk.constantBitrate && frames ? "Info" : "Xing", 4);
    platform::PutBe32(at + 4, kAllXingFields);
    platform::PutBe32(at + 8, frames);
    platform::PutBe32(at + 12, streamBytes);
    // The table of contents: where the audio frame at each hundredth of the stream starts, in
    // 256ths of the bytes from the header frame on (the first entry the header frame itself).
    for (std::size_t i = 0; i < 100; ++i) {
        // The index stays below the frame count because i is at most 99: with 250 frames, entry 50
        // takes frame 125.
        const std::uint64_t place = i == 0 || frames == 0 ? (length + audioBytes) * i / 100
                                                          : walk.frameOffsets[i * std::size_t{frames} / 100];
        // A frame starting halfway through the stream gives 128; the cap keeps the value within a
        // byte when the stream size was clamped.
        at[16 + i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, place * 256 / std::max<std::uint32_t>(streamBytes, 1)));
    }
    std::uint8_t* tag = at + kXingFieldsBytes;
    putLameTag(tag, delays, walk, streamBytes);
    // Covers everything from the frame's start to the checksum field, 190 bytes for MPEG-1 stereo,
    // so any field changed after this point would invalidate it.
    const std::size_t checked = static_cast<std::size_t>(tag + 34 - frame.data());
    platform::PutBe16(tag + 34, crc16Reflected(0, frame.data(), checked));

    if (file.seek(static_cast<std::int64_t>(offset)) < 0 || file.write(frame.data(), static_cast<std::int64_t>(length)) !=
                                                                 static_cast<std::int64_t>(length))
        return false;
    return file.close();
}

}  // namespace orvi::formats
