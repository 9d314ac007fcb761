#include "formats/FlacFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "formats/XiphLibrary.h"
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

// Where the metadata blocks begin: past an ID3v2 tag in front and the "fLaC" marker; 0 when
// there is no marker.
std::uint64_t blocksStart(platform::File& file)
{
    BYTE head[10];
    std::uint64_t at = 0;
    if (file.readAt(0, head, sizeof head) && std::memcmp(head, "ID3", 3) == 0)
        at = 10 + ((std::uint64_t(head[6] & 0x7F) << 21) | (std::uint64_t(head[7] & 0x7F) << 14) |
                   (std::uint64_t(head[8] & 0x7F) << 7) | std::uint64_t(head[9] & 0x7F));
    if (!file.readAt(static_cast<std::int64_t>(at), head, 4) || std::memcmp(head, "fLaC", 4) != 0) return 0;
    return at + 4;
}

// Where the frames begin, past the metadata blocks from `at`; 0 when they do not fit the file.
std::uint64_t framesStart(platform::File& file, std::uint64_t at, std::uint64_t size)
{
    BYTE head[4];
    for (bool last = false; !last;) {
        if (at + 4 > size || !file.readAt(static_cast<std::int64_t>(at), head, 4)) return 0;
        last = head[0] & 0x80;
        at += 4 + (std::uint64_t(head[1]) << 16 | std::uint64_t(head[2]) << 8 | head[3]);
    }
    return at <= size ? at : 0;
}

std::uint64_t framesStart(platform::File& file, std::uint64_t size)
{
    const std::uint64_t blocks = blocksStart(file);
    return blocks == 0 ? 0 : framesStart(file, blocks, size);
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

// Owners of the library's objects.
struct ChainDeleter {
    void operator()(FLAC__Metadata_Chain* chain) const { xiph().FLAC__metadata_chain_delete(chain); }
};
struct IteratorDeleter {
    void operator()(FLAC__Metadata_Iterator* it) const { xiph().FLAC__metadata_iterator_delete(it); }
};
struct BlockDeleter {
    void operator()(FLAC__StreamMetadata* block) const { xiph().FLAC__metadata_object_delete(block); }
};
using Chain = std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter>;
using Iterator = std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter>;
using Block = std::unique_ptr<FLAC__StreamMetadata, BlockDeleter>;
// Iterator::set_block or insert_block_after: on success the chain owns the block.
using PlaceBlock = FLAC__bool (*)(FLAC__Metadata_Iterator*, FLAC__StreamMetadata*);

Iterator iteratorAtStart(FLAC__Metadata_Chain* chain)
{
    Iterator it(xiph().FLAC__metadata_iterator_new());
    if (it) xiph().FLAC__metadata_iterator_init(it.get(), chain);
    return it;
}

bool isFrontCover(const FLAC__StreamMetadata_Picture& picture)
{
    return picture.type == FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER && picture.data_length > 0;
}

// The front cover that reading takes: the first one whose image decodes.
bool isReadableFrontCover(const FLAC__StreamMetadata_Picture& picture)
{
    platform::Image image;
    return isFrontCover(picture) && platform::DecodeImage(picture.data, picture.data_length, image);
}

Block pictureBlockFor(const tags::TagSet& tags)
{
    const std::optional<tags::PictureBlock> cover = tags::FrontCoverBlockOf(tags);
    if (!cover || cover->data.empty() || cover->data.size() > 0xFFFFFF) return nullptr;  // a block holds 24 bits of length
    const XiphLibrary& x = xiph();
    Block block(x.FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
    if (!block) return nullptr;
    std::string mimeType = cover->mimeType;
    FLAC__byte noDescription[] = {0};
    // The library copies what it is given (the last argument).
    if (!x.FLAC__metadata_object_picture_set_mime_type(block.get(), mimeType.data(), true) ||
        !x.FLAC__metadata_object_picture_set_description(block.get(), noDescription, true) ||
        !x.FLAC__metadata_object_picture_set_data(block.get(), const_cast<FLAC__byte*>(cover->data.data()),
                                                  static_cast<FLAC__uint32>(cover->data.size()), true))
        return nullptr;
    FLAC__StreamMetadata_Picture& picture = block->data.picture;
    picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
    picture.width = cover->width;
    picture.height = cover->height;
    picture.depth = cover->depth;
    picture.colors = cover->colors;
    return block;
}

Block commentBlockFor(const tags::TagSet& tags)
{
    const XiphLibrary& x = xiph();
    Block block(x.FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    if (!block) return nullptr;
    for (const tags::VorbisComment& comment : tags::FlacCommentsFrom(tags)) {
        const auto* value = reinterpret_cast<const FLAC__byte*>(comment.second.data());
        // Names and values the format does not allow stay out.
        if (!x.FLAC__format_vorbiscomment_entry_name_is_legal(comment.first.c_str()) ||
            !x.FLAC__format_vorbiscomment_entry_value_is_legal(value, static_cast<unsigned>(comment.second.size())))
            continue;
        std::string text = comment.first + "=" + comment.second;
        const FLAC__StreamMetadata_VorbisComment_Entry entry{static_cast<FLAC__uint32>(text.size()),
                                                             reinterpret_cast<FLAC__byte*>(text.data())};
        if (!x.FLAC__metadata_object_vorbiscomment_append_comment(block.get(), entry, true)) return nullptr;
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

// The chain takes a block it accepts; a block it refuses stays ours and goes.
bool placeBlock(Block block, FLAC__Metadata_Iterator* it, PlaceBlock place)
{
    if (!block || !place(it, block.get())) return false;
    block.release();
    return true;
}

bool placeCopy(const FLAC__StreamMetadata& comments, FLAC__Metadata_Iterator* it, PlaceBlock place)
{
    return placeBlock(Block(xiph().FLAC__metadata_object_clone(&comments)), it, place);
}

// Sets the sample count and puts the comments in the one comment block (right after STREAMINFO
// when there is none). False at the first change the library refuses.
bool updateBlocks(FLAC__Metadata_Chain* chain, const FLAC__StreamMetadata* comments, ULONGLONG sampleCount)
{
    const XiphLibrary& x = xiph();
    Iterator it = iteratorAtStart(chain);
    if (!it) return false;
    bool commentsPlaced = false;
    do {
        switch (x.FLAC__metadata_iterator_get_block_type(it.get())) {
        case FLAC__METADATA_TYPE_STREAMINFO:
            if (sampleCount != 0) {
                FLAC__StreamMetadata* info = x.FLAC__metadata_iterator_get_block(it.get());
                if (info == nullptr) return false;
                // STREAMINFO holds 36 bits; a count beyond them is written as 0, "unknown".
                info->data.stream_info.total_samples = sampleCount <= kMaxStreamInfoTotal ? sampleCount : 0;
            }
            break;
        case FLAC__METADATA_TYPE_VORBIS_COMMENT:
            if (!comments) break;
            // One comment block per file: a second one would carry a second set.
            if (commentsPlaced ? !x.FLAC__metadata_iterator_delete_block(it.get(), true)
                               : !placeCopy(*comments, it.get(), x.FLAC__metadata_iterator_set_block))
                return false;
            commentsPlaced = true;
            break;
        default: break;
        }
    } while (x.FLAC__metadata_iterator_next(it.get()));
    if (!comments || commentsPlaced || comments->data.vorbis_comment.num_comments == 0) return true;
    x.FLAC__metadata_iterator_init(it.get(), chain);
    return placeCopy(*comments, it.get(), x.FLAC__metadata_iterator_insert_block_after);
}

// The TagSet's picture takes the place of the front cover that reading takes, or that cover
// goes when the TagSet has none; a cover that already shows the picture stays as stored (no
// new encoding on every save), and other pictures stay. A new cover follows the comments.
bool updateCover(FLAC__Metadata_Chain* chain, const tags::TagSet& tags)
{
    const XiphLibrary& x = xiph();
    Iterator it = iteratorAtStart(chain);
    if (!it) return false;
    bool found = false;
    do {
        if (x.FLAC__metadata_iterator_get_block_type(it.get()) != FLAC__METADATA_TYPE_PICTURE) continue;
        const FLAC__StreamMetadata* block = x.FLAC__metadata_iterator_get_block(it.get());
        if (!block || !isReadableFrontCover(block->data.picture)) continue;
        const FLAC__StreamMetadata_Picture& picture = block->data.picture;
        if (tags.Picture && tags::PictureShowsImage(tags.Picture, picture.data, picture.data_length)) return true;
        found = true;
        break;
    } while (x.FLAC__metadata_iterator_next(it.get()));
    if (!tags.Picture) return !found || x.FLAC__metadata_iterator_delete_block(it.get(), true);
    // A picture that cannot be encoded (or too large for a block) leaves the pictures as they
    // are, as the ID3 writer then writes no picture frame.
    Block cover = pictureBlockFor(tags);
    if (!cover) return true;
    if (found) return placeBlock(std::move(cover), it.get(), x.FLAC__metadata_iterator_set_block);
    x.FLAC__metadata_iterator_init(it.get(), chain);
    bool atComments = false;
    do {
        atComments = x.FLAC__metadata_iterator_get_block_type(it.get()) == FLAC__METADATA_TYPE_VORBIS_COMMENT;
    } while (!atComments && x.FLAC__metadata_iterator_next(it.get()));
    if (!atComments) x.FLAC__metadata_iterator_init(it.get(), chain);  // after STREAMINFO
    return placeBlock(std::move(cover), it.get(), x.FLAC__metadata_iterator_insert_block_after);
}

// Where the audio frames begin: after the last metadata block. -1 when the file is no FLAC file.
std::int64_t audioFramesOffset(platform::File& file)
{
    const std::int64_t size = file.size();
    const std::uint64_t start = size > 0 ? framesStart(file, static_cast<std::uint64_t>(size)) : 0;
    return start != 0 ? static_cast<std::int64_t>(start) : -1;
}

// The frames behind the metadata are byte for byte the same in both files.
bool sameAudioFrames(const std::string& original, const std::string& rewritten)
{
    platform::File a;
    platform::File b;
    if (!a.open(original, platform::OpenMode::Read) || !b.open(rewritten, platform::OpenMode::Read)) return false;
    const std::int64_t from = audioFramesOffset(a);
    const std::int64_t to = audioFramesOffset(b);
    if (from < 0 || to < 0) return false;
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
class SourceDecoder {
public:
    explicit SourceDecoder(platform::File& source)
        : source_(source), decoder_(xiph().FLAC__stream_decoder_new())
    {
    }
    virtual ~SourceDecoder()
    {
        if (decoder_) xiph().FLAC__stream_decoder_delete(decoder_);  // finishes decoding
    }
    SourceDecoder(const SourceDecoder&) = delete;
    SourceDecoder& operator=(const SourceDecoder&) = delete;

    // The set_ calls go before init; a decoder that could not be made fails its init.
    void set_md5_checking(bool check) { xiph().FLAC__stream_decoder_set_md5_checking(decoder_, check); }
    void set_metadata_ignore_all() { xiph().FLAC__stream_decoder_set_metadata_ignore_all(decoder_); }
    void set_metadata_respond(FLAC__MetadataType type) { xiph().FLAC__stream_decoder_set_metadata_respond(decoder_, type); }
    FLAC__StreamDecoderInitStatus init()
    {
        if (!decoder_) return FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR;
        return xiph().FLAC__stream_decoder_init_stream(decoder_, readCallback, seekCallback, tellCallback,
                                                       lengthCallback, eofCallback, writeCallback,
                                                       metadataCallback, errorCallback, this);
    }
    bool process_until_end_of_metadata() { return xiph().FLAC__stream_decoder_process_until_end_of_metadata(decoder_); }
    bool process_single() { return xiph().FLAC__stream_decoder_process_single(decoder_); }
    bool seek_absolute(ULONGLONG sample) { return xiph().FLAC__stream_decoder_seek_absolute(decoder_, sample); }
    bool reset() { return xiph().FLAC__stream_decoder_reset(decoder_); }
    FLAC__StreamDecoderState get_state() const { return xiph().FLAC__stream_decoder_get_state(decoder_); }
    bool made() const { return decoder_ != nullptr; }

protected:
    virtual FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame, const FLAC__int32* const buffer[]) = 0;
    virtual void metadata_callback(const FLAC__StreamMetadata*) {}
    virtual void error_callback(FLAC__StreamDecoderErrorStatus) {}

    platform::File& source_;

private:
    static SourceDecoder& self(void* client) { return *static_cast<SourceDecoder*>(client); }
    static FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                      void* client)
    {
        if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        const std::int64_t got = self(client).source_.read(buffer, static_cast<std::int64_t>(*bytes));
        if (got < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        *bytes = static_cast<size_t>(got);
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus seekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        return self(client).source_.seek(static_cast<std::int64_t>(offset)) < 0 ? FLAC__STREAM_DECODER_SEEK_STATUS_ERROR
                                                                                : FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus tellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        const std::int64_t at = self(client).source_.tell();
        if (at < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = static_cast<FLAC__uint64>(at);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus lengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
    {
        const std::int64_t size = self(client).source_.size();
        if (size < 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
        *length = static_cast<FLAC__uint64>(size);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eofCallback(const FLAC__StreamDecoder*, void* client)
    {
        return self(client).source_.tell() >= self(client).source_.size();
    }
    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[], void* client)
    {
        return self(client).write_callback(frame, buffer);
    }
    static void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
    {
        self(client).metadata_callback(metadata);
    }
    static void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        self(client).error_callback(status);
    }

    FLAC__StreamDecoder* decoder_;
};

// The first STREAMINFO block of the source, read as the library's get_streaminfo reads a
// file: any error but a lost sync refuses the stream.
class StreamInfoReader final : public SourceDecoder {
public:
    using SourceDecoder::SourceDecoder;

    bool read(FLAC__StreamMetadata_StreamInfo& info)
    {
        if (!made() || source_.seek(0) != 0) return false;
        set_md5_checking(false);
        set_metadata_ignore_all();
        set_metadata_respond(FLAC__METADATA_TYPE_STREAMINFO);
        if (init() != FLAC__STREAM_DECODER_INIT_STATUS_OK || failed_) return false;
        if (!process_until_end_of_metadata() || failed_ || !found_) return false;
        info = info_;
        return true;
    }

protected:
    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame*, const FLAC__int32* const[]) override
    {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    void metadata_callback(const FLAC__StreamMetadata* metadata) override
    {
        if (found_ || failed_) return;
        found_ = metadata->type == FLAC__METADATA_TYPE_STREAMINFO;
        failed_ = !found_;
        if (found_) info_ = metadata->data.stream_info;
    }
    void error_callback(FLAC__StreamDecoderErrorStatus status) override
    {
        if (status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) failed_ = true;
    }

private:
    FLAC__StreamMetadata_StreamInfo info_{};
    bool found_ = false;
    bool failed_ = false;
};

// The tags of the source's metadata: the comments of its first Vorbis comment block and the
// first front cover that the TagSet takes. A damaged block ends the reading; what was read
// before it is kept.
class TagBlockReader final : public SourceDecoder {
public:
    using SourceDecoder::SourceDecoder;

    void read(tags::TagSet& tags)
    {
        if (!made() || source_.seek(0) != 0) return;
        set_md5_checking(false);
        set_metadata_ignore_all();
        set_metadata_respond(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        set_metadata_respond(FLAC__METADATA_TYPE_PICTURE);
        if (init() != FLAC__STREAM_DECODER_INIT_STATUS_OK) return;
        process_until_end_of_metadata();
        tags::VorbisCommentReader reader(tags);
        for (const auto& [name, value] : comments_) reader.ApplyFlac(name, value);
        for (tags::PictureBlock& cover : covers_)
            if (tags::TakeFrontCover(cover, tags)) break;
    }

protected:
    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame*, const FLAC__int32* const[]) override
    {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    void metadata_callback(const FLAC__StreamMetadata* metadata) override
    {
        if (failed_) return;
        if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && !sawComments_) {
            sawComments_ = true;
            const FLAC__StreamMetadata_VorbisComment& block = metadata->data.vorbis_comment;
            for (FLAC__uint32 i = 0; i < block.num_comments; ++i) {
                const std::string_view entry(reinterpret_cast<const char*>(block.comments[i].entry),
                                             block.comments[i].length);
                const std::size_t equals = entry.find('=');
                if (equals != std::string_view::npos)
                    comments_.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
            }
        } else if (metadata->type == FLAC__METADATA_TYPE_PICTURE && isFrontCover(metadata->data.picture)) {
            const FLAC__StreamMetadata_Picture& picture = metadata->data.picture;
            tags::PictureBlock cover;
            cover.data.assign(picture.data, picture.data + picture.data_length);
            covers_.push_back(std::move(cover));
        }
    }
    void error_callback(FLAC__StreamDecoderErrorStatus status) override
    {
        if (status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) failed_ = true;
    }

private:
    std::vector<std::pair<std::string, std::string>> comments_;
    std::vector<tags::PictureBlock> covers_;
    bool sawComments_ = false;
    bool failed_ = false;
};

}  // namespace

// The decoder of an open file, delivering frames to its handler.
class CMyFLACFile : public SourceDecoder {
public:
    CMyFLACFile(CFlacFile& owner, platform::File& source) : SourceDecoder(source), owner_(owner) {}

protected:
    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame, const FLAC__int32* const buffer[]) override
    {
        const CFlacFile::FrameShape shape{frame->header.blocksize, frame->header.channels,
                                          frame->header.bits_per_sample,
                                          frame->header.number.sample_number};
        return owner_.TakeFrame(shape, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                               : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // The library goes on after the error: a damaged frame comes as silence or is skipped.
    void error_callback(FLAC__StreamDecoderErrorStatus) override {}

private:
    CFlacFile& owner_;
};

CFlacFile::CFlacFile() = default;

CFlacFile::~CFlacFile() { Close(); }

bool CFlacFile::IsOpen() const { return decoder_ != nullptr; }

DWORD CFlacFile::ContainerBytes() const { return containerBitsFor(BitsPerSample) / 8; }

DWORD CFlacFile::BlockAlign() const { return ContainerBytes() * Channels; }

int CFlacFile::ReadMetadata(tags::TagSet* tags)
{
    // Without the marker where it belongs, the library would search the whole file for one.
    if (!source_.isOpen()) return 4;
    const std::int64_t size = source_.size();
    FileSize = size > 0 ? static_cast<ULONGLONG>(size) : 0;
    const std::uint64_t start = framesStart(source_, FileSize);
    if (start == 0) return 4;

    FLAC__StreamMetadata_StreamInfo info{};
    if (!StreamInfoReader(source_).read(info)) return kFileFormatError;
    if (info.channels == 0 || info.bits_per_sample == 0) return kFileFormatError;

    const ULONGLONG blockSize = meanOfKnown<ULONGLONG>(info.min_blocksize,
                                                       info.max_blocksize);
    const ULONGLONG frameSize = meanOfKnown<ULONGLONG>(info.min_framesize,
                                                       info.max_framesize);
    SampleRate = info.sample_rate;
    Channels = info.channels;
    BitsPerSample = info.bits_per_sample;
    ChannelMask = channelMaskFor(Channels);
    streamTotal_ = info.total_samples;
    TotalSamples = streamTotal_;

    // A stream without frames is refused; one whose total STREAMINFO leaves open (written to a
    // pipe) is counted by its last frame, and only failing that estimated.
    if (!hasFrames(source_, start, FileSize, Channels)) return 4;
    if (TotalSamples == 0)
        TotalSamples = samplesByLastFrame(source_, start, FileSize, Channels, info.max_blocksize);
    if (TotalSamples == 0 && FileSize != 0)
        TotalSamples = frameSize != 0 ? blockSize * FileSize / frameSize : FileSize / 3;

    const unsigned maxBlock = info.max_blocksize;
    decodedLimit_ = std::size_t{maxBlock != 0 ? std::min(maxBlock, kMaxFrameBlockSize)
                                              : kMaxFrameBlockSize} *
                    Channels * 4;

    if (tags != nullptr) {
        // An ID3 tag in front of the stream gives what the Vorbis comments do not.
        tags::ReadId3v2Tags(source_, *tags);
        TagBlockReader(source_).read(*tags);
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
    if (!decoder_->made()) {
        decoder_.reset();
        return kFileFormatError;
    }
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
    return openSource(tags, compressed);
}

int CFlacFile::Open(platform::File&& source, tags::TagSet* tags, bool compressed)
{
    Close();
    source_ = std::move(source);
    return openSource(tags, compressed);
}

int CFlacFile::Open(platform::File&& source, bool compressed) { return Open(std::move(source), nullptr, compressed); }

int CFlacFile::openSource(tags::TagSet* tags, bool compressed)
{
    Format.fill(0);
    TotalSamples = 0;
    SampleRate = Channels = BitsPerSample = ChannelMask = 0;
    if (!xiphLibrary()) return kNotInstalledError;
    const int described = ReadMetadata(tags);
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
    const XiphLibrary* x = xiphLibrary();
    if (!x) return false;
    OpenStream original(path, "r+b");
    Chain chain(x->FLAC__metadata_chain_new());
    if (!original.get() || !chain || !x->FLAC__metadata_chain_read_with_callbacks(chain.get(), original.handle(), kStdioCallbacks))
        return false;
    Block comments;
    if (tags != nullptr && !(comments = commentBlockFor(*tags))) return false;
    if (!updateBlocks(chain.get(), comments.get(), sampleCount)) return false;
    if (tags != nullptr && !updateCover(chain.get(), *tags)) return false;

    if (!x->FLAC__metadata_chain_check_if_tempfile_needed(chain.get(), true)) {
        // The blocks fit the room the file has: written in place.
        const bool written = x->FLAC__metadata_chain_write_with_callbacks(chain.get(), true, original.handle(), kStdioCallbacks);
        return original.finish() && written;
    }
    // Grown past the padding: the whole file is written anew beside it and replaces it in one step,
    // once its audio frames are seen to be the original's.
    platform::FileReplacement replacement(path);
    if (!replacement.begin()) return false;
    replacement.file().close();
    OpenStream rewritten(replacement.temporaryPath(), "w+b");
    bool written = rewritten.get() && x->FLAC__metadata_chain_write_with_callbacks_and_tempfile(
                                          chain.get(), true, original.handle(), kStdioCallbacks, rewritten.handle(),
                                          kStdioCallbacks);
    written = rewritten.finish() && written;
    original.close();
    return written && sameAudioFrames(path, replacement.temporaryPath()) && replacement.commit();
}

bool CFlacFile::SaveComments(const std::string& path, tags::TagSet& tags) { return WriteMetadata(path, &tags, 0); }

bool ProbeFlac(platform::File& source)
{
    if (!source.isOpen()) return false;
    const platform::KeptPosition kept(source);
    // The marker first: other files are neither measured nor given to the library.
    const std::uint64_t blocks = blocksStart(source);
    if (blocks == 0) return false;
    const std::int64_t size = source.size();
    if (size <= 0 || framesStart(source, blocks, static_cast<std::uint64_t>(size)) == 0) return false;
    // Without the library the marker decides, and opening the file reports the missing module.
    if (!xiphLibrary()) return true;
    CFlacFile probe;
    const bool accepted = probe.Open(source.share(), false) == 0;
    probe.Close();
    return accepted;
}

}  // namespace orvi::formats
