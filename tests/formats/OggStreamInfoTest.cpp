// COggStreamInfo and its seek search on Ogg Opus, FLAC and Speex streams built here page by
// page; the audio packets are filler, since nothing here decodes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <ogg/ogg.h>

#include "formats/FormatTable.h"
#include "formats/FormatsTesting.h"
#include "formats/OggStreamInfo.h"

namespace {

using orvi::formats::COggStreamInfo;
using orvi::formats::FindOggStreamSeekPlace;
using orvi::formats::OggStreamCodec;
using orvi::tags::TagSet;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

void le16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low byte first: 44100 is 0xAC44 and becomes 44 AC 00 00.
void le32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A Vorbis comment block: vendor string, count, then the comments, with each string after its
// 32-bit length. "TITLE=Song" becomes 0A 00 00 00 and its ten bytes. Prefixes such as "OpusTags"
// are left to the caller, and the closing framing bit of Vorbis is not written.
Bytes comments(const std::vector<std::string>& list)
{
    Bytes b;
    le32(b, 6);
    text(b, "vendor");
    le32(b, static_cast<std::uint32_t>(list.size()));
    for (const std::string& c : list) {
        le32(b, static_cast<std::uint32_t>(c.size()));
        text(b, c);
    }
    return b;
}

// An identification header of 19 bytes. The rate 44100 in it merely tells what the input had; Opus
// counts at 48000 Hz, which is what the layout test expects.
Bytes opusHead(unsigned channels, unsigned preSkip)
{
    Bytes b;
    text(b, "OpusHead");
    b.push_back(1);
    b.push_back(static_cast<std::uint8_t>(channels));
    le16(b, preSkip);
    le32(b, 44100);
    le16(b, 0);
    b.push_back(0);
    return b;
}

// Nine bytes of Ogg mapping, with the count of further header packets high byte first, then the
// native FLAC start: signature, block header and STREAMINFO, 51 bytes in all.
Bytes flacHead(unsigned rate, unsigned channels, unsigned bits, unsigned headerPackets)
{
    Bytes b = {0x7F, 'F', 'L', 'A', 'C', 1, 0, static_cast<std::uint8_t>(headerPackets >> 8),
               static_cast<std::uint8_t>(headerPackets)};
    text(b, "fLaC");
    b.insert(b.end(), {0x00, 0, 0, 34});  // STREAMINFO block header
    Bytes info(34, 0);
    // The rate takes 20 bits, channels less one 3 bits and sample width less one 5 bits, across
    // byte limits. 96000 Hz (0x17700), 6 channels and 24 bits give 17 70 0B 70.
    info[10] = static_cast<std::uint8_t>(rate >> 12);
    info[11] = static_cast<std::uint8_t>(rate >> 4);
    info[12] = static_cast<std::uint8_t>((rate & 0xF) << 4 | (channels - 1) << 1 | (bits - 1) >> 4);
    info[13] = static_cast<std::uint8_t>(((bits - 1) & 0xF) << 4);
    return b + info;
}

// Each resize pads with zeros up to a fixed offset: rate at 36, channels at 48, frame size at 56.
// Fields written before a resize must not pass its offset, or it would cut them off.
Bytes speexHead(unsigned rate, unsigned channels, unsigned frameSize, unsigned extraHeaders)
{
    Bytes b;
    text(b, "Speex   ");
    b.resize(36, 0);
    le32(b, rate);
    b.resize(48, 0);
    le32(b, channels);
    b.resize(56, 0);
    le32(b, frameSize);
    le32(b, 0);  // vbr
    le32(b, 1);  // frames per packet
    le32(b, extraHeaders);
    b.resize(80, 0);
    return b;
}

struct Packet {
    Bytes bytes;
    long long granule = -1;  // set on the page it completes, when it ends one
    bool flush = false;      // the page ends after this packet
};

// The pages of one logical stream: each header packet on a page of its own (as the mappings
// require), then the audio packets on pages ended where `flush` says.
Bytes oggStream(const std::vector<Bytes>& headers, const std::vector<Packet>& audio, int serial = 77)
{
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    Bytes out;
    const auto take = [&](int (*get)(ogg_stream_state*, ogg_page*)) {
        ogg_page page;
        while (get(&os, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    long long number = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        ogg_packet p{};
        // ogg_packet wants a writable pointer. The copy need live only until ogg_stream_packetin,
        // which takes the bytes into the stream.
        Bytes copy = headers[i];
        p.packet = copy.data();
        p.bytes = static_cast<long>(copy.size());
        p.b_o_s = i == 0;
        p.granulepos = 0;
        p.packetno = number++;
        ogg_stream_packetin(&os, &p);
        take(ogg_stream_flush);
    }
    for (std::size_t i = 0; i < audio.size(); ++i) {
        ogg_packet p{};
        Bytes copy = audio[i].bytes;
        p.packet = copy.data();
        p.bytes = static_cast<long>(copy.size());
        // The end mark goes on the last audio packet, so a stream built without audio packets has
        // no page that carries it.
        p.e_o_s = i + 1 == audio.size();
        // libogg puts on a page the position of the last packet that ends there, so the -1 of the
        // packets before it does not show.
        p.granulepos = audio[i].granule;
        p.packetno = number++;
        ogg_stream_packetin(&os, &p);
        if (audio[i].flush || p.e_o_s) take(ogg_stream_flush);
    }
    ogg_stream_clear(&os);
    return out;
}

// Audio pages of `perPage` packets of `samples` each, granule positions from `start` on.
std::vector<Packet> audioPages(int pages, int perPage, long long samples, long long start, std::size_t bytes = 100)
{
    // Every packet moves the position on, but the page's last alone carries it: two pages of two
    // 960-sample packets from 0 give -1, 1920, -1, 3840. A negative start models an encoder delay.
    std::vector<Packet> audio;
    long long granule = start;
    for (int page = 0; page < pages; ++page)
        for (int i = 0; i < perPage; ++i) {
            granule += samples;
            const bool last = i + 1 == perPage;
            audio.push_back({Bytes(bytes, static_cast<std::uint8_t>(page)), last ? granule : -1, last});
        }
    return audio;
}

using OggStreamInfoTest = ::testing::Test;

TEST_F(OggStreamInfoTest, HeadersGiveLayoutLengthAndComments)
{
    Bytes opusTags;
    text(opusTags, "OpusTags");
    opusTags = opusTags + comments({"ARTIST=One", "ARTIST=Two", "TITLE=Song"});
    Bytes flacComments = {0x84, 0, 0, 0};  // the last metadata block: comments
    flacComments = flacComments + comments({"ARTIST=One", "TITLE=Song"});
    // The block's length without its 4-byte header. The field has three bytes, high first; the low
    // one is enough, as the block has 42 bytes.
    flacComments[3] = static_cast<std::uint8_t>(flacComments.size() - 4);
    // "author" does not count as the artist: the Speex case expects that tag empty while the title
    // is read.
    const Bytes speexTags = comments({"author=One", "TITLE=Song"});
    struct Case {
        const char* name;
        Bytes file;
        OggStreamCodec codec;
        WORD tag;
        DWORD rate;
        WORD channels;
        WORD bits;
        ULONGLONG total;
        const char16_t* artist;
    };
    const Case cases[] = {
        // 10 pages of 5 packets of 960 samples, counted from the pre-skip of 312.
        {"Opus", oggStream({opusHead(2, 312), opusTags}, audioPages(10, 5, 960, 0)), OggStreamCodec::Opus,
         WAVE_FORMAT_OGG_OPUS, 48000, 2, 16, 48000 - 312, u"One; Two"},
        {"FLAC, 24-bit", oggStream({flacHead(96000, 6, 24, 1), flacComments}, audioPages(4, 1, 4096, 0)),
         OggStreamCodec::Flac, WAVE_FORMAT_OGG_FLAC, 96000, 6, 24, 4 * 4096, u"One"},
        // The first page holds 2 x 320 samples but says 497: the encoder's 143-sample delay.
        {"Speex with a delay", oggStream({speexHead(16000, 1, 320, 0), speexTags}, audioPages(5, 2, 320, -143)),
         OggStreamCodec::Speex, WAVE_FORMAT_OGG_SPEEX, 16000, 1, 16, 5 * 640, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COggStreamInfo info;
        TagSet tags;
        ASSERT_EQ(orvi::test::openInMemory(info, c.file, &tags), 0);
        EXPECT_EQ(info.Codec, c.codec);
        WAVEFORMATEX wf;
        std::memcpy(&wf, info.Format.data(), sizeof wf);
        EXPECT_EQ(wf.wFormatTag, c.tag);
        EXPECT_EQ(wf.nSamplesPerSec, c.rate);
        EXPECT_EQ(wf.nChannels, c.channels);
        EXPECT_EQ(wf.wBitsPerSample, c.bits);
        EXPECT_EQ(wf.cbSize, 0);
        // The totals can differ from the last granule position: Opus takes off the pre-skip, 48000
        // - 312 = 47688, while Speex adds the delay back, 3057 + 143 = 3200.
        EXPECT_EQ(info.TotalSamples, c.total);
        EXPECT_GT(info.HeaderBytes, 0u);
        EXPECT_EQ(c.file[info.HeaderBytes], 'O') << "the audio begins on a page";
        EXPECT_EQ(std::u16string(TagSet::text(tags.Artist)), c.artist);
        EXPECT_EQ(std::u16string(TagSet::text(tags.Title)), u"Song");
    }
}

TEST_F(OggStreamInfoTest, DamagedOrOtherStreamsAreRefused)
{
    Bytes shortHead = opusHead(2, 312);
    // Cut to 12 of its 19 bytes: the signature is whole, the fields are not.
    shortHead.resize(12);
    Bytes truncated = oggStream({opusHead(2, 312), comments({})}, audioPages(3, 2, 960, 0));
    // Half of 776 bytes is 388. The header pages take 47 + 42 = 89 and the audio pages 229 each,
    // so the cut falls in the second audio page.
    truncated.resize(truncated.size() / 2);
    Bytes notAtStart = Bytes(10, 0) + oggStream({opusHead(2, 312), comments({})}, audioPages(1, 1, 960, 0));
    Bytes corrupt = oggStream({opusHead(2, 312), comments({})}, audioPages(1, 1, 960, 0));
    // The first page has a 28-byte header, so byte 40 lies in the packet, past its signature; the
    // checksum is what gives the damage away.
    corrupt[40] ^= 0xFF;  // inside the first page: its checksum fails
    const std::pair<const char*, Bytes> cases[] = {
        {"Vorbis-like identification", oggStream({Bytes{1, 'v', 'o', 'r', 'b', 'i', 's'}, comments({})}, {})},
        {"identification header cut short", oggStream({shortHead, comments({})}, {})},
        {"headers never complete", oggStream({opusHead(2, 312)}, {})},
        {"not Ogg at its start", notAtStart},
        {"first page damaged", corrupt},
        {"empty", {}},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        COggStreamInfo info;
        // 4 is the result for a file that holds no usable stream, 3 below the one for a file that
        // does not exist.
        EXPECT_EQ(orvi::test::openInMemory(info, file, nullptr), 4);
    }
    COggStreamInfo info;
    EXPECT_EQ(orvi::test::openInMemory(info, truncated, nullptr), 0) << "a file cut in its audio still opens";
    TempDir dir;
    EXPECT_EQ(info.Open(dir.file("missing.ogg"), nullptr), 3);
}

TEST_F(OggStreamInfoTest, DamagedCommentLengthsEndTheComments)
{
    Bytes tags;
    text(tags, "OpusTags");
    tags = tags + comments({"TITLE=Song", "ARTIST=One"});
    // The comment's ten bytes and its 4-byte length end the packet, so 14 from the end is the low
    // length byte: 10 becomes 255. The title stands before it and must survive.
    tags[tags.size() - 14] = 0xFF;  // the second comment's length runs past the packet
    COggStreamInfo info;
    TagSet read;
    ASSERT_EQ(orvi::test::openInMemory(info, oggStream({opusHead(1, 0), tags}, audioPages(1, 1, 960, 0)), &read), 0);
    EXPECT_EQ(std::u16string(TagSet::text(read.Title)), u"Song");
    EXPECT_EQ(std::u16string(TagSet::text(read.Artist)), u"");
}

// ".spx" names Ogg Speex files, and headerless Speex frames as before.
TEST_F(OggStreamInfoTest, DetectionFindsTheseStreamsByContentAndName)
{
    using namespace orvi::formats;
    const Bytes speex = oggStream({speexHead(16000, 1, 320, 0), comments({})}, audioPages(2, 2, 320, 0));
    const Bytes opus = oggStream({opusHead(2, 312), comments({})}, audioPages(2, 2, 960, 0));
    // Content goes before the name: Ogg data in "f.wav" or without a suffix is still found as Ogg.
    // The name decides for "b.spx", whose bytes are all 0x55.
    const struct {
        const char* name;
        Bytes file;
        int code;
    } cases[] = {
        {"a.spx", speex, kDetectOgg},         {"b.spx", Bytes(4000, 0x55), kDetectSpx}, {"c.opus", opus, kDetectOgg},
        {"d.oga", opus, kDetectOgg},          {"e.ogg", opus, kDetectOgg},              {"noname", speex, kDetectOgg},
        {"f.wav", opus, kDetectOgg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Detected found = orvi::test::detectInMemory(c.name, c.file);
        ASSERT_TRUE(found.Row);
        EXPECT_EQ(found.Code, c.code);
    }
}

TEST_F(OggStreamInfoTest, SeekPlacesStartAPageAfterOneNotBeyondTheTarget)
{
    // 200 pages of 4 packets of 960 samples (3840 a page) after a pre-skip of 312: the
    // decoder drops the pre-skip wherever it starts, so a page delivers first the sample at
    // the previous page's granule position; a place lies 80 ms (3840 samples) before the target.
    const Bytes file = oggStream({opusHead(2, 312), comments({})}, audioPages(200, 4, 960, 0, 300));
    COggStreamInfo info;
    ASSERT_EQ(orvi::test::openInMemory(info, file, nullptr), 0);
    orvi::platform::File handle = orvi::test::memorySource(file);
    const struct {
        ULONGLONG target;
        ULONGLONG sample;
    } cases[] = {{0, 0}, {3000, 0}, {3840 + 3839, 0}, {2 * 3840, 3840}, {100 * 3840 + 5, 99 * 3840}, {10'000'000, 199 * 3840}};
    // 7679 - 3840 = 3839 is still inside the first page, so sample 0; 7680 - 3840 = 3840 reaches
    // the second page's start; 100 * 3840 + 5 falls back to 99 * 3840. A target beyond the end
    // gives the last page, which starts at 199 * 3840.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto place = FindOggStreamSeekPlace(handle, file.size(), info, c.target);
        EXPECT_EQ(place.Sample, c.sample);
        // An ASSERT, since the string built next would otherwise read past the end.
        ASSERT_LT(place.Offset + 4, file.size());
        EXPECT_EQ(std::string(file.begin() + place.Offset, file.begin() + place.Offset + 4), "OggS");
        if (c.sample == 0) { EXPECT_EQ(place.Offset, info.HeaderBytes); }
    }
}

}  // namespace
