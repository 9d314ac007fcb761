#include "formats/OggSeek.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "formats/XiphLibrary.h"

namespace orvi::formats {

namespace {

// Room for a few of the largest pages (65307 bytes): a page near the start of a window still
// has the pages that follow it in view.
constexpr std::int64_t kWindowBytes = 256 << 10;

struct StreamPage {
    ULONGLONG offset = 0;
    long number = 0;
    ogg_int64_t granule = -1;
    bool continued = false;
    bool last = false;
    const unsigned char* lacing = nullptr;
    int segments = 0;
    const unsigned char* body = nullptr;
    long bodyBytes = 0;
};

// A page to resume at, and its first delivered sample as a granule position.
struct Resume {
    ULONGLONG offset = 0;
    ogg_int64_t granule = 0;
};

class OggSeekSearch {
public:
    OggSeekSearch(platform::File& file, ULONGLONG fileSize, ULONGLONG headerBytes, const OggVorbisPacking& packing)
        : file_(file), fileSize_(fileSize), headerBytes_(headerBytes), packing_(packing)
    {
        xiph().ogg_sync_init(&sync_);
    }
    ~OggSeekSearch() { xiph().ogg_sync_clear(&sync_); }
    OggSeekSearch(const OggSeekSearch&) = delete;
    OggSeekSearch& operator=(const OggSeekSearch&) = delete;

    OggSeekPlace Find(ULONGLONG targetSample);

private:
    bool ReadWindow(ULONGLONG at);
    std::vector<Resume> ResumesInWindow() const;
    std::optional<ogg_int64_t> ResumeGranule(std::size_t start) const;
    // Takes the window's resume places up to the target; false once one lies beyond it.
    bool TakeResumes(ogg_int64_t targetGranule);

    platform::File& file_;
    ULONGLONG fileSize_;
    ULONGLONG headerBytes_;
    const OggVorbisPacking& packing_;
    ogg_sync_state sync_{};
    std::vector<StreamPage> pages_;
    int reads_ = 0;

    ogg_int64_t firstGranule_ = 0;  // granule position of the first sample of the whole stream
    Resume best_;
    ULONGLONG low_ = 0;   // resume places starting before low_ are settled
    ULONGLONG high_ = 0;  // resume places starting at or after high_ lie beyond the target
};

// The pages of the first logical stream in the bytes from `at`: CRC-checked by the sync
// layer, up to the stream's last page.
bool OggSeekSearch::ReadWindow(ULONGLONG at)
{
    pages_.clear();
    if (reads_ >= kMaxOggSeekReads || at >= fileSize_) return false;
    ++reads_;
    const auto bytes = static_cast<long>(std::min<ULONGLONG>(kWindowBytes, fileSize_ - at));
    xiph().ogg_sync_reset(&sync_);
    char* room = xiph().ogg_sync_buffer(&sync_, bytes);
    if (!room || !file_.readAt(static_cast<std::int64_t>(at), room, bytes)) return false;
    if (xiph().ogg_sync_wrote(&sync_, bytes) != 0) return false;

    ULONGLONG position = at;
    ogg_page page;
    for (long got; (got = xiph().ogg_sync_pageseek(&sync_, &page)) != 0;) {
        const ULONGLONG pageAt = position;
        position += static_cast<ULONGLONG>(got < 0 ? -got : got);
        if (got < 0 || xiph().ogg_page_serialno(&page) != packing_.Serial) continue;
        if (xiph().ogg_page_bos(&page)) break;  // the stream starts again: nothing further is ours
        StreamPage p;
        p.offset = pageAt;
        p.number = xiph().ogg_page_pageno(&page);
        p.granule = xiph().ogg_page_granulepos(&page);
        p.continued = xiph().ogg_page_continued(&page) != 0;
        p.last = xiph().ogg_page_eos(&page) != 0;
        p.segments = page.header[26];
        p.lacing = page.header + 27;
        p.body = page.body;
        p.bodyBytes = page.body_len;
        pages_.push_back(p);
        if (p.last) break;
    }
    return true;
}

// The decoder, reset and fed from pages_[start], loses a packet continued from the page
// before, outputs nothing for the first complete audio packet (p1) and then (previous block +
// this block) / 4 samples per audio packet. A page's granule position counts the samples to
// the end of the last packet completed on it, so p1 ends at the granule of the first such page
// (where an audio packet of ours completes last) less what the later packets added.
//
// The decoder learns a granule position at that page too, and trims the stream's last packet
// only when it knows one before the last page: a start whose first such page is the last page
// is refused, except at the start of the stream, where the decoder trims as in a whole decode.
std::optional<ogg_int64_t> OggSeekSearch::ResumeGranule(std::size_t start) const
{
    const bool startOfStream = pages_[start].offset == headerBytes_;
    bool skipping = pages_[start].continued;
    bool inPacket = false;
    long packetBlock = 0;
    long previousBlock = 0;
    bool haveAudio = false;
    ogg_int64_t added = 0;
    for (std::size_t i = start; i < pages_.size(); ++i) {
        const StreamPage& page = pages_[i];
        if (i > start && page.number != pages_[i - 1].number + 1) return std::nullopt;  // a page is lost
        long at = 0;
        bool audioEndsPage = false;
        for (int s = 0; s < page.segments; ++s) {
            const int length = page.lacing[s];
            if (!skipping && !inPacket) {
                inPacket = true;
                packetBlock = length > 0 && at < page.bodyBytes ? packing_.BlockSizes[page.body[at]] : 0;
            }
            at += length;
            if (length == 255) continue;
            if (skipping) {
                skipping = false;
                continue;
            }
            inPacket = false;
            audioEndsPage = packetBlock > 0;
            if (!audioEndsPage) continue;  // the decoder refuses it and keeps its last block
            if (haveAudio) added += (previousBlock + packetBlock) / 4;
            previousBlock = packetBlock;
            haveAudio = true;
        }
        if (audioEndsPage && page.granule >= 0) {
            if (page.last && !startOfStream) return std::nullopt;
            return page.granule - added;
        }
    }
    return std::nullopt;
}

std::vector<Resume> OggSeekSearch::ResumesInWindow() const
{
    std::vector<Resume> resumes;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const std::optional<ogg_int64_t> granule = ResumeGranule(i);
        if (!granule) continue;
        const bool startOfStream = pages_[i].offset == headerBytes_;
        if (!startOfStream && *granule < firstGranule_) continue;  // out of order: not a place to trust
        resumes.push_back({pages_[i].offset, startOfStream ? firstGranule_ : *granule});
    }
    return resumes;
}

bool OggSeekSearch::TakeResumes(ogg_int64_t targetGranule)
{
    for (const Resume& resume : ResumesInWindow()) {
        if (resume.offset < low_ || resume.offset >= high_) continue;
        if (resume.granule > targetGranule) {
            high_ = resume.offset;
            return false;
        }
        best_ = resume;
        low_ = resume.offset + 1;
    }
    return true;
}

OggSeekPlace OggSeekSearch::Find(ULONGLONG targetSample)
{
    const OggSeekPlace start{headerBytes_, 0};
    if (targetSample == 0 || !packing_.usable() || headerBytes_ == 0 || headerBytes_ >= fileSize_) return start;
    if (!ReadWindow(headerBytes_) || pages_.empty() || pages_[0].offset != headerBytes_) return start;
    const std::optional<ogg_int64_t> first = ResumeGranule(0);
    if (!first) return start;
    firstGranule_ = std::max<ogg_int64_t>(*first, 0);

    constexpr auto kLargest = static_cast<ULONGLONG>(std::numeric_limits<ogg_int64_t>::max());
    const ogg_int64_t targetGranule = targetSample >= kLargest - static_cast<ULONGLONG>(firstGranule_)
                                          ? std::numeric_limits<ogg_int64_t>::max()
                                          : firstGranule_ + static_cast<ogg_int64_t>(targetSample);
    best_ = {headerBytes_, firstGranule_};
    low_ = headerBytes_;
    high_ = fileSize_;
    const bool mayLieFurther = TakeResumes(targetGranule);
    while (mayLieFurther && low_ < high_) {
        if (high_ - low_ <= static_cast<ULONGLONG>(kWindowBytes / 2)) {
            if (ReadWindow(low_)) TakeResumes(targetGranule);
            break;
        }
        const ULONGLONG middle = low_ + (high_ - low_) / 2;
        if (!ReadWindow(middle)) {
            if (reads_ >= kMaxOggSeekReads) break;
            high_ = middle;
            continue;
        }
        const ULONGLONG lowBefore = low_;
        const ULONGLONG highBefore = high_;
        if (!TakeResumes(targetGranule) && low_ != lowBefore) break;  // the next place lies beyond
        // Nothing usable from the middle on: the place lies before it, if anywhere.
        if (low_ == lowBefore && high_ == highBefore) high_ = middle;
    }
    return {best_.offset, static_cast<ULONGLONG>(best_.granule - firstGranule_)};
}

}  // namespace

OggSeekPlace FindOggSeekPlace(platform::File& file, ULONGLONG fileSize, ULONGLONG headerBytes,
                              ULONGLONG targetSample, const OggVorbisPacking& packing)
{
    if (!xiphLibrary()) return {headerBytes, 0};
    OggSeekSearch search(file, fileSize, headerBytes, packing);
    return search.Find(targetSample);
}

OggSeekPlace FindOggSeekPlace(platform::File& file, ULONGLONG fileSize, ULONGLONG headerBytes,
                              ULONGLONG targetSample, const COggVorbisInfo& info)
{
    return FindOggSeekPlace(file, fileSize, headerBytes, targetSample, info.Packing);
}

}  // namespace orvi::formats
