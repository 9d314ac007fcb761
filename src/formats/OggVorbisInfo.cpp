/*
 * Describes an Ogg Vorbis file through the Vorbis file library and rewrites its comment header.
 * Open lets the library read through capped callbacks, copies what it reports into the fields and
 * builds the wave format last. A rewrite runs through OggCommentRewriter: OpenOggHeaders must
 * succeed first, then WriteOggStream emits new headers, repacks the audio packets into pages and
 * copies the remaining bytes. The rewriter's steps share one sync buffer and one input position,
 * so their order is fixed. WriteComments puts the result in a replacement file and commits it
 * after both files are closed.
 */
#include "formats/OggVorbisInfo.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>

#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"
#include "formats/XiphLibrary.h"
#include "platform/File.h"
#include "platform/FileReplacement.h"
#include "platform/StdioFile.h"

namespace orvi::formats {

namespace {

// Also the limit for the first page in a rewrite, because FirstPageOfFirstChunk reads one chunk
// and no more.
constexpr std::size_t kChunkBytes = 8500;
// Input read while looking for the three header packets, and bytes of one packet waiting in
// the stream state: room for a comment header with cover art, and memory stays bounded.
constexpr std::size_t kMaxHeaderInputBytes = 32u << 20;
constexpr long kMaxPendingPacketBytes = 32L << 20;
// Bytes the Vorbis file layer may read in one run without seeking (it reads headers that way).
constexpr std::size_t kMaxReadRunBytes = 32u << 20;

constexpr DWORD kExtensionWord1 = 0x20020201;
constexpr DWORD kExtensionWord2 = 0x20020717;
// Three 32-bit values follow the 18-byte wave header: the two words above and the channel mask, at
// offsets 18, 22 and 26.
constexpr WORD kExtensionBytes = 12;

// --- The Vorbis file layer reads through these, with a bound on each sequential run. ---

struct CappedInput {
    platform::File* file = nullptr;
    // Zeroed by each seek, so the limit applies to one sequential run and not to the library's
    // whole scan of the file.
    std::size_t readSinceSeek = 0;
};

// Whole items only, as fread gives them; errno tells a failed read from the end of the file.
size_t readCapped(void* buffer, size_t size, size_t count, void* source)
{
    auto* input = static_cast<CappedInput*>(source);
    errno = 0;
    // At the limit this returns 0 with errno still 0, which the library takes for the end of the
    // file and not for a read error.
    if (size == 0 || input->readSinceSeek >= kMaxReadRunBytes) return 0;
    const std::size_t allowed = (kMaxReadRunBytes - input->readSinceSeek) / size;
    // With 100 bytes of room and items of 1 byte, a request for 8500 is cut to 100. At least one
    // item is still read when the room is smaller than an item, so a run can pass the limit by
    // less than one item.
    const std::size_t items = std::min(count, std::max<std::size_t>(allowed, 1));
    const std::int64_t got = input->file->read(buffer, static_cast<std::int64_t>(items * size));
    if (got < 0) {
        errno = EIO;
        return 0;
    }
    const auto whole = static_cast<std::size_t>(got) / size;
    // Steps back over an incomplete item so that the position matches the count returned. With
    // 4-byte items and 10 bytes read, two items are reported and the file moves back 2 bytes.
    if (const auto partial = static_cast<std::int64_t>(got) % static_cast<std::int64_t>(size); partial > 0)
        input->file->seek(-partial, platform::Origin::Current);
    input->readSinceSeek += whole * size;
    return whole;
}

// Returns 0 or -1 as fseek would, which is what the library expects, rather than the new position.
int seekCapped(void* source, ogg_int64_t offset, int whence)
{
    auto* input = static_cast<CappedInput*>(source);
    input->readSinceSeek = 0;
    const platform::Origin origin = whence == SEEK_SET   ? platform::Origin::Begin
                                    : whence == SEEK_CUR ? platform::Origin::Current
                                                         : platform::Origin::End;
    return input->file->seek(offset, origin) < 0 ? -1 : 0;
}

long tellCapped(void* source) { return static_cast<long>(static_cast<CappedInput*>(source)->file->tell()); }

class StdioFile {
public:
    StdioFile(const std::string& path, const char* mode) : file_(platform::openStdio(path, mode)) {}
    ~StdioFile() { close(); }
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;
    std::FILE* get() const { return file_; }
    // Buffered data may reach the disk only in fclose, so a writer must check this result; the
    // destructor discards it. A second call does nothing and returns true.
    bool close()
    {
        if (!file_) return true;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return closed;
    }

private:
    std::FILE* file_;
};

void readCommentsInto(const vorbis_comment& comments, tags::TagSet& tags)
{
    tags::VorbisCommentReader reader(tags);
    for (int i = 0; i < comments.comments; ++i) {
        const char* text = comments.user_comments[i];
        const int length = comments.comment_lengths[i];
        // Comments carry their own length and need not end at a zero byte, so the length is used
        // and not strlen.
        if (text && length >= 0) reader.ApplyOgg(std::string_view(text, static_cast<std::size_t>(length)));
    }
}

// Tabulates the block size for each possible first byte of a packet, so that packets can later be
// measured without the library's decoder setup. One byte is enough: it holds the packet type bit
// and the mode number, which takes at most 6 bits.
OggVorbisPacking packingOf(OggVorbis_File& vorbisFile)
{
    OggVorbisPacking packing;
    vorbis_info* info = xiph().ov_info(&vorbisFile, 0);
    if (!info) return packing;
    // Link 0 is the first logical stream in the file.
    packing.Serial = static_cast<int>(xiph().ov_serialnumber(&vorbisFile, 0));
    for (int first = 0; first < 256; ++first) {
        unsigned char byte = static_cast<unsigned char>(first);
        ogg_packet packet{};
        packet.packet = &byte;
        packet.bytes = 1;
        const long size = xiph().vorbis_packet_blocksize(info, &packet);
        // First bytes that do not begin a valid audio packet, such as those with the type bit set,
        // give no positive size and keep the table's initial value.
        if (size > 0 && size <= 0xFFFF) packing.BlockSizes[first] = static_cast<WORD>(size);
    }
    return packing;
}

// --- The comment rewrite ---

class OggCommentRewriter {
public:
    // Borrows both files: neither is closed here, and reading starts at the input's current
    // position.
    OggCommentRewriter(std::FILE* in, std::FILE* out) : in_(in), out_(out)
    {
        xiph().ogg_sync_init(&sync_);
        xiph().vorbis_info_init(&info_);
        xiph().vorbis_comment_init(&comments_);
    }
    ~OggCommentRewriter()
    {
        // The stream states are initialised late, at different steps, so the flags tell which of
        // them may be cleared after an early failure.
        if (inStreamStarted_) xiph().ogg_stream_clear(&inStream_);
        if (outStreamStarted_) xiph().ogg_stream_clear(&outStream_);
        xiph().ogg_sync_clear(&sync_);
        xiph().vorbis_comment_clear(&comments_);
        xiph().vorbis_info_clear(&info_);
    }
    OggCommentRewriter(const OggCommentRewriter&) = delete;
    OggCommentRewriter& operator=(const OggCommentRewriter&) = delete;

    // Reads the identification, comment and setup headers; writes nothing.
    bool OpenOggHeaders();
    // The comments of the input's comment header, once read.
    std::vector<std::string_view> StoredComments() const;
    // The headers with a new comment packet, then the audio packets and whatever follows the
    // stream's last page. False on a write error or a stream that cannot be copied whole.
    bool WriteOggStream(const std::vector<std::string>& comments);

private:
    enum class PageResult { Page, End, Error };

    long ReadChunk();
    bool FirstPageOfFirstChunk(ogg_page& page);
    PageResult NextPage(ogg_page& page);
    bool SubmitInputPage(ogg_page& page);
    bool TakeHeaderPacket(ogg_packet& packet);
    int FetchNextPacket(ogg_packet& packet);
    long PacketSamples(ogg_packet& packet);
    bool BuildCommentPacket(const std::vector<std::string>& comments, std::vector<unsigned char>& bytes) const;
    bool WriteHeaderPackets(const std::vector<std::string>& comments);
    bool CopyAudioPackets();
    bool CopyRestOfInput();
    bool FlushPages();
    bool WritePage(const ogg_page& page);
    bool WriteBytes(const void* bytes, std::size_t count);

    std::FILE* in_;
    std::FILE* out_;
    ogg_sync_state sync_{};
    ogg_stream_state inStream_{};
    ogg_stream_state outStream_{};
    bool inStreamStarted_ = false;
    bool outStreamStarted_ = false;
    vorbis_info info_{};
    vorbis_comment comments_{};
    int serial_ = 0;
    // While set, NextPage enforces the input limit; audio may be of any length.
    bool readingHeaders_ = false;
    bool sawLastPage_ = false;
    std::size_t inputBytes_ = 0;
    // Both headers are copied because a packet's bytes belong to the input stream state and are
    // overwritten as more pages arrive.
    std::vector<unsigned char> identification_;
    std::vector<unsigned char> setup_;
    std::string vendor_;
    // Block size of the last audio packet, or 0 before the first one.
    long previousBlockSize_ = 0;
};

// Returns the bytes added to the sync buffer, 0 at the end of the input and -1 on failure. fread
// gives 0 in the last two cases, so ferror decides between them.
long OggCommentRewriter::ReadChunk()
{
    char* buffer = xiph().ogg_sync_buffer(&sync_, static_cast<long>(kChunkBytes));
    if (!buffer) return -1;
    const std::size_t got = std::fread(buffer, 1, kChunkBytes, in_);
    if (got == 0 && std::ferror(in_)) return -1;
    if (xiph().ogg_sync_wrote(&sync_, static_cast<long>(got)) != 0) return -1;
    inputBytes_ += got;
    return static_cast<long>(got);
}

// The page with the identification header is small, 27 + 1 + 30 = 58 bytes, so one chunk holds it
// for a Vorbis file. Negative results mean bytes were skipped before a page, and the loop tries
// again.
bool OggCommentRewriter::FirstPageOfFirstChunk(ogg_page& page)
{
    if (ReadChunk() <= 0) return false;
    for (;;) {
        const int result = xiph().ogg_sync_pageout(&sync_, &page);
        if (result == 1) return true;
        if (result == 0) return false;
    }
}

OggCommentRewriter::PageResult OggCommentRewriter::NextPage(ogg_page& page)
{
    for (;;) {
        const int result = xiph().ogg_sync_pageout(&sync_, &page);
        if (result == 1) return PageResult::Page;
        if (result < 0) continue;  // bytes skipped to the next capture pattern
        // Checked before reading more, so pages already buffered are still delivered once the
        // limit is reached.
        if (readingHeaders_ && inputBytes_ >= kMaxHeaderInputBytes) return PageResult::Error;
        const long got = ReadChunk();
        if (got < 0) return PageResult::Error;
        if (got == 0) return PageResult::End;
    }
}

// Only pages that continue the first logical stream are taken: another stream's page, a second
// beginning of stream or a page after the last one would otherwise be dropped from the copy.
bool OggCommentRewriter::SubmitInputPage(ogg_page& page)
{
    if (sawLastPage_ || xiph().ogg_page_serialno(&page) != serial_ || xiph().ogg_page_bos(&page)) return false;
    if (xiph().ogg_stream_pagein(&inStream_, &page) != 0) return false;
    if (inStream_.body_fill > kMaxPendingPacketBytes) return false;
    // Marks where the stream ends: FetchNextPacket then stops asking for pages, and
    // CopyRestOfInput takes over from the byte after this page.
    if (xiph().ogg_page_eos(&page)) sawLastPage_ = true;
    return true;
}

bool OggCommentRewriter::TakeHeaderPacket(ogg_packet& packet)
{
    for (;;) {
        const int result = xiph().ogg_stream_packetout(&inStream_, &packet);
        if (result == 1) return true;
        // A gap among the headers is fatal, whereas FetchNextPacket passes over one in the audio.
        if (result < 0) return false;
        ogg_page page;
        if (NextPage(page) != PageResult::Page || !SubmitInputPage(page)) return false;
    }
}

bool OggCommentRewriter::OpenOggHeaders()
{
    readingHeaders_ = true;
    ogg_page page;
    if (!FirstPageOfFirstChunk(page)) return false;
    serial_ = xiph().ogg_page_serialno(&page);
    if (xiph().ogg_stream_init(&inStream_, serial_) != 0) return false;
    inStreamStarted_ = true;
    if (xiph().ogg_stream_pagein(&inStream_, &page) != 0) return false;
    if (xiph().ogg_page_eos(&page)) sawLastPage_ = true;

    ogg_packet packet;
    // The identification header must be complete on the first page, so no second page is fetched
    // for it.
    if (xiph().ogg_stream_packetout(&inStream_, &packet) != 1) return false;
    if (xiph().vorbis_synthesis_headerin(&info_, &comments_, &packet) != 0) return false;
    identification_.assign(packet.packet, packet.packet + packet.bytes);

    // Comment header (type 3), then setup header (type 5).
    for (const unsigned char type : {3, 5}) {
        if (!TakeHeaderPacket(packet)) return false;
        if (packet.bytes < 1 || packet.packet[0] != type) return false;
        // Parsing does more than validate: PacketSamples needs the modes collected in info_, and
        // StoredComments reads comments_.
        if (xiph().vorbis_synthesis_headerin(&info_, &comments_, &packet) != 0) return false;
        if (type == 5) setup_.assign(packet.packet, packet.packet + packet.bytes);
    }
    // Kept so that the new comment packet names the same vendor as the input.
    vendor_ = comments_.vendor ? comments_.vendor : "";
    readingHeaders_ = false;
    return true;
}

// 1 with a packet, 0 after the stream's last packet or at the end of the input, -1 on a read
// error or a page that cannot be copied.
int OggCommentRewriter::FetchNextPacket(ogg_packet& packet)
{
    for (;;) {
        const int result = xiph().ogg_stream_packetout(&inStream_, &packet);
        if (result == 1) return 1;
        if (result < 0) continue;  // a gap in the input: the lost packet is gone there too
        // Tested after the packet call, so the packets still waiting from the last page are
        // delivered before the stream is reported as finished.
        if (sawLastPage_) return 0;
        ogg_page page;
        switch (NextPage(page)) {
        case PageResult::End: return 0;
        case PageResult::Error: return -1;
        case PageResult::Page: break;
        }
        if (!SubmitInputPage(page)) return -1;
    }
}

// Vorbis blocks overlap, so a packet completes a quarter of its own size plus a quarter of the
// previous one. Blocks of 256 and then 2048 give 2304 / 4 = 576 samples; the first packet gives
// none. A packet without a valid block size adds 0 and leaves the previous size in place.
long OggCommentRewriter::PacketSamples(ogg_packet& packet)
{
    const long blockSize = xiph().vorbis_packet_blocksize(&info_, &packet);
    if (blockSize <= 0) return 0;
    const long samples = previousBlockSize_ ? (previousBlockSize_ + blockSize) / 4 : 0;
    previousBlockSize_ = blockSize;
    return samples;
}

bool OggCommentRewriter::BuildCommentPacket(const std::vector<std::string>& comments,
                                            std::vector<unsigned char>& bytes) const
{
    // Lengths and the comment count are stored in 32 bits, so larger values cannot be written.
    constexpr std::size_t kMaxField = std::numeric_limits<std::uint32_t>::max();
    if (vendor_.size() > kMaxField || comments.size() > kMaxField) return false;
    oggpack_buffer pack;
    xiph().oggpack_writeinit(&pack);
    const auto writeBytes = [&pack](std::string_view text) {
        for (const char c : text) xiph().oggpack_write(&pack, static_cast<unsigned char>(c), 8);
    };
    const auto writeField = [&](std::string_view text) {
        xiph().oggpack_write(&pack, static_cast<unsigned long>(text.size()), 32);
        writeBytes(text);
    };
    // Type byte and magic, then the vendor, the comment count and each comment with its length in
    // front. Vendor "abc" and the single comment "A=b" take 7 + 7 + 4 + 7 + 1 = 26 bytes.
    xiph().oggpack_write(&pack, 3, 8);
    writeBytes("vorbis");
    writeField(vendor_);
    xiph().oggpack_write(&pack, static_cast<unsigned long>(comments.size()), 32);
    bool fits = true;
    for (const std::string& comment : comments) {
        // Notes the failure and goes on instead of returning, so that the pack buffer is released
        // below.
        if (comment.size() > kMaxField) fits = false;
        else writeField(comment);
    }
    // The framing bit that must end a Vorbis comment header; it fills a last byte of its own.
    xiph().oggpack_write(&pack, 1, 1);
    const unsigned char* packed = xiph().oggpack_get_buffer(&pack);
    const long packedBytes = xiph().oggpack_bytes(&pack);
    // The bytes are copied out before the pack buffer that holds them is cleared.
    if (packed && packedBytes > 0) bytes.assign(packed, packed + packedBytes);
    else fits = false;
    xiph().oggpack_writeclear(&pack);
    return fits;
}

bool OggCommentRewriter::WriteHeaderPackets(const std::vector<std::string>& comments)
{
    std::vector<unsigned char> commentPacket;
    if (!BuildCommentPacket(comments, commentPacket)) return false;
    // Reuses the input's serial number, so the copy remains the same logical stream.
    if (xiph().ogg_stream_init(&outStream_, serial_) != 0) return false;
    outStreamStarted_ = true;

    const auto submit = [this](std::vector<unsigned char>& bytes, long beginOfStream, ogg_int64_t number) {
        ogg_packet packet{};
        packet.packet = bytes.data();
        packet.bytes = static_cast<long>(bytes.size());
        packet.b_o_s = beginOfStream;
        packet.granulepos = 0;
        packet.packetno = number;
        return xiph().ogg_stream_packetin(&outStream_, &packet) == 0;
    };
    // The library puts the identification packet on a page of its own. The final flush closes the
    // header pages, so that audio begins on a fresh page, as Vorbis requires.
    return submit(identification_, 1, 0) && submit(commentPacket, 0, 0) && submit(setup_, 0, 2) &&
           FlushPages();
}

// Packets without a granule position get the counted one; a packet that carries one keeps it,
// and the count drops back to it when it had run ahead.
bool OggCommentRewriter::CopyAudioPackets()
{
    // Input packets carry a granule position where they are the last one completed on their page,
    // and -1 otherwise. This makes a stored position a sign that an input page ended, which guides
    // where output pages end.
    ogg_int64_t granule = 0;
    bool flushNext = false;
    bool outNext = false;
    ogg_packet packet;
    ogg_page page;
    for (;;) {
        const int fetched = FetchNextPacket(packet);
        if (fetched < 0) return false;
        if (fetched == 0) return true;
        granule += PacketSamples(packet);
        // The page is closed before the next packet goes in, so that the packet with the lowered
        // position is the last one completed on it and its position is the one the page shows.
        if (flushNext) {
            if (xiph().ogg_stream_flush(&outStream_, &page) && !WritePage(page)) return false;
        } else if (outNext) {
            // Unlike a flush, this writes a page only if enough data has gathered, so small input
            // pages may be merged.
            if (xiph().ogg_stream_pageout(&outStream_, &page) && !WritePage(page)) return false;
        }
        flushNext = outNext = false;
        if (packet.granulepos == -1) {
            packet.granulepos = granule;
        } else if (granule > packet.granulepos) {
            // With a count of 5000 and a stored position of 4800, counting resumes at 4800. A
            // stored position ahead of the count leaves the count unchanged.
            granule = packet.granulepos;
            flushNext = true;
        } else {
            outNext = true;
        }
        if (xiph().ogg_stream_packetin(&outStream_, &packet) != 0) return false;
    }
}

// What follows the stream's last page (further chained streams, trailing bytes) is copied as
// it is. A stream without a last page ends with the input; nothing of it is left.
bool OggCommentRewriter::CopyRestOfInput()
{
    if (!sawLastPage_) return true;
    // Bytes already read from the file but not yet taken as pages come first. With fill 8500 and
    // returned 6000, these are the last 2500 bytes of the buffer; reading on from the file alone
    // would lose them.
    if (sync_.fill > sync_.returned &&
        !WriteBytes(sync_.data + sync_.returned, static_cast<std::size_t>(sync_.fill - sync_.returned)))
        return false;
    std::vector<unsigned char> chunk(kChunkBytes);
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in_);
        // A zero read is success at the end of the file and failure after a read error.
        if (got == 0) return !std::ferror(in_);
        if (!WriteBytes(chunk.data(), got)) return false;
    }
}

bool OggCommentRewriter::WriteOggStream(const std::vector<std::string>& comments)
{
    if (!WriteHeaderPackets(comments) || !CopyAudioPackets()) return false;
    // Must be set before the flush, which puts the last-page mark on the final page. The last
    // packet is still waiting at this point because CopyAudioPackets writes pages before adding a
    // packet.
    outStream_.e_o_s = 1;
    // Flushing stdio here brings a delayed write error to light before success is reported.
    return FlushPages() && CopyRestOfInput() && std::fflush(out_) == 0 && !std::ferror(out_);
}

bool OggCommentRewriter::FlushPages()
{
    ogg_page page;
    // Each call yields one page whose bytes live in the output stream state, so it is written
    // before the next call.
    while (xiph().ogg_stream_flush(&outStream_, &page) != 0)
        if (!WritePage(page)) return false;
    return true;
}

bool OggCommentRewriter::WritePage(const ogg_page& page)
{
    return WriteBytes(page.header, static_cast<std::size_t>(page.header_len)) &&
           WriteBytes(page.body, static_cast<std::size_t>(page.body_len));
}

bool OggCommentRewriter::WriteBytes(const void* bytes, std::size_t count)
{
    return count == 0 || std::fwrite(bytes, 1, count, out_) == count;
}

}  // namespace

DWORD OggVorbisChannelMask(DWORD channels)
{
    // Indexed by channel count: 6 channels give 0x3F, while 0 and anything above 8 give 0.
    static constexpr DWORD kMasks[] = {0x0, 0x3, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels < std::size(kMasks) ? kMasks[channels] : 0;
}

namespace {

// Chained streams are decoded in the first stream's layout, a later stream of another rate
// resampled to it: each counts at the first rate.
ULONGLONG chainedSamplesAtFirstRate(OggVorbis_File& vorbisFile)
{
    const vorbis_info* first = xiph().ov_info(&vorbisFile, 0);
    if (!first || first->rate <= 0) return 0;
    double total = 0;
    for (int link = 0; link < xiph().ov_streams(&vorbisFile); ++link) {
        const vorbis_info* info = xiph().ov_info(&vorbisFile, link);
        const ogg_int64_t samples = xiph().ov_pcm_total(&vorbisFile, link);
        // A link that reports an error instead of a length is left out, and the others still
        // count.
        if (!info || info->rate <= 0 || samples <= 0) continue;
        // In a file that starts at 44100 Hz, a later link with 48000 samples at 48000 Hz counts as
        // 44100.
        total += static_cast<double>(samples) * static_cast<double>(first->rate) / static_cast<double>(info->rate);
    }
    return total > 0 && total < 1.8e19 ? static_cast<ULONGLONG>(std::llround(total)) : 0;
}

}  // namespace

COggVorbisInfo::~COggVorbisInfo() = default;

int COggVorbisInfo::Open(const std::string& path, tags::TagSet* tags)
{
    platform::File file;
    file.open(path, platform::OpenMode::Read, platform::ShareRead);
    return Open(file, tags);
}

int COggVorbisInfo::Open(platform::File& file, tags::TagSet* tags)
{
    // The library takes the current position as the start of the file, so a source that was
    // already read must be rewound first.
    if (!file.isOpen() || file.seek(0) != 0) return kFileAccessError;
    if (!xiphLibrary()) return kNotInstalledError;
    // The library keeps a pointer to this local through the callbacks, so vorbisFile must be
    // cleared before the function returns.
    CappedInput input{&file, 0};
    // No close function: the source stays the caller's.
    const ov_callbacks callbacks{readCapped, seekCapped, nullptr, tellCapped};
    OggVorbis_File vorbisFile;
    const int opened = xiph().ov_open_callbacks(&input, &vorbisFile, nullptr, 0, callbacks);
    if (opened != 0) {
        xiph().ov_clear(&vorbisFile);
        // OV_EREAD results from the errno that readCapped sets on a failed read; other failures
        // count as a format error.
        return opened == OV_EREAD ? 3 : 4;
    }

    // Here -1 selects the current logical stream, which right after opening is the first one.
    const vorbis_info* info = xiph().ov_info(&vorbisFile, -1);
    if (!info) {
        xiph().ov_clear(&vorbisFile);
        return kFileFormatError;
    }
    SampleRate = static_cast<DWORD>(info->rate);
    Channels = static_cast<DWORD>(info->channels);
    NominalBitrate = info->bitrate_nominal / 1000.0;
    ChannelMask = OggVorbisChannelMask(Channels);
    TotalSamples = chainedSamplesAtFirstRate(vorbisFile);
    // The library has these offsets once it has scanned the links; otherwise HeaderBytes keeps its
    // earlier value.
    if (vorbisFile.dataoffsets && vorbisFile.links > 0 && vorbisFile.dataoffsets[0] > 0)
        HeaderBytes = static_cast<ULONGLONG>(vorbisFile.dataoffsets[0]);
    // Has to run before ov_clear, since the library's tables and the comments read below are freed
    // with vorbisFile.
    Packing = packingOf(vorbisFile);

    const vorbis_comment* comments = xiph().ov_comment(&vorbisFile, -1);
    if (tags && comments && comments->comments > 0) readCommentsInto(*comments, *tags);

    // Uses the rate, channels, bitrate and mask set above, so it comes after them.
    BuildWaveFormat();
    xiph().ov_clear(&vorbisFile);
    return 0;
}

void COggVorbisInfo::BuildWaveFormat()
{
    Format.fill(0);
    // NominalBitrate is in thousands of bits per second, and 1000 / 8 = 125 bytes: a rate of 128
    // gives 16000 bytes per second.
    BYTE* p = Format.data();
    // A nominal bitrate of 0 or below means "not set" in a Vorbis identification header.
    const double bytesPerSecond = NominalBitrate > 0 ? NominalBitrate * 125 : 0;
    PutWaveHeader(p, {WAVE_FORMAT_OGG_VORBIS, static_cast<WORD>(Channels), SampleRate, static_cast<DWORD>(bytesPerSecond),
                      1, 16, kExtensionBytes});
    PutLe32(p + 18, kExtensionWord1);
    PutLe32(p + 22, kExtensionWord2);
    PutLe32(p + 26, ChannelMask);
}

std::vector<std::string_view> OggCommentRewriter::StoredComments() const
{
    // The views point into comments_, so they are valid as long as the rewriter exists.
    std::vector<std::string_view> stored;
    for (int i = 0; i < comments_.comments; ++i)
        if (comments_.user_comments[i] && comments_.comment_lengths[i] >= 0)
            stored.emplace_back(comments_.user_comments[i], static_cast<std::size_t>(comments_.comment_lengths[i]));
    return stored;
}

namespace {

int rewriteWithComments(OggCommentRewriter& rewriter, const std::vector<tags::VorbisComment>& comments)
{
    std::vector<std::string> texts;
    texts.reserve(comments.size());
    for (const auto& [name, value] : comments) texts.push_back(name + "=" + value);
    return rewriter.WriteOggStream(texts) ? 1 : -1;
}

// The TagSet's comments; a cover the input holds and the picture still shows is kept as stored.
int rewriteWithTags(std::FILE* in, std::FILE* out, const tags::TagSet& tags)
{
    OggCommentRewriter rewriter(in, out);
    if (!rewriter.OpenOggHeaders()) return -1;
    // OpenOggHeaders has to come first, because the stored comments are empty until the header is
    // parsed.
    return rewriteWithComments(rewriter, tags::OggCommentsFrom(tags, rewriter.StoredComments()));
}

}  // namespace

bool COggVorbisInfo::WriteComments(const std::string& path, tags::TagSet* tags)
{
    if (!tags || !xiphLibrary()) return false;
    StdioFile in(path, "rb");
    if (!in.get()) return false;
    // Written anew beside the original and renamed over it in one step: there is always one
    // whole file.
    platform::FileReplacement replacement(path);
    if (!replacement.begin()) return false;
    // The temporary file is opened again by path just below, so this handle is released first.
    replacement.file().close();  // written through stdio
    StdioFile out(replacement.temporaryPath(), "wb");
    if (!out.get()) return false;
    bool written = rewriteWithTags(in.get(), out.get(), *tags) == 1;
    // close comes first in the condition so that it runs even after a failed rewrite, and a
    // failure to write out the buffer counts as failure.
    written = out.close() && written;
    // The input is the very file that commit replaces, so it is closed beforehand. If anything
    // failed, commit is not called and the original stays in place.
    in.close();
    return written && replacement.commit();
}

// Returns 1 on success and -1 on failure, when the output may already hold part of the stream.
// Both files stay open and remain the caller's.
int RewriteOggComments(std::FILE* in, std::FILE* out, const std::vector<tags::VorbisComment>& comments)
{
    if (!in || !out || !xiphLibrary()) return -1;
    OggCommentRewriter rewriter(in, out);
    if (!rewriter.OpenOggHeaders()) return -1;
    return rewriteWithComments(rewriter, comments);
}

}  // namespace orvi::formats
