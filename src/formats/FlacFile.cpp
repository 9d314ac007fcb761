#include "formats/FlacFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <FLAC++/decoder.h>
#include <FLAC++/metadata.h>

#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "platform/File.h"
#include "platform/FileReplacement.h"
#include "platform/StdioFile.h"
#include "platform/Image.h"
#include "tags/Id3FileTags.h"
#include "tags/PictureBlock.h"
#include "tags/PictureConvert.h"
#include "tags/VorbisComments.h"

namespace orvi::formats {

namespace {

constexpr unsigned kMaxFrameBlockSize = 65535;  // the frame header's limit
constexpr ULONGLONG kMaxStreamInfoTotal = (1ull << 36) - 1;

DWORD channelMaskFor(DWORD channels)
{
    // 7 and 8 channels in the order FLAC defines for them.
    static constexpr DWORD masks[] = {0, 0x3, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return channels < std::size(masks) ? masks[channels] : 0;
}

DWORD containerBitsFor(DWORD bits)
{
    if (bits <= 8) return 8;
    if (bits <= 16) return 16;
    if (bits <= 24) return 24;
    return 32;
}

// ---- Frame headers, for streams whose STREAMINFO states no total ----

constexpr std::uint64_t kTailSearchBytes = 1 << 20;  // how far back the last frame is looked for
constexpr std::uint64_t kFirstFrameSearchBytes = 1 << 16;
constexpr std::uint64_t kId3v1Bytes = 128;

std::uint8_t crc8(const BYTE* bytes, std::size_t count)
{
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::uint16_t crc16(const BYTE* bytes, std::size_t count)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

struct FrameHeader {
    bool variableBlocks = false;
    std::uint64_t number = 0;  // frame number, or first sample when the blocks vary
    unsigned blockSize = 0;
    unsigned channels = 0;
};

// The frame header at bytes[0..count), checked by its CRC-8.
bool parseFrameHeader(const BYTE* bytes, std::size_t count, FrameHeader& header)
{
    if (count < 6 || bytes[0] != 0xFF || (bytes[1] & 0xFE) != 0xF8) return false;
    const unsigned sizeCode = bytes[2] >> 4, rateCode = bytes[2] & 0x0F, assignment = bytes[3] >> 4;
    if (sizeCode == 0 || rateCode == 15 || assignment > 10 || (bytes[3] & 0x01) || ((bytes[3] >> 1) & 7) == 3)
        return false;
    header.variableBlocks = bytes[1] & 1;
    std::size_t at = 4;
    // The number, UTF-8 style: a lead byte giving the length, then continuation bytes of 6 bits.
    const BYTE lead = bytes[at++];
    unsigned more = 0;
    std::uint64_t number = lead;
    if (lead >= 0x80) {
        while (more < 7 && (lead & (0x40 >> more))) ++more;
        if (more == 0 || more > 6 || (more == 6 && !header.variableBlocks)) return false;
        number = lead & (0x3F >> more);
    }
    for (unsigned i = 0; i < more; ++i) {
        if (at >= count || (bytes[at] & 0xC0) != 0x80) return false;
        number = number << 6 | (bytes[at++] & 0x3F);
    }
    header.number = number;
    if (sizeCode == 1) header.blockSize = 192;
    else if (sizeCode <= 5) header.blockSize = 576u << (sizeCode - 2);
    else if (sizeCode >= 8) header.blockSize = 256u << (sizeCode - 8);
    else {
        const std::size_t extra = sizeCode == 6 ? 1 : 2;
        if (at + extra > count) return false;
        header.blockSize = (extra == 1 ? bytes[at] : (bytes[at] << 8 | bytes[at + 1])) + 1u;
        at += extra;
    }
    at += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    header.channels = assignment < 8 ? assignment + 1 : 2;
    return at < count && crc8(bytes, at) == bytes[at];
}

// Where the frames begin: past an ID3v2 tag in front, the "fLaC" marker and the metadata
// blocks; 0 when the blocks do not fit the file.
std::uint64_t framesStart(platform::File& file, std::uint64_t size)
{
    BYTE head[10];
    std::uint64_t at = 0;
    if (file.readAt(0, head, sizeof head) && std::memcmp(head, "ID3", 3) == 0)
        at = 10 + ((std::uint64_t(head[6] & 0x7F) << 21) | (std::uint64_t(head[7] & 0x7F) << 14) |
                   (std::uint64_t(head[8] & 0x7F) << 7) | std::uint64_t(head[9] & 0x7F));
    if (!file.readAt(static_cast<std::int64_t>(at), head, 4) || std::memcmp(head, "fLaC", 4) != 0) return 0;
    at += 4;
    for (bool last = false; !last;) {
        if (at + 4 > size || !file.readAt(static_cast<std::int64_t>(at), head, 4)) return 0;
        last = head[0] & 0x80;
        at += 4 + (std::uint64_t(head[1]) << 16 | std::uint64_t(head[2]) << 8 | head[3]);
    }
    return at <= size ? at : 0;
}

// Whether a frame header of the stream lies near the start of the frames.
bool hasFrames(platform::File& file, std::uint64_t start, std::uint64_t size, unsigned channels)
{
    std::vector<BYTE> bytes(static_cast<std::size_t>(std::min(size - start, kFirstFrameSearchBytes)));
    if (bytes.empty() || !file.readAt(static_cast<std::int64_t>(start), bytes.data(), std::int64_t(bytes.size())))
        return false;
    FrameHeader header;
    for (std::size_t at = 0; at + 1 < bytes.size(); ++at)
        if (parseFrameHeader(bytes.data() + at, bytes.size() - at, header) && header.channels == channels) return true;
    return false;
}

// The samples up to the end of the last frame: the last frame header whose frame, checked by
// its CRC-16, ends the stream (before an ID3v1 tag, when there is one). 0 when none is found.
ULONGLONG samplesByLastFrame(platform::File& file, std::uint64_t start, std::uint64_t size, unsigned channels,
                             unsigned nominalBlockSize)
{
    std::uint64_t end = size;
    BYTE tag[3];
    if (size >= start + kId3v1Bytes && file.readAt(static_cast<std::int64_t>(size - kId3v1Bytes), tag, 3) &&
        std::memcmp(tag, "TAG", 3) == 0)
        end -= kId3v1Bytes;
    const std::uint64_t from = end - std::min(end - start, kTailSearchBytes);
    std::vector<BYTE> bytes(static_cast<std::size_t>(end - from));
    if (bytes.size() < 8 || !file.readAt(static_cast<std::int64_t>(from), bytes.data(), std::int64_t(bytes.size())))
        return 0;
    const std::uint16_t storedCrc = static_cast<std::uint16_t>(bytes[bytes.size() - 2] << 8 | bytes.back());
    for (std::size_t at = bytes.size() - 8; at-- > 0;) {
        FrameHeader header;
        if (!parseFrameHeader(bytes.data() + at, bytes.size() - at, header) || header.channels != channels) continue;
        if (crc16(bytes.data() + at, bytes.size() - at - 2) != storedCrc) continue;
        const std::uint64_t first = header.variableBlocks ? header.number : header.number * nominalBlockSize;
        return first + header.blockSize;
    }
    return 0;
}

// The mean of two non-zero estimates, whichever is non-zero otherwise.
template <typename T>
T meanOfKnown(T low, T high)
{
    if (low != 0 && high != 0) return static_cast<T>((low + high) / 2);
    return low != 0 ? low : high;
}

// Channel planes to interleaved little-endian samples at the top of Bytes-byte containers;
// 8-bit PCM is unsigned.
template <unsigned Bytes>
void interleave(BYTE* out, const std::int32_t* const planes[], unsigned channels, unsigned frames,
                unsigned shift)
{
    for (unsigned i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            std::uint32_t value = static_cast<std::uint32_t>(planes[c][i]) << shift;
            if constexpr (Bytes == 1) value += 128;
            for (unsigned b = 0; b < Bytes; ++b) *out++ = static_cast<BYTE>(value >> (8 * b));
        }
    }
}

void readComments(const std::string& path, tags::TagSet& tags)
{
    FLAC::Metadata::VorbisComment* block = nullptr;
    if (!FLAC::Metadata::get_tags(path.c_str(), block) || block == nullptr) return;
    tags::VorbisCommentReader reader(tags);
    for (unsigned i = 0; i < block->get_num_comments(); ++i) {
        const FLAC::Metadata::VorbisComment::Entry entry = block->get_comment(i);
        if (!entry.is_valid()) continue;
        reader.ApplyFlac(
            std::string_view(entry.get_field_name(), entry.get_field_name_length()),
            std::string_view(entry.get_field_value(), entry.get_field_value_length()));
    }
    delete block;
}

bool isFrontCover(const FLAC::Metadata::Picture& picture)
{
    return picture.get_type() == FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER && picture.get_data_length() > 0;
}

// The front cover that reading takes: the first one whose image decodes.
bool isReadableFrontCover(const FLAC::Metadata::Picture& picture)
{
    platform::Image image;
    return isFrontCover(picture) && platform::DecodeImage(picture.get_data(), picture.get_data_length(), image);
}

void readFrontCover(const std::string& path, tags::TagSet& tags)
{
    FLAC::Metadata::SimpleIterator it;
    if (!it.is_valid() || !it.init(path.c_str(), true, false)) return;
    do {
        if (it.get_block_type() != FLAC__METADATA_TYPE_PICTURE) continue;
        std::unique_ptr<FLAC::Metadata::Prototype> block(it.get_block());
        const auto* picture = dynamic_cast<const FLAC::Metadata::Picture*>(block.get());
        if (!picture || !isFrontCover(*picture)) continue;
        tags::PictureBlock cover;
        cover.data.assign(picture->get_data(), picture->get_data() + picture->get_data_length());
        if (tags::TakeFrontCover(cover, tags)) return;
    } while (it.next());
}

std::unique_ptr<FLAC::Metadata::Picture> pictureBlockFor(const tags::TagSet& tags)
{
    const std::optional<tags::PictureBlock> cover = tags::FrontCoverBlockOf(tags);
    if (!cover || cover->data.size() > 0xFFFFFF) return nullptr;  // a metadata block holds 24 bits of length
    auto block = std::make_unique<FLAC::Metadata::Picture>();
    block->set_type(FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER);
    const FLAC__byte noDescription[] = {0};
    if (!block->set_mime_type(cover->mimeType.c_str()) || !block->set_description(noDescription) ||
        !block->set_data(cover->data.data(), static_cast<FLAC__uint32>(cover->data.size())))
        return nullptr;
    block->set_width(cover->width);
    block->set_height(cover->height);
    block->set_depth(cover->depth);
    block->set_colors(cover->colors);
    return block->is_valid() ? std::move(block) : nullptr;
}

std::unique_ptr<FLAC::Metadata::VorbisComment> commentBlockFor(const tags::TagSet& tags)
{
    auto block = std::make_unique<FLAC::Metadata::VorbisComment>();
    for (const tags::VorbisComment& comment : tags::FlacCommentsFrom(tags)) {
        // The library refuses names and values the format does not allow; those stay out.
        const FLAC::Metadata::VorbisComment::Entry entry(
            comment.first.c_str(), comment.second.c_str(),
            static_cast<unsigned>(comment.second.size()));
        if (entry.is_valid()) block->append_comment(entry);
    }
    return block;
}

// Stdio streams as libFLAC's I/O handles.
size_t readStream(void* into, size_t size, size_t count, FLAC__IOHandle handle)
{
    return std::fread(into, size, count, static_cast<std::FILE*>(handle));
}
size_t writeStream(const void* from, size_t size, size_t count, FLAC__IOHandle handle)
{
    return std::fwrite(from, size, count, static_cast<std::FILE*>(handle));
}
int seekStream(FLAC__IOHandle handle, FLAC__int64 offset, int whence)
{
    return platform::seekStdio(static_cast<std::FILE*>(handle), offset, whence);
}
FLAC__int64 tellStream(FLAC__IOHandle handle) { return platform::tellStdio(static_cast<std::FILE*>(handle)); }
int endOfStream(FLAC__IOHandle handle) { return std::feof(static_cast<std::FILE*>(handle)); }

const FLAC__IOCallbacks kStdioCallbacks = {readStream, writeStream, seekStream, tellStream, endOfStream, nullptr};

class OpenStream {
public:
    OpenStream(const std::string& path, const char* mode) : file_(platform::openStdio(path, mode)) {}
    ~OpenStream() { close(); }
    OpenStream(const OpenStream&) = delete;
    OpenStream& operator=(const OpenStream&) = delete;
    std::FILE* get() const { return file_; }
    FLAC__IOHandle handle() const { return file_; }
    // Flushed to disk and closed; false when any write of it failed.
    bool finish()
    {
        if (!file_) return false;
        bool flushed = platform::syncStdio(file_);
        flushed = std::fclose(file_) == 0 && flushed;
        file_ = nullptr;
        return flushed;
    }
    void close()
    {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

private:
    std::FILE* file_;
};

// The chain takes a block it accepts (and frees its wrapper); one it refuses stays ours.
bool placeCopy(const FLAC::Metadata::VorbisComment& comments, FLAC::Metadata::Iterator& it,
               bool (FLAC::Metadata::Iterator::*place)(FLAC::Metadata::Prototype*))
{
    auto block = std::make_unique<FLAC::Metadata::VorbisComment>(comments);
    if (!block->is_valid() || !(it.*place)(block.get())) return false;
    block.release();
    return true;
}

// Sets the sample count and puts the comments in the one comment block (right after STREAMINFO
// when there is none). False at the first change the library refuses.
bool updateBlocks(FLAC::Metadata::Chain& chain, FLAC::Metadata::VorbisComment* comments, ULONGLONG sampleCount)
{
    FLAC::Metadata::Iterator it;
    if (!it.is_valid()) return false;
    it.init(chain);
    bool commentsPlaced = false;
    do {
        switch (it.get_block_type()) {
        case FLAC__METADATA_TYPE_STREAMINFO:
            if (sampleCount != 0) {
                std::unique_ptr<FLAC::Metadata::Prototype> block(it.get_block());
                auto* info = dynamic_cast<FLAC::Metadata::StreamInfo*>(block.get());
                if (info == nullptr) return false;
                // STREAMINFO holds 36 bits; a count beyond them is written as 0, "unknown".
                info->set_total_samples(sampleCount <= kMaxStreamInfoTotal ? sampleCount : 0);
            }
            break;
        case FLAC__METADATA_TYPE_VORBIS_COMMENT:
            if (!comments) break;
            // One comment block per file: a second one would carry a second set.
            if (commentsPlaced ? !it.delete_block(true) : !placeCopy(*comments, it, &FLAC::Metadata::Iterator::set_block))
                return false;
            commentsPlaced = true;
            break;
        default: break;
        }
    } while (it.next());
    if (!comments || commentsPlaced || comments->get_num_comments() == 0) return true;
    it.init(chain);
    return placeCopy(*comments, it, &FLAC::Metadata::Iterator::insert_block_after);
}

// The chain takes a block it accepts and frees its wrapper; one it refuses stays ours.
bool placeBlock(std::unique_ptr<FLAC::Metadata::Picture> block, FLAC::Metadata::Iterator& it,
                bool (FLAC::Metadata::Iterator::*place)(FLAC::Metadata::Prototype*))
{
    if (!block || !(it.*place)(block.get())) return false;
    block.release();
    return true;
}

// The TagSet's picture takes the place of the front cover that reading takes, or that cover
// goes when the TagSet has none; a cover that already shows the picture stays as stored (no
// new encoding on every save), and other pictures stay. A new cover follows the comments.
bool updateCover(FLAC::Metadata::Chain& chain, const tags::TagSet& tags)
{
    FLAC::Metadata::Iterator it;
    if (!it.is_valid()) return false;
    it.init(chain);
    bool found = false;
    do {
        if (it.get_block_type() != FLAC__METADATA_TYPE_PICTURE) continue;
        std::unique_ptr<FLAC::Metadata::Prototype> block(it.get_block());
        const auto* picture = dynamic_cast<const FLAC::Metadata::Picture*>(block.get());
        if (!picture || !isReadableFrontCover(*picture)) continue;
        if (tags.Picture && tags::PictureShowsImage(tags.Picture, picture->get_data(), picture->get_data_length()))
            return true;
        found = true;
        break;
    } while (it.next());
    if (!tags.Picture) return !found || it.delete_block(true);
    // A picture that cannot be encoded (or too large for a block) leaves the pictures as they
    // are, as the ID3 writer then writes no picture frame.
    std::unique_ptr<FLAC::Metadata::Picture> cover = pictureBlockFor(tags);
    if (!cover) return true;
    if (found) return placeBlock(std::move(cover), it, &FLAC::Metadata::Iterator::set_block);
    it.init(chain);
    bool atComments = false;
    do {
        atComments = it.get_block_type() == FLAC__METADATA_TYPE_VORBIS_COMMENT;
    } while (!atComments && it.next());
    if (!atComments) it.init(chain);  // after STREAMINFO
    return placeBlock(std::move(cover), it, &FLAC::Metadata::Iterator::insert_block_after);
}

// Where the audio frames begin: after the last metadata block. -1 when the file is no FLAC file.
std::int64_t audioFramesOffset(const std::string& path)
{
    FLAC::Metadata::SimpleIterator it;
    if (!it.is_valid() || !it.init(path.c_str(), true, false)) return -1;
    while (!it.is_last())
        if (!it.next()) return -1;
    return static_cast<std::int64_t>(it.get_block_offset()) + 4 + it.get_block_length();
}

// The frames behind the metadata are byte for byte the same in both files.
bool sameAudioFrames(const std::string& original, const std::string& rewritten)
{
    const std::int64_t from = audioFramesOffset(original);
    const std::int64_t to = audioFramesOffset(rewritten);
    platform::File a;
    platform::File b;
    if (from < 0 || to < 0 || !a.open(original, platform::OpenMode::Read) || !b.open(rewritten, platform::OpenMode::Read))
        return false;
    const std::int64_t length = a.size() - from;
    if (length < 0 || b.size() - to != length) return false;
    std::vector<BYTE> left(1 << 16);
    std::vector<BYTE> right(left.size());
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t step = std::min<std::int64_t>(length - done, static_cast<std::int64_t>(left.size()));
        if (!a.readAt(from + done, left.data(), step) || !b.readAt(to + done, right.data(), step)) return false;
        if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(step)) != 0) return false;
        done += step;
    }
    return true;
}

}  // namespace

namespace {

// The library's stream decoder reading an open source, as its file decoder reads a file.
class SourceDecoder : public FLAC::Decoder::Stream {
public:
    explicit SourceDecoder(platform::File& source) : source_(source) {}

protected:
    ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override
    {
        if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        const std::int64_t got = source_.read(buffer, static_cast<std::int64_t>(*bytes));
        if (got < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        *bytes = static_cast<size_t>(got);
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    ::FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 offset) override
    {
        return source_.seek(static_cast<std::int64_t>(offset)) < 0 ? FLAC__STREAM_DECODER_SEEK_STATUS_ERROR
                                                                   : FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    ::FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* offset) override
    {
        const std::int64_t at = source_.tell();
        if (at < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = static_cast<FLAC__uint64>(at);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    ::FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* length) override
    {
        const std::int64_t size = source_.size();
        if (size < 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
        *length = static_cast<FLAC__uint64>(size);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    bool eof_callback() override { return source_.tell() >= source_.size(); }

    platform::File& source_;
};

// The first STREAMINFO block of the source, read as the library's get_streaminfo reads a
// file: any error but a lost sync refuses the stream.
class StreamInfoReader final : public SourceDecoder {
public:
    using SourceDecoder::SourceDecoder;

    bool read(FLAC::Metadata::StreamInfo& info)
    {
        if (source_.seek(0) != 0) return false;
        set_md5_checking(false);
        set_metadata_ignore_all();
        set_metadata_respond(FLAC__METADATA_TYPE_STREAMINFO);
        if (init() != FLAC__STREAM_DECODER_INIT_STATUS_OK || failed_) return false;
        if (!process_until_end_of_metadata() || failed_ || !found_) return false;
        info = info_;
        return true;
    }

protected:
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame*, const FLAC__int32* const[]) override
    {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    void metadata_callback(const ::FLAC__StreamMetadata* metadata) override
    {
        if (found_ || failed_) return;
        info_ = *metadata;
        found_ = info_.is_valid();
        failed_ = !found_;
    }
    void error_callback(::FLAC__StreamDecoderErrorStatus status) override
    {
        if (status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) failed_ = true;
    }

private:
    FLAC::Metadata::StreamInfo info_;
    bool found_ = false;
    bool failed_ = false;
};

}  // namespace

// The decoder of an open file, delivering frames to its handler.
class CMyFLACFile : public SourceDecoder {
public:
    CMyFLACFile(CFlacFile& owner, platform::File& source) : SourceDecoder(source), owner_(owner) {}

protected:
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override
    {
        const CFlacFile::FrameShape shape{frame->header.blocksize, frame->header.channels,
                                          frame->header.bits_per_sample,
                                          frame->header.number.sample_number};
        return owner_.TakeFrame(shape, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                               : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    void metadata_callback(const ::FLAC__StreamMetadata*) override {}
    // The library goes on after the error: a damaged frame comes as silence or is skipped.
    void error_callback(::FLAC__StreamDecoderErrorStatus) override {}

private:
    CFlacFile& owner_;
};

CFlacFile::CFlacFile() = default;

CFlacFile::~CFlacFile() { Close(); }

bool CFlacFile::IsOpen() const { return decoder_ != nullptr; }

DWORD CFlacFile::ContainerBytes() const { return containerBitsFor(BitsPerSample) / 8; }

DWORD CFlacFile::BlockAlign() const { return ContainerBytes() * Channels; }

int CFlacFile::ReadMetadata(const std::string& path, tags::TagSet* tags)
{
    // Without the marker where it belongs, the library would search the whole file for one.
    if (!source_.isOpen()) return 4;
    const std::int64_t size = source_.size();
    FileSize = size > 0 ? static_cast<ULONGLONG>(size) : 0;
    const std::uint64_t start = framesStart(source_, FileSize);
    if (start == 0) return 4;

    FLAC::Metadata::StreamInfo info;
    if (!StreamInfoReader(source_).read(info) || !info.is_valid()) return kFileFormatError;
    if (info.get_channels() == 0 || info.get_bits_per_sample() == 0) return kFileFormatError;

    const ULONGLONG blockSize = meanOfKnown<ULONGLONG>(info.get_min_blocksize(),
                                                       info.get_max_blocksize());
    const ULONGLONG frameSize = meanOfKnown<ULONGLONG>(info.get_min_framesize(),
                                                       info.get_max_framesize());
    SampleRate = info.get_sample_rate();
    Channels = info.get_channels();
    BitsPerSample = info.get_bits_per_sample();
    ChannelMask = channelMaskFor(Channels);
    streamTotal_ = info.get_total_samples();
    TotalSamples = streamTotal_;

    // A stream without frames is refused; one whose total STREAMINFO leaves open (written to a
    // pipe) is counted by its last frame, and only failing that estimated.
    if (!hasFrames(source_, start, FileSize, Channels)) return 4;
    if (TotalSamples == 0)
        TotalSamples = samplesByLastFrame(source_, start, FileSize, Channels, info.get_max_blocksize());
    if (TotalSamples == 0 && FileSize != 0)
        TotalSamples = frameSize != 0 ? blockSize * FileSize / frameSize : FileSize / 3;

    const unsigned maxBlock = info.get_max_blocksize();
    decodedLimit_ = std::size_t{maxBlock != 0 ? std::min(maxBlock, kMaxFrameBlockSize)
                                              : kMaxFrameBlockSize} *
                    Channels * 4;

    if (tags != nullptr && !path.empty()) {
        // An ID3 tag in front of the stream gives what the Vorbis comments do not.
        tags::ReadId3v2Tags(path, *tags);
        readComments(path, *tags);
        readFrontCover(path, *tags);
    }
    return 0;
}

void CFlacFile::FillFormat()
{
    Format.fill(0);
    const DWORD blockAlign = BlockAlign();
    PutWaveHeader(Format.data(), {FormatTag, static_cast<WORD>(Channels), SampleRate, SampleRate * blockAlign,
                                  static_cast<WORD>(blockAlign), static_cast<WORD>(containerBitsFor(BitsPerSample)),
                                  FormatExtension});
    PutLe32(&Format[18], ChannelMask);
}

int CFlacFile::OpenDecoder()
{
    decoder_ = std::make_unique<CMyFLACFile>(*this, source_);
    decoder_->set_metadata_ignore_all();
    if (source_.seek(0) != 0) {
        decoder_.reset();
        return kFileAccessError;
    }
    if (decoder_->init() != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        decoder_.reset();
        return kFileFormatError;
    }
    return 0;
}

int CFlacFile::Open(const std::string& path, tags::TagSet* tags, bool compressed)
{
    Close();
    source_.open(path, platform::OpenMode::Read, platform::ShareRead | platform::ShareWrite);
    return openSource(path, tags, compressed);
}

int CFlacFile::Open(platform::File&& source, bool compressed)
{
    Close();
    source_ = std::move(source);
    return openSource({}, nullptr, compressed);
}

int CFlacFile::openSource(const std::string& path, tags::TagSet* tags, bool compressed)
{
    Format.fill(0);
    TotalSamples = 0;
    SampleRate = Channels = BitsPerSample = ChannelMask = 0;
    const int described = ReadMetadata(path, tags);
    if (described != 0) return described;
    const int result = compressed ? 0 : OpenDecoder();
    FillFormat();
    DecodedSamples = 0;
    return result;
}

void CFlacFile::Close()
{
    FileSize = 0;
    DecodedSamples = 0;
    decoder_.reset();  // finishes decoding
    source_.close();
    decoded_.clear();
    decoded_.shrink_to_fit();
    decodedValid_ = 0;
    decodedStart_ = 0;
    nextFrameSample_ = 0;
    atEnd_ = false;
}

void CFlacFile::DropBuffered()
{
    decodedValid_ = 0;
    decodedStart_ = 0;
}

bool CFlacFile::TakeFrame(const FrameShape& frame, const std::int32_t* const samples[])
{
    DropBuffered();
    nextFrameSample_ = frame.firstSample + frame.blockSize;
    DecodedSamples += frame.blockSize;
    // The PCM layout is fixed at open; a frame that does not fit it is skipped.
    if (frame.channels != Channels || frame.bitsPerSample != BitsPerSample) return true;

    const std::size_t bytesPerSample = ContainerBytes();
    const std::size_t needed = bytesPerSample * Channels * frame.blockSize;
    if (needed > decodedLimit_) return true;
    if (needed > decoded_.size()) {
        try {
            decoded_.resize(std::min(needed * 2, decodedLimit_));
        } catch (const std::bad_alloc&) {
            decoded_.clear();
            return false;
        }
    }

    const unsigned shift = static_cast<unsigned>(bytesPerSample * 8) - BitsPerSample;
    switch (bytesPerSample) {
    case 1: interleave<1>(decoded_.data(), samples, Channels, frame.blockSize, shift); break;
    case 2: interleave<2>(decoded_.data(), samples, Channels, frame.blockSize, shift); break;
    case 3: interleave<3>(decoded_.data(), samples, Channels, frame.blockSize, shift); break;
    default: interleave<4>(decoded_.data(), samples, Channels, frame.blockSize, shift); break;
    }
    decodedValid_ = needed;
    return true;
}

// Decodes frames until one lands in the buffer; false at the end of the stream or when the
// decoder stops. Every call consumes input, so the bound is never reached on a real file.
bool CFlacFile::DecodeUntilBytes()
{
    const ULONGLONG maxSteps = FileSize + 1024;
    for (ULONGLONG step = 0; step < maxSteps; ++step) {
        if (decodedValid_ > decodedStart_) return true;
        if (decoder_->get_state() == FLAC__STREAM_DECODER_END_OF_STREAM) return false;
        if (!decoder_->process_single()) return false;
    }
    return false;
}

LONG CFlacFile::Read(void* buffer, LONG count)
{
    if (!decoder_ || buffer == nullptr || count <= 0 || atEnd_) return 0;
    std::size_t wanted = static_cast<std::size_t>(count);
    const std::size_t align = BlockAlign();
    if (align != 0 && wanted >= align) wanted -= wanted % align;  // whole sample frames

    BYTE* out = static_cast<BYTE*>(buffer);
    std::size_t copied = 0;
    while (copied < wanted) {
        if (decodedValid_ <= decodedStart_ && !DecodeUntilBytes()) break;
        const std::size_t n = std::min(wanted - copied, decodedValid_ - decodedStart_);
        std::memcpy(out + copied, decoded_.data() + decodedStart_, n);
        decodedStart_ += n;
        copied += n;
    }
    return static_cast<LONG>(copied);
}

ULONGLONG CFlacFile::Seek(ULONGLONG sample)
{
    if (!decoder_) return 0;
    DropBuffered();
    atEnd_ = false;
    if (streamTotal_ != 0 && sample >= streamTotal_) {
        atEnd_ = true;
        return streamTotal_;
    }
    // The library hands the frame holding the target to the write callback, cut to start at
    // the target sample: those samples are the next ones read.
    if (decoder_->seek_absolute(sample)) return decodedValid_ != 0 ? sample : nextFrameSample_;
    return SeekByWalking(sample);
}

// After a failed seek: back to the start, then decode forward to the target or the end.
ULONGLONG CFlacFile::SeekByWalking(ULONGLONG sample)
{
    DropBuffered();
    nextFrameSample_ = 0;
    if (!decoder_->reset()) {
        atEnd_ = true;
        return 0;
    }
    while (DecodeUntilBytes()) {
        if (nextFrameSample_ > sample) {
            const ULONGLONG frameStart = nextFrameSample_ - decodedValid_ / BlockAlign();
            if (sample < frameStart) return frameStart;  // the target was in a skipped frame
            decodedStart_ = static_cast<std::size_t>(sample - frameStart) * BlockAlign();
            return sample;
        }
        DropBuffered();
    }
    atEnd_ = true;
    return nextFrameSample_;
}

bool CFlacFile::WriteMetadata(const std::string& path, tags::TagSet* tags, ULONGLONG sampleCount)
{
    OpenStream original(path, "r+b");
    FLAC::Metadata::Chain chain;
    if (!original.get() || !chain.is_valid() || !chain.read(original.handle(), kStdioCallbacks)) return false;
    std::unique_ptr<FLAC::Metadata::VorbisComment> comments;
    if (tags != nullptr) comments = commentBlockFor(*tags);
    if (!updateBlocks(chain, comments.get(), sampleCount)) return false;
    if (tags != nullptr && !updateCover(chain, *tags)) return false;

    if (!chain.check_if_tempfile_needed(true)) {
        // The blocks fit the room the file has: written in place.
        const bool written = chain.write(true, original.handle(), kStdioCallbacks);
        return original.finish() && written;
    }
    // Grown past the padding: the whole file is written anew beside it and replaces it in one step,
    // once its audio frames are seen to be the original's.
    platform::FileReplacement replacement(path);
    if (!replacement.begin()) return false;
    replacement.file().close();
    OpenStream rewritten(replacement.temporaryPath(), "w+b");
    bool written = rewritten.get() && chain.write(true, original.handle(), kStdioCallbacks, rewritten.handle(), kStdioCallbacks);
    written = rewritten.finish() && written;
    original.close();
    return written && sameAudioFrames(path, replacement.temporaryPath()) && replacement.commit();
}

bool CFlacFile::SaveComments(const std::string& path, tags::TagSet& tags) { return WriteMetadata(path, &tags, 0); }

bool ProbeFlac(platform::File& source)
{
    if (!source.isOpen()) return false;
    const platform::KeptPosition kept(source);
    CFlacFile probe;
    const bool accepted = probe.Open(source.share(), false) == 0;
    probe.Close();
    return accepted;
}

}  // namespace orvi::formats
