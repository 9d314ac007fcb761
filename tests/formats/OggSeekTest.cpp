// FindOggSeekPlace on streams encoded here with libvorbisenc: the converter, reset and fed from
// the place found, delivers the whole decode's samples from the place's sample on; streams
// without granule positions, with a damaged page, truncated or random never lead astray.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include "formats/FormatsTesting.h"
#include "formats/OggSeek.h"
#include "formats/OggSeekTesting.h"
#include "formats/VorbisFileTesting.h"
#include "mediacore/ConverterTesting.h"
#include "platform/File.h"
#include "support/TestSupport.h"

using orvi::formats::COggVorbisInfo;
using orvi::formats::FindOggSeekPlace;
using orvi::formats::OggSeekPlace;
using orvi::test::readFile;
using orvi::test::decodeFrom;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The size covers header, segment table and body, so offset plus size is where the next page
// starts. The granule position is signed: -1 marks a page on which no packet ends.
struct Page {
    std::size_t offset;
    std::size_t size;
    long long granule;
};

// Walks from page to page by the lengths in the headers and checks neither capture pattern nor
// checksum, so the bytes must start on a page and hold nothing between pages. A cut header or
// segment table ends the walk; a last page whose body is cut is still listed at its full length.
std::vector<Page> pagesOf(const Bytes& file)
{
    std::vector<Page> pages;
    for (std::size_t at = 0; at + 27 <= file.size();) {
        const std::size_t segments = file[at + 26];
        if (at + 27 + segments > file.size()) break;
        // 27 fixed header bytes, one byte per segment and the segments' lengths: two segments of
        // 255 and 10 give 27 + 2 + 265 = 294.
        std::size_t size = 27 + segments;
        for (std::size_t s = 0; s < segments; ++s) size += file[at + 27 + s];
        long long granule = 0;
        std::memcpy(&granule, &file[at + 6], 8);  // little-endian host
        pages.push_back({at, size, granule});
        at += size;
    }
    return pages;
}

// Lets libogg write a new checksum into the file's own bytes. Needed after a change to a page's
// header, or the page would count as damaged and the test would exercise that instead.
void setChecksum(Bytes& file, const Page& page)
{
    ogg_page p{file.data() + page.offset, static_cast<long>(27 + file[page.offset + 26]), nullptr, 0};
    p.body = p.header + p.header_len;
    p.body_len = static_cast<long>(page.size) - p.header_len;
    ogg_page_checksum_set(&p);
}

// One stream of a sweep with bursts of noise, so that packet and page sizes vary.
Bytes encodeStream(int channels, long rate, long frames, float quality)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    EXPECT_EQ(0, vorbis_encode_init_vbr(&vi, channels, rate, quality));
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1234);
    Bytes out;
    ogg_page page;
    const auto put = [&out](const ogg_page& p) {
        out.insert(out.end(), p.header, p.header + p.header_len);
        out.insert(out.end(), p.body, p.body + p.body_len);
    };
    ogg_packet id, comment, setup;
    vorbis_analysis_headerout(&vd, &vc, &id, &comment, &setup);
    ogg_stream_packetin(&os, &id);
    ogg_stream_packetin(&os, &comment);
    // The flush below ends the page after the headers, so the first audio packet starts a new page
    // and the end of the headers is also the offset of the first audio page.
    ogg_stream_packetin(&os, &setup);
    while (ogg_stream_flush(&os, &page)) put(page);
    // A block gives packets, and packets fill pages. ogg_stream_pageout holds back a page that is
    // not yet full, so the rest waits for the next call or the last flush.
    const auto drain = [&] {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) put(page);
            }
        }
    };
    std::mt19937 noise(5);
    std::uniform_real_distribution<float> level(-0.3f, 0.3f);
    for (long done = 0; done < frames;) {
        const long n = std::min(1000L, frames - done);
        float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
        for (int c = 0; c < channels; ++c)
            for (long i = 0; i < n; ++i) {
                const double t = static_cast<double>(done + i) / rate;
                // Noise fills the middle third of each second: at t = 0.5, 0.5 * 3 = 1.5 becomes
                // 1, while t = 0.2 gives 0 and t = 0.8 gives 2.
                const bool burst = static_cast<long>(t * 3) % 3 == 1;
                buffer[c][i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * (200 + 400 * t) * t * (c + 1))) +
                               (burst ? level(noise) : 0.0f);
            }
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        done += n;
        drain();
    }
    // Zero samples tell the encoder that the input is over. Only then does it give out its last
    // blocks, so drain must run once more before the final flush.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &page)) put(page);
    // The block goes before the state it belongs to, and vorbis_info last, since the state refers
    // to it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// The whole file as the Vorbis file layer decodes it: 16-bit interleaved.
std::vector<int16_t> decodeWhole(const Bytes& file)
{
    orvi::test::VorbisFileInMemory vf(file);
    std::vector<int16_t> out;
    if (!vf.opened()) return out;
    char buffer[8192];
    int section;
    long n;
    // Zero ends the stream; a negative value reports a gap or an error and ends the loop as well,
    // leaving the result short. The count is in bytes, hence n / 2 samples.
    while ((n = ov_read(vf.get(), buffer, sizeof buffer, 0, 2, 1, &section)) > 0) {
        const auto* s = reinterpret_cast<const int16_t*>(buffer);
        out.insert(out.end(), s, s + n / 2);
    }
    return out;
}

// Runs the search with the file pointer on 5, neither the start nor a page, so a search that fails
// to put it back shows up.
OggSeekPlace findPlace(const Bytes& bytes, const COggVorbisInfo& info, ULONGLONG target)
{
    orvi::platform::File file = orvi::test::memorySource(bytes);
    EXPECT_EQ(5, file.seek(5));
    const OggSeekPlace place = FindOggSeekPlace(file, static_cast<ULONGLONG>(file.size()), info.HeaderBytes, target, info);
    EXPECT_EQ(5, file.tell()) << "the file pointer moved";
    return place;
}

class OggSeek : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = encodeStream(2, 44100, 44100 * 20, 0.9f);
        ASSERT_EQ(0, orvi::test::openInMemory(info_, file_, nullptr));
        whole_ = decodeWhole(file_);
        ASSERT_EQ(info_.TotalSamples * 2, whole_.size());
        pages_ = pagesOf(file_);
        ASSERT_GT(file_.size(), 300000u);  // more than one window of the search
    }

    // The place is at or before the target, at most about one page (two at the end) before
    // it, and the converter delivers the whole decode's samples from there to the end.
    void expectExactFrom(ULONGLONG target, const std::vector<int16_t>& expected)
    {
        SCOPED_TRACE("target " + std::to_string(target));
        const OggSeekPlace place = findPlace(file_, info_, target);
        const ULONGLONG total = expected.size() / 2;
        EXPECT_LE(place.Sample, std::min(target, total));
        EXPECT_LE(std::min(target, total) - place.Sample, 2 * maxPageSamples() + 2048);
        const auto got = decodeFrom(file_, info_, place.Offset, 5000);
        // Nothing may be lost or added: with 882000 samples and a place at 10000, 872000 stereo
        // pairs have to come out. The index into the samples is twice the sample number, as two
        // channels are interleaved.
        ASSERT_EQ(expected.size() - place.Sample * 2, got.size());
        EXPECT_LE(orvi::test::largestStep(got, expected, place.Sample * 2), 1);
    }

    // The largest rise of the granule position from page to page: 0, 4000, 9000 gives 5000. Pages
    // with 0 or -1 are passed over, so a packet that spans pages counts for the page where it
    // ends.
    long long maxPageSamples() const
    {
        long long most = 0, previous = 0;
        for (const Page& p : pages_)
            if (p.granule > 0) most = std::max(most, p.granule - std::exchange(previous, p.granule));
        return most;
    }

    // Tests that edit these bytes keep the page lengths, so the offsets in pages_ stay right; a
    // test that replaces the stream has to renew info_ as well.
    Bytes file_;
    COggVorbisInfo info_;
    std::vector<int16_t> whole_;
    std::vector<Page> pages_;
};

TEST_F(OggSeek, ConverterDeliversTheWholeDecodeFromThePlace)
{
    const ULONGLONG total = info_.TotalSamples;
    // The first audio page ends at this sample, so half of it is a target inside that page and one
    // more lies just past it.
    const long long firstAudioGranule = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) {
                                            return p.offset >= info_.HeaderBytes;
                                        })->granule;
    for (const ULONGLONG target : {ULONGLONG{0}, ULONGLONG{1}, static_cast<ULONGLONG>(firstAudioGranule / 2),
                                   static_cast<ULONGLONG>(firstAudioGranule + 1), total / 3, total / 2 + 777,
                                   total - 300, total - 1, total, total + 100000})
        expectExactFrom(target, whole_);
    EXPECT_EQ(info_.HeaderBytes, findPlace(file_, info_, 0).Offset);
}

TEST_F(OggSeek, PlacesAfterADamagedPageStayExact)
{
    const Page& damaged = pages_[pages_.size() / 2];
    // A body byte changes and the stored checksum stays, while the page's header still reads as
    // before.
    file_[damaged.offset + damaged.size - 10] ^= 0x55;  // fails its checksum
    // whole_ was decoded before the damage, so the comparison can hold only if the bytes fed start
    // after the damaged page.
    for (const ULONGLONG target : {static_cast<ULONGLONG>(damaged.granule) + 3000, info_.TotalSamples * 3 / 4})
        expectExactFrom(target, whole_);
    const OggSeekPlace before = findPlace(file_, info_, static_cast<ULONGLONG>(damaged.granule) - 1);
    EXPECT_LT(before.Offset, damaged.offset);
}

TEST_F(OggSeek, StreamWithoutGranulePositionsResumesAtTheFirstAudioPage)
{
    for (const Page& page : pages_) {
        if (page.offset < info_.HeaderBytes) continue;
        // Eight bytes of 0xFF read as -1, the value for a page on which no packet ends. With new
        // checksums the pages are otherwise valid, so the search meets good pages but no position.
        std::memset(&file_[page.offset + 6], 0xFF, 8);
        setChecksum(file_, page);
    }
    for (const ULONGLONG target : {ULONGLONG{1}, info_.TotalSamples / 2, info_.TotalSamples * 2}) {
        const OggSeekPlace place = findPlace(file_, info_, target);
        EXPECT_EQ(info_.HeaderBytes, place.Offset);
        EXPECT_EQ(0u, place.Sample);
    }
}

// A stream cut from a longer one starts at a granule position above its samples; one whose
// first page counts fewer samples than its packets give has its start trimmed by the decoder.
TEST_F(OggSeek, StreamsStartingLaterOrTrimmedAtTheStart)
{
    const Bytes original = file_;
    for (const long long shift : {100000LL, -300LL}) {
        SCOPED_TRACE("granules moved by " + std::to_string(shift));
        // Back to the unshifted bytes, so the second shift does not add to the first. pages_ keeps
        // the original granule positions, which also keeps the shift out of maxPageSamples.
        file_ = original;
        for (const Page& page : pages_) {
            // Header pages stay as they are, and -1 must not be moved: -1 + 100000 would turn into
            // the position 99999.
            if (page.offset < info_.HeaderBytes || page.granule < 0) continue;
            const long long granule = page.granule + shift;
            std::memcpy(&file_[page.offset + 6], &granule, 8);
            setChecksum(file_, page);
        }
        // Length and reference samples are taken anew, since shifted positions can change how much
        // of the stream is decoded.
        ASSERT_EQ(0, orvi::test::openInMemory(info_, file_, nullptr));
        const auto whole = decodeWhole(file_);
        ASSERT_FALSE(whole.empty());
        const ULONGLONG total = whole.size() / 2;
        for (const ULONGLONG target : {ULONGLONG{1}, total / 2, total - 1}) expectExactFrom(target, whole);
    }
}

TEST_F(OggSeek, MonoAt8kHzAndTheLastPages)
{
    file_ = encodeStream(1, 8000, 8000 * 20, -0.1f);
    ASSERT_EQ(0, orvi::test::openInMemory(info_, file_, nullptr));
    pages_ = pagesOf(file_);
    const auto whole = decodeWhole(file_);
    // expectExactFrom reads two values per frame; a mono stream is checked here directly.
    const ULONGLONG total = whole.size();
    for (const ULONGLONG target : {ULONGLONG{700}, total / 2, total - 10, total + 1}) {
        SCOPED_TRACE("target " + std::to_string(target));
        const OggSeekPlace place = findPlace(file_, info_, target);
        EXPECT_LE(place.Sample, std::min(target, total));
        const auto got = decodeFrom(file_, info_, place.Offset, 5000);
        ASSERT_EQ(total - place.Sample, got.size());
        EXPECT_LE(orvi::test::largestStep(got, whole, place.Sample), 1);
    }
}

// Every place lies in the file's audio and before the target, whatever the bytes.
void expectSanePlace(const Bytes& bytes, const COggVorbisInfo& info, ULONGLONG target)
{
    orvi::platform::File file = orvi::test::memorySource(bytes);
    const auto size = static_cast<ULONGLONG>(file.size());
    const OggSeekPlace place = FindOggSeekPlace(file, size, info.HeaderBytes, target, info);
    EXPECT_LE(place.Sample, target);
    EXPECT_GE(place.Offset, info.HeaderBytes);
    // The first audio page is the fallback even when the file ends before it, as with a cut to 0
    // bytes, so only other offsets are held against the size.
    if (place.Offset != info.HeaderBytes) {
        EXPECT_LT(place.Offset, size);
    }
}

TEST_F(OggSeek, TruncatedAndRandomFilesNeverMisleadOrCrash)
{
    const std::size_t audio = info_.HeaderBytes;
    std::vector<std::size_t> lengths;
    // Steps of 97 bytes through the headers, then byte by byte from near their end to 400 bytes
    // past it, so that cuts fall at each point of the first audio page's header.
    for (std::size_t n = 0; n < audio + 400; n += n < audio - 50 ? 97 : 1) lengths.push_back(n);
    for (std::size_t n = audio + 400; n < file_.size(); n += file_.size() / 7) lengths.push_back(n);
    for (const std::size_t n : lengths) {
        SCOPED_TRACE("length " + std::to_string(n));
        const Bytes cut(file_.begin(), file_.begin() + static_cast<long>(n));
        // info_ still describes the whole stream, so a target may lie far beyond what the cut file
        // holds.
        for (const ULONGLONG target : {ULONGLONG{1}, info_.TotalSamples / 2, info_.TotalSamples + 5})
            expectSanePlace(cut, info_, target);
    }

    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        Bytes bytes(file_.begin(), file_.begin() + static_cast<long>(audio));
        bytes.resize(audio + 1 + random() % 300000);
        for (std::size_t i = audio; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(random());
        // Some with real page starts over the noise, which then fail their checksums.
        for (std::size_t i = audio; round % 2 && i + 4 < bytes.size(); i += 1 + random() % 5000)
            std::memcpy(&bytes[i], "OggS", 4);
        expectSanePlace(bytes, info_, random() % (info_.TotalSamples + 1) + 1);
    }
    // The file size given larger than the file: the reads past its end fail.
    orvi::platform::File file = orvi::test::memorySource(file_);
    const OggSeekPlace place = FindOggSeekPlace(file, file_.size() * 4, info_.HeaderBytes, info_.TotalSamples / 2, info_);
    EXPECT_LE(place.Sample, info_.TotalSamples / 2);
}

TEST_F(OggSeek, NoStreamDescribedMeansTheFirstAudioPage)
{
    orvi::platform::File file = orvi::test::memorySource(file_);
    // A default info describes no stream. The target 50000 lies well inside the file's 20 seconds,
    // so a place at sample 0 comes from the missing description and not from an early target.
    const COggVorbisInfo none;
    const OggSeekPlace place = FindOggSeekPlace(file, file_.size(), info_.HeaderBytes, 50000, none);
    EXPECT_EQ(info_.HeaderBytes, place.Offset);
    EXPECT_EQ(0u, place.Sample);
}

}  // namespace
