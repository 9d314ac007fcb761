// COggVorbisInfo and RewriteOggComments on streams encoded here with libvorbisenc: the wave
// format block, lengths, comments read, the rewrite's copy of headers and audio, the streams it
// refuses, and malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <sys/stat.h>

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include "formats/OggVorbisInfo.h"
#include "platform/File.h"
#include "formats/FormatsTesting.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

using orvi::formats::COggVorbisInfo;
using orvi::formats::RewriteOggComments;
using orvi::tags::TagSet;
using orvi::test::readFile;
using orvi::test::TempDir;
using orvi::test::writeFile;
using orvi::test::le16;
using orvi::test::le32;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Describes one stream for encodePages; the defaults give one second of stereo. Each setter
// returns the object itself, so a test can chain calls on a temporary, which lives until the full
// expression ends. Don't keep the returned reference beyond that.
struct StreamSpec {
    int channels = 2;
    long rate = 44100;
    long frames = 44100;
    int serial = 7;
    // Left empty, the header keeps the encoder's figure. 0 and -1 are values a test really writes,
    // so neither could stand for "not set".
    std::optional<std::int32_t> nominalBitrate;  // written over the encoder's value
    std::vector<std::string> comments;
    float quality = 0.1f;

    StreamSpec& Channels(int v) { channels = v; return *this; }
    StreamSpec& Rate(long v) { rate = v; return *this; }
    StreamSpec& Frames(long v) { frames = v; return *this; }
    StreamSpec& Serial(int v) { serial = v; return *this; }
    StreamSpec& Nominal(std::int32_t v) { nominalBitrate = v; return *this; }
    StreamSpec& Comments(std::vector<std::string> v) { comments = std::move(v); return *this; }
};

// Copies the header and body out because an ogg_page only points into libogg's buffers, which
// later calls on the stream reuse.
void appendPage(std::vector<Bytes>& pages, const ogg_page& page)
{
    Bytes bytes(page.header, page.header + page.header_len);
    bytes.insert(bytes.end(), page.body, page.body + page.body_len);
    pages.push_back(std::move(bytes));
}

// One logical stream, page by page, of a tone in every channel.
std::vector<Bytes> encodePages(const StreamSpec& wanted)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_EQ(vorbis_encode_init_vbr(&vi, wanted.channels, wanted.rate, wanted.quality), 0);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    for (const std::string& c : wanted.comments) vorbis_comment_add(&vc, c.c_str());
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, wanted.serial);

    std::vector<Bytes> pages;
    ogg_packet id, comment, setup;
    vorbis_analysis_headerout(&vd, &vc, &id, &comment, &setup);
    Bytes idBytes(id.packet, id.packet + id.bytes);
    // The nominal bitrate starts at byte 20: 7 bytes of type and "vorbis", 4 of version, 1 of
    // channels, 4 of rate and 4 of maximum bitrate. The change has to come before the packet
    // enters the stream, so that the page checksum covers it.
    if (wanted.nominalBitrate) std::memcpy(&idBytes[20], &*wanted.nominalBitrate, 4);  // little-endian host
    id.packet = idBytes.data();
    ogg_stream_packetin(&os, &id);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &setup);
    // Flushing puts out even part-filled pages, so the first audio packet starts on a new page.
    // The headerEnd that parse finds depends on this split between headers and audio.
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) appendPage(pages, page);

    // Moves every block the encoder has ready through analysis and bitrate management into the Ogg
    // stream. Pageout gives up a page only once enough data has gathered, so packets may stay
    // behind until a later call or the last flush.
    const auto drain = [&] {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) appendPage(pages, page);
            }
        }
    };
    // Feeds at most 1024 frames a turn: 44100 frames make 43 full turns (44032 frames) and one of
    // 68. The sine takes done + i, so the tone runs on across turns without a jump.
    for (long done = 0; done < wanted.frames;) {
        const long n = std::min(1024L, wanted.frames - done);
        float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
        for (int c = 0; c < wanted.channels; ++c)
            for (long i = 0; i < n; ++i)
                buffer[c][i] = 0.3f * static_cast<float>(std::sin((done + i) * 0.02 * (c + 1)));
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        done += n;
        drain();
    }
    // Writing zero frames tells the encoder that the input is over. The drain after it collects
    // the last packets, whose end granule gives the true frame count; without it the tail would be
    // lost.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &page)) appendPage(pages, page);

    // Taken down in reverse order of set-up: the block refers to the DSP state, and the DSP state
    // refers to vi, so vi is cleared last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return pages;
}

Bytes join(const std::vector<Bytes>& pages)
{
    Bytes out;
    for (const Bytes& p : pages) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes encode(const StreamSpec& wanted) { return join(encodePages(wanted)); }

// The granule is as libogg reports it: -1 for a packet that isn't the last one completed on its
// page. That is why the tests look at the granule of the final packet.
struct Packet {
    Bytes bytes;
    ogg_int64_t granule;
};

struct Stream {
    std::vector<Packet> packets;  // of the first logical stream
    std::string vendor;
    std::vector<std::string> comments;
    std::size_t headerEnd = 0;    // bytes of the pages that carry the three headers
};

// Reads the whole file through one sync buffer, collects the packets, then takes the comment
// packet apart. It stops at the first bytes that don't form a page, so junk in front yields no
// packets. The lengths in the comment packet are used as read, so it must be well formed.
Stream parse(const Bytes& file)
{
    Stream s;
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    char* buffer = ogg_sync_buffer(&oy, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&oy, static_cast<long>(file.size()));
    ogg_stream_state os;
    bool started = false;
    ogg_page page;
    std::size_t offset = 0;
    while (ogg_sync_pageout(&oy, &page) == 1) {
        // Counts the pages of every stream, so offset remains a position in the file even when
        // pages are skipped below.
        offset += static_cast<std::size_t>(page.header_len + page.body_len);
        if (!started) ogg_stream_init(&os, ogg_page_serialno(&page));
        started = true;
        // The stream state took its serial number from the first page; a page with another serial
        // is refused here and passed over.
        if (ogg_stream_pagein(&os, &page) != 0) continue;
        ogg_packet p;
        while (ogg_stream_packetout(&os, &p) == 1) {
            s.packets.push_back({Bytes(p.packet, p.packet + p.bytes), p.granulepos});
            // The third packet is the setup header. At this point offset already includes the
            // whole page that completes it, so headerEnd falls on a page boundary.
            if (s.packets.size() == 3) s.headerEnd = offset;
        }
    }
    if (started) ogg_stream_clear(&os);
    ogg_sync_clear(&oy);
    if (s.packets.size() >= 2) {
        const Bytes& c = s.packets[1].bytes;
        // Skips the packet type byte and the six letters "vorbis". What follows is a run of 32-bit
        // little-endian lengths, each with its text, and a count between the vendor and the
        // comments.
        std::size_t at = 7;
        const auto take32 = [&] {
            std::uint32_t v = 0;
            std::memcpy(&v, &c[at], 4);
            at += 4;
            return v;
        };
        const std::uint32_t vendorLength = take32();
        s.vendor.assign(c.begin() + at, c.begin() + at + vendorLength);
        at += vendorLength;
        // The loop's initializer reads the comment count once; each later take32 reads the length
        // of one comment.
        for (std::uint32_t n = take32(); n > 0; --n) {
            const std::uint32_t length = take32();
            s.comments.emplace_back(c.begin() + at, c.begin() + at + length);
            at += length;
        }
    }
    return s;
}

// Every sample as the Vorbis file layer decodes it.
std::vector<float> decode(const std::string& path)
{
    OggVorbis_File vf;
    std::vector<float> out;
    // A file that can't be opened gives an empty vector.
    if (ov_fopen(path.c_str(), &vf) != 0) return out;
    float** pcm;
    int section;
    long n;
    // The call returns frames per channel, 0 at the end and a negative number on an error; the
    // last two both end the loop. The samples come as pcm[channel][frame] and are stored
    // interleaved.
    while ((n = ov_read_float(&vf, &pcm, 4096, &section)) > 0)
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < ov_info(&vf, -1)->channels; ++c) out.push_back(pcm[c][i]);
    ov_clear(&vf);
    return out;
}

// RewriteOggComments from one file into another; the result and the bytes written.
struct Rewrite {
    // 1 when the output was written, -1 when the input was refused or a write failed.
    int result;
    Bytes out;
};

// Leaves in.ogg and out.ogg in dir, where some tests open them again. A second call with the same
// dir overwrites both.
Rewrite rewrite(const TempDir& dir, const Bytes& input, const std::vector<orvi::tags::VorbisComment>& comments)
{
    const std::string in = dir.file("in.ogg"), out = dir.file("out.ogg");
    writeFile(in, input);
    std::FILE* fin = std::fopen(in.c_str(), "rb");
    std::FILE* fout = std::fopen(out.c_str(), "wb");
    const int result = RewriteOggComments(fin, fout, comments);
    // Both files are closed before the output is read back, since bytes still in the stdio buffer
    // would be absent from it.
    std::fclose(fin);
    std::fclose(fout);
    return {result, readFile(out)};
}

std::u16string text(BSTR field) { return std::u16string(TagSet::text(field)); }

}  // namespace

TEST(OggVorbisInfo, StereoBlockIsTheThirtyBytesTheFileObjectCopies)
{
    COggVorbisInfo info;
    ASSERT_EQ(orvi::test::openInMemory(info, encode(StreamSpec().Nominal(128000)), nullptr), 0);
    // Numbers are little-endian: 0x44 0xAC is 0xAC44, or 44100, and 0x80 0x3E is 0x3E80, or 16000,
    // which is 128000 / 8. The 12 counts the bytes after the 18-byte WAVEFORMATEX, which makes 30
    // in all.
    const std::array<BYTE, 30> expected = {0x4F, 0x67, 2, 0, 0x44, 0xAC, 0, 0, 0x80, 0x3E, 0, 0, 1, 0, 16, 0,
                                           12, 0, 0x01, 0x02, 0x02, 0x20, 0x17, 0x07, 0x02, 0x20, 3, 0, 0, 0};
    EXPECT_EQ(info.Format, expected);
    EXPECT_EQ(info.TotalSamples, 44100u);
}

TEST(OggVorbisInfo, FormatFieldsFollowTheStream)
{
    // avgBytes is the nominal bitrate over 8, rounded down: 112500 gives 14062 and 1999 gives 249.
    // A nominal value of 0 or -1 gives 0. The mask has one bit for each channel, except that mono
    // expects the same 0x3 as stereo.
    struct Case {
        int channels;
        long rate;
        std::int32_t nominal;
        DWORD avgBytes;
        DWORD mask;
    };
    // No 6-channel case: libvorbisenc leaks its 5.1 setup. The tools' tests cover 5.1.
    const Case cases[] = {
        {1, 22050, 64000, 8000, 0x3},    {2, 48000, 0, 0, 0x3},       {2, 44100, -1, 0, 0x3},
        {3, 44100, 112500, 14062, 0x7},  {4, 32000, 1999, 249, 0x33}, {5, 44100, 320000, 40000, 0x37},
        {7, 44100, 500000, 62500, 0x13F}, {8, 48000, 640000, 80000, 0x63F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const Bytes file = encode(StreamSpec().Channels(c.channels).Rate(c.rate).Frames(5000).Nominal(c.nominal));
        COggVorbisInfo info;
        ASSERT_EQ(orvi::test::openInMemory(info, file, nullptr), 0);
        EXPECT_EQ(le16(info.Format, 0), 0x674F);
        EXPECT_EQ(le16(info.Format, 2), c.channels);
        EXPECT_EQ(le32(info.Format, 4), static_cast<DWORD>(c.rate));
        EXPECT_EQ(le32(info.Format, 8), c.avgBytes);
        EXPECT_EQ(le32(info.Format, 26), c.mask);
        EXPECT_EQ(info.ChannelMask, c.mask);
        EXPECT_EQ(info.TotalSamples, 5000u);
    }
}

TEST(OggVorbisInfo, LengthCountsEveryChainedStream)
{
    // Two complete streams end to end, with different serials. The length has to be the sum, 30000
    // + 12345 = 42345, and not just the last granule of the file.
    Bytes file = encode(StreamSpec().Frames(30000).Serial(1));
    const Bytes second = encode(StreamSpec().Frames(12345).Serial(2));
    file.insert(file.end(), second.begin(), second.end());
    COggVorbisInfo info;
    ASSERT_EQ(orvi::test::openInMemory(info, file, nullptr), 0);
    EXPECT_EQ(info.TotalSamples, 42345u);
}

TEST(OggVorbisInfo, CommentsAreMappedIntoTheTagSet)
{
    const Bytes file =
        encode(StreamSpec().Comments({"TRACKNUMBER=3/12", "LYRICIST=Z", "date=1999", "ARTIST=Ärtist", "title=T"}));
    TagSet tags;
    COggVorbisInfo info;
    ASSERT_EQ(orvi::test::openInMemory(info, file, &tags), 0);
    // Of "3/12" only the part before the slash is kept. "date" and "title" are matched although
    // they are in lower case, and LYRICIST, which has no field of its own here, becomes a named
    // tag.
    EXPECT_EQ(tags.TrackNumber, 3);
    EXPECT_EQ(tags.Year, 1999);
    EXPECT_EQ(text(tags.Artist), u"Ärtist");
    EXPECT_EQ(text(tags.Title), u"T");
    ASSERT_EQ(tags.NamedTags.size(), 1u);
    EXPECT_EQ(text(tags.NamedTags[0].Name), u"LYRICIST");
    EXPECT_EQ(text(tags.NamedTags[0].Value), u"Z");
}

TEST(OggVorbisInfo, RefusesFilesThatAreNotOggVorbis)
{
    TempDir dir;
    // 3 means that the file couldn't be opened; the inputs below can be opened but not used, which
    // gives 4.
    EXPECT_EQ(COggVorbisInfo().Open(dir.file("missing.ogg"), nullptr), 3);

    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(5);
    Bytes noise(70000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    Bytes pcmInOgg = noise;  // an Ogg page that does not carry Vorbis
    {
        ogg_stream_state os;
        ogg_stream_init(&os, 3);
        ogg_packet p{};
        // The packet is 200 bytes of noise inside a well-formed page, so the page layer accepts it
        // and only the packet's content shows that it isn't Vorbis.
        p.packet = noise.data();
        p.bytes = 200;
        p.b_o_s = 1;
        ogg_stream_packetin(&os, &p);
        std::vector<Bytes> pages;
        ogg_page page;
        while (ogg_stream_flush(&os, &page)) appendPage(pages, page);
        pcmInOgg = join(pages);
        ogg_stream_clear(&os);
    }
    const std::vector<Bytes> inputs = {{}, Bytes(1, 'O'), Bytes{'O', 'g', 'g', 'S'}, noise, pcmInOgg};
    for (const Bytes& input : inputs) {
        SCOPED_TRACE(input.size());
        COggVorbisInfo info;
        EXPECT_EQ(orvi::test::openInMemory(info, input, nullptr), 4);
        const Rewrite r = rewrite(dir, input, {});
        EXPECT_EQ(r.result, -1);
        // A refused input leaves the output empty, not with a partial header.
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(OggVorbisInfo, TruncatedCopiesAreRefusedOrReadWithoutFault)
{
    TempDir dir;
    const Bytes file = encode(StreamSpec().Frames(20000).Comments({"ARTIST=A"}));
    const std::size_t headerEnd = parse(file).headerEnd;
    // Makes sure that all of the one-byte-apart cuts below 400 fall inside the headers.
    ASSERT_GT(headerEnd, 400u);
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n < 400; ++n) cuts.push_back(n);
    for (std::size_t n = 400; n < file.size(); n += 613) cuts.push_back(n);
    // The closest refused cut: one byte short of the last header page, which then can't be
    // completed.
    cuts.push_back(headerEnd - 1);
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        TagSet tags;
        COggVorbisInfo info;
        const int opened = orvi::test::openInMemory(info, part, &tags);
        const Rewrite r = rewrite(dir, part, {{"TITLE", "x"}});
        // Below headerEnd a header is incomplete, so both calls refuse. From there on the rewrite
        // has all it needs and succeeds even if the last audio page is cut, while Open may accept
        // or refuse the file.
        if (cut < headerEnd) {
            EXPECT_EQ(opened, 4);
            EXPECT_EQ(r.result, -1);
            EXPECT_TRUE(r.out.empty());
        } else {
            EXPECT_TRUE(opened == 0 || opened == 4) << opened;
            EXPECT_EQ(r.result, 1);
        }
    }
}

TEST(OggVorbisInfo, DamagedBytesNeverFault)
{
    TempDir dir;
    const Bytes file = encode(StreamSpec().Frames(8000).Comments({"ARTIST=A", "X=Y"}));
    std::mt19937 random(11);
    // Each round overwrites one to eight bytes of a fresh copy. A random byte may equal the old
    // one, so an unharmed file is possible and success has to be allowed. What counts is that each
    // call returns one of its known results.
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = file;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            // Most damage lands in the headers, where the length fields are.
            const std::size_t limit =
                (random() % 4 == 0) ? damaged.size() : std::min<std::size_t>(damaged.size(), 4200);
            damaged[random() % limit] = static_cast<std::uint8_t>(random());
        }
        TagSet tags;
        COggVorbisInfo info;
        const int opened = orvi::test::openInMemory(info, damaged, &tags);
        EXPECT_TRUE(opened == 0 || opened == 4) << opened;
        const int rewritten = rewrite(dir, damaged, {{"TITLE", "x"}}).result;
        EXPECT_TRUE(rewritten == 1 || rewritten == -1);
    }
}

TEST(OggVorbisRewrite, KeepsHeadersVendorAndAudio)
{
    TempDir dir;
    // 44101 frames: the last page's granule trims the final block, and must stay so.
    const Bytes input = encode(StreamSpec().Frames(44101).Comments({"ARTIST=old", "OTHER=x"}));
    const Rewrite r = rewrite(dir, input, {{"Title", "New"}, {"Date", "2001"}, {"LYRICIST", "Z=z"}});
    ASSERT_EQ(r.result, 1);

    // Packet 0 is the identification header, 1 the comments and 2 the setup; audio starts at 3.
    // Only packet 1 may differ between the two files.
    const Stream before = parse(input), after = parse(r.out);
    ASSERT_EQ(after.packets.size(), before.packets.size());
    EXPECT_EQ(after.packets[0].bytes, before.packets[0].bytes);
    EXPECT_EQ(after.packets[2].bytes, before.packets[2].bytes);
    for (std::size_t i = 3; i < before.packets.size(); ++i)
        ASSERT_EQ(after.packets[i].bytes, before.packets[i].bytes) << i;
    // The final granule is lower than the sum of the decoded blocks whenever the last block is
    // trimmed. A rewrite that recomputed it would change the length.
    EXPECT_EQ(after.packets.back().granule, 44101);
    EXPECT_EQ(after.vendor, before.vendor);
    // Names keep the case they were given, and "Z=z" shows that a value may itself contain an
    // equals sign.
    EXPECT_EQ(after.comments, (std::vector<std::string>{"Title=New", "Date=2001", "LYRICIST=Z=z"}));

    const std::string in = dir.file("in.ogg"), out = dir.file("out.ogg");
    // The packets were compared above, but not how the granules trim them; comparing the decoded
    // samples covers that too.
    EXPECT_EQ(decode(out), decode(in));
    COggVorbisInfo info;
    ASSERT_EQ(info.Open(out, nullptr), 0);
    EXPECT_EQ(info.TotalSamples, 44101u);
}

TEST(OggVorbisRewrite, EmptyListGivesCountZeroWithTheInputVendor)
{
    TempDir dir;
    const Bytes input = encode(StreamSpec().Comments({"ARTIST=old"}));
    const Rewrite r = rewrite(dir, input, {});
    ASSERT_EQ(r.result, 1);
    const Bytes comment = parse(r.out).packets[1].bytes;
    const std::string vendor = parse(input).vendor;
    // 7 bytes of type and "vorbis", the vendor's 4-byte length and its text, a 4-byte count and
    // the framing byte. With no comments, nothing stands between the count and the framing byte.
    ASSERT_EQ(comment.size(), 7 + 4 + vendor.size() + 4 + 1);
    // 7 + 4: the vendor text starts right after its length field.
    const auto vendorStart = comment.begin() + 11;
    EXPECT_EQ(std::string(vendorStart, vendorStart + static_cast<std::ptrdiff_t>(vendor.size())), vendor);
    EXPECT_EQ(std::vector<std::uint8_t>(comment.end() - 5, comment.end()), (Bytes{0, 0, 0, 0, 1}));
}

TEST(OggVorbisRewrite, BytesBeforeTheFirstPage)
{
    TempDir dir;
    const Bytes stream = encode(StreamSpec().Frames(4000));
    struct Case {
        std::size_t junk;
        int result;
    };
    // 100 bytes of junk are skipped, while 8500 are too many and the file is refused before
    // anything is written. The limit lies somewhere between the two.
    for (const Case c : {Case{100, 1}, Case{8500, -1}}) {
        SCOPED_TRACE(c.junk);
        Bytes input(c.junk, 0);
        input.insert(input.end(), stream.begin(), stream.end());
        const Rewrite r = rewrite(dir, input, {});
        EXPECT_EQ(r.result, c.result);
        if (c.result == 1) {
            // parse finds no packets behind junk, so equal counts also show that the 100 bytes
            // weren't copied.
            EXPECT_EQ(parse(r.out).packets.size(), parse(stream).packets.size());
        } else {
            EXPECT_TRUE(r.out.empty());
        }
    }
}

TEST(OggVorbisRewrite, WhatFollowsTheLastPageIsCopiedAsItIs)
{
    TempDir dir;
    const Bytes first = encode(StreamSpec().Frames(20000).Serial(1));
    const Bytes second = encode(StreamSpec().Frames(9000).Serial(2).Comments({"ARTIST=second"}));
    Bytes tail(128, 'T');
    // The order matters: the tail case runs last and leaves its out.ogg for the check after the
    // loop. With the chained stream last, the length would be 29000.
    for (const Bytes& rest : {second, tail}) {
        Bytes input = first;
        input.insert(input.end(), rest.begin(), rest.end());
        const Rewrite r = rewrite(dir, input, {{"ARTIST", "first"}});
        ASSERT_EQ(r.result, 1);
        ASSERT_GE(r.out.size(), rest.size());
        // Comparing from the end proves that the second stream keeps "ARTIST=second"; the new
        // comments go to the first stream only.
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), r.out.end() - static_cast<std::ptrdiff_t>(rest.size())));
    }
    const std::string out = dir.file("out.ogg");
    COggVorbisInfo info;
    ASSERT_EQ(info.Open(out, nullptr), 0);  // the tail case: one stream
    EXPECT_EQ(info.TotalSamples, 20000u);
}

TEST(OggVorbisRewrite, RefusesStreamsItWouldDrop)
{
    TempDir dir;
    const std::vector<Bytes> a = encodePages(StreamSpec().Frames(200000).Serial(1));
    const std::vector<Bytes> b = encodePages(StreamSpec().Frames(200000).Serial(2));
    // The stray page below is b[3] and goes in before a[4], so each list needs these pages; five
    // also leaves a page of the first stream after the stray one.
    ASSERT_GE(a.size(), 5u);
    ASSERT_GE(b.size(), 5u);
    // Multiplexed: both beginning pages first, then the pages of the two streams in turn.
    std::vector<Bytes> interleaved = {a[0], b[0]};
    for (std::size_t i = 1; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) interleaved.push_back(a[i]);
        if (i < b.size()) interleaved.push_back(b[i]);
    }
    // Another stream's page among the audio pages.
    std::vector<Bytes> stray = a;
    stray.insert(stray.begin() + 4, b[3]);
    for (const auto& pages : {interleaved, stray})
        EXPECT_EQ(rewrite(dir, join(pages), {}).result, -1);
}

TEST(OggVorbisRewrite, WriteErrorsAreReported)
{
    if (!orvi::platform::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const std::string in = dir.file("in.ogg");
    writeFile(in, encode(StreamSpec().Frames(44100)));
    std::FILE* fin = std::fopen(in.c_str(), "rb");
    // Opening /dev/full works, but writes to it fail for lack of space. Stdio buffers its output,
    // so the error may show only at a later write or flush, and the result still has to report it.
    std::FILE* fout = std::fopen("/dev/full", "wb");
    ASSERT_TRUE(fin && fout);
    EXPECT_EQ(RewriteOggComments(fin, fout, {{"TITLE", "x"}}), -1);
    std::fclose(fin);
    std::fclose(fout);
}

TEST(OggVorbisRewrite, OversizedHeaderPacketIsRefused)
{
    TempDir dir;
    std::vector<Bytes> pages = encodePages(StreamSpec().Frames(2000));
    // A comment header of 33 MiB in place of the real one.
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    Bytes id = parse(join(pages)).packets[0].bytes;
    // 33 << 20 is 34603008 bytes. An Ogg page holds at most 65025 bytes of data, so this packet is
    // spread over more than 500 pages.
    Bytes huge(33u << 20, 'a');
    const Bytes start = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    // Type 3 and "vorbis" make the packet begin as a real comment header does, so its first seven
    // bytes give no reason to refuse it.
    std::copy(start.begin(), start.end(), huge.begin());
    ogg_packet p{};
    p.packet = id.data();
    p.bytes = static_cast<long>(id.size());
    p.b_o_s = 1;
    ogg_stream_packetin(&os, &p);
    p.packet = huge.data();
    p.bytes = static_cast<long>(huge.size());
    // Only the first packet begins the stream; leaving the flag set would mark a second beginning.
    p.b_o_s = 0;
    ogg_stream_packetin(&os, &p);
    std::vector<Bytes> built;
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) appendPage(built, page);
    ogg_stream_clear(&os);
    const Bytes input = join(built);
    COggVorbisInfo info;
    EXPECT_NE(orvi::test::openInMemory(info, input, nullptr), 0);
    const Rewrite r = rewrite(dir, input, {});
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.out.empty());
}

TEST(OggVorbisWriteComments, RoundTripThroughOpen)
{
    TempDir dir;
    const std::string path = dir.file("w.ogg");
    writeFile(path, encode(StreamSpec().Frames(30000).Comments({"ARTIST=old", "GONE=1"})));
    // Decoded before the rewrite, because WriteComments replaces the file at this path.
    const std::vector<float> pcm = decode(path);

    TagSet tags;
    TagSet::SetText(tags.Artist, u"Ärtist");
    TagSet::SetText(tags.Album, u"Album");
    tags.Year = 2001;
    tags.TrackNumber = 0;
    tags.AppendNamedTag(u"LYRICIST", u"Z");
#ifndef _WIN32  // permission bits are POSIX's
    // Under the usual umask a new file would get 0644, so 0640 afterwards shows that the mode was
    // carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
#endif
    ASSERT_TRUE(COggVorbisInfo::WriteComments(path, &tags));
    // No working copy may remain next to the finished file.
    EXPECT_FALSE(orvi::platform::fileExists(path + "~"));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file written anew keeps its permissions";
#endif

    TagSet back;
    COggVorbisInfo info;
    ASSERT_EQ(info.Open(path, &back), 0);
    EXPECT_EQ(info.TotalSamples, 30000u);
    EXPECT_EQ(text(back.Artist), u"Ärtist");
    EXPECT_EQ(text(back.Album), u"Album");
    EXPECT_EQ(back.Year, 2001);
    EXPECT_EQ(back.TrackNumber, 0);
    // Just one named tag means that GONE was dropped: the tag set replaces the old comments and
    // isn't merged with them.
    ASSERT_EQ(back.NamedTags.size(), 1u);
    EXPECT_EQ(text(back.NamedTags[0].Name), u"LYRICIST");
    EXPECT_EQ(decode(path), pcm);
}

TEST(OggVorbisWriteComments, FailuresLeaveTheOriginalAsItWas)
{
    TagSet tags;
    TagSet::SetText(tags.Title, u"T");
    const Bytes ogg = encode(StreamSpec().Frames(8000));
    const std::vector<Bytes> a = encodePages(StreamSpec().Frames(8000).Serial(1));
    const std::vector<Bytes> b = encodePages(StreamSpec().Frames(8000).Serial(2));
    std::vector<Bytes> multiplexed = a;
    // The second stream's first page goes right after the first one's, so both streams begin
    // before either goes on.
    multiplexed.insert(multiplexed.begin() + 1, b[0]);

    struct Case {
        const char* name;
        Bytes content;
        // 100 bytes run out while the headers are being written; 200 less than the file's size
        // runs out near the end of the audio.
        std::uint64_t diskRoom;  // 0: as much as it takes
        bool nullTags;
    };
    const Case cases[] = {
        {"not Ogg", Bytes(5000, 'x'), 0, false},
        {"multiplexed", join(multiplexed), 0, false},
        {"disk full at the headers", ogg, 100, false},
        {"disk full in the audio", ogg, ogg.size() - 200, false},
        {"no tags", ogg, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (c.diskRoom) continue;  // the full disk is a POSIX file size limit
#endif
        TempDir dir;
        const std::string path = dir.file("f.ogg");
        writeFile(path, c.content);
        bool written;
        {
            // The limit object lives only in this inner block, so it is gone before the checks and
            // before the next case writes its file.
            std::optional<orvi::test::FileSizeLimit> full;
            if (c.diskRoom) full.emplace(c.diskRoom);
            written = COggVorbisInfo::WriteComments(path, c.nullTags ? nullptr : &tags);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(readFile(path), c.content);
        // The name list catches any temporary file that a failed write left behind.
        EXPECT_EQ(orvi::test::namesIn(dir.path()), std::vector<std::string>{"f.ogg"});
    }
    TempDir dir;
    EXPECT_FALSE(COggVorbisInfo::WriteComments(dir.file("missing.ogg"), &tags));
    EXPECT_TRUE(orvi::test::namesIn(dir.path()).empty());
}
