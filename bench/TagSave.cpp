// Saving tags on 1000 small MP3 files (50 frames behind an ID3 version 2.3 tag with 4 KiB of
// padding) in one process, through the tag editor as a host calls it, and with TagLib doing the
// same work in the same run. Two cases: new texts that fit the padding (written in place), and
// a 200 KB cover that makes every file grow (written anew, crash-safe). Target: at least
// TagLib's files per second in both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"
#include "platform/Image.h"
#include "tags/ExtraDataExchange.h"
#include "tags/Id3Tag.h"

#ifdef ORVI_BENCH_TAGLIB
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFiles = 1000;

// An empty TMPDIR counts as unset, so the folder then lies under /tmp. The destructor of Files
// removes this folder with everything in it, so nothing worth keeping may be put there.
std::string workDir()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/orvi-bench-tagsave";
}

// ID3 version 2.3 with one title frame, padded to 4 KiB, then 50 silent MPEG-1 layer 3 frames
// (128 kbit/s, 44.1 kHz).
Bytes smallMp3()
{
    orvi::tags::TagSet set;
    orvi::tags::TagSet::SetText(set.Title, u"Old title");
    orvi::tags::Id3Tag tag;
    tag.FromTagSet(&set, 2);
    Bytes file = tag.Bytes(2);
    // The zeros after the title frame are the padding that a save with short texts can use up. The
    // resize would cut a tag longer than 4096 bytes, so the title has to stay short.
    file.resize(4096, 0);
    // The size in an ID3v2 header leaves out the ten header bytes, hence 4086. It has to be
    // written again because the padding was added after the tag had been serialized.
    const std::uint32_t size = 4096 - 10;
    // Bytes 6 to 9 hold the size with seven bits in each, highest first. 4086 is 31 * 128 + 118,
    // so they become 00 00 1F 76.
    for (int i = 0; i < 4; ++i) file[6 + i] = static_cast<std::uint8_t>((size >> (7 * (3 - i))) & 0x7F);
    for (int frame = 0; frame < 50; ++frame) {
        const Bytes header = {0xFF, 0xFB, 0x90, 0x00};
        file.insert(file.end(), header.begin(), header.end());
        // A frame at 128 kbit/s and 44.1 kHz takes 144 * 128000 / 44100 = 417 bytes, rounded down,
        // when its padding bit is clear as here. Four of them are the header just inserted. Fifty
        // frames behind the tag make a file of 4096 + 20850 = 24946 bytes.
        file.resize(file.size() + 417 - 4, 0);
    }
    return file;
}

// A JPEG of noise, about 200 KB.
Bytes cover()
{
    orvi::platform::Image image;
    image.width = image.height = 280;
    image.pixels.resize(std::size_t(image.width) * image.height * 4);
    // The fixed seed gives the same pixels in every run, so results stay comparable. Noise
    // compresses badly, which is what makes a picture of only 280 by 280 pixels large enough.
    std::mt19937 random(5);
    // Every fourth byte is set to 255 and draws no random number; the other three of each pixel
    // are noise.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = (i % 4 == 3) ? 255 : random() & 0xFF;
    Bytes jpeg;
    orvi::platform::EncodeJpeg(image, jpeg, 90);
    return jpeg;
}

// Holds the template in memory and the paths of its copies. The constructor makes only the folder;
// the files exist once reset() has run, so each benchmark calls that before it touches a path.
class Files {
public:
    Files() : template_(smallMp3())
    {
        fs::create_directories(workDir());
        for (int i = 0; i < kFiles; ++i) paths_.push_back(workDir() + "/f" + std::to_string(i) + ".mp3");
    }
    ~Files() { fs::remove_all(workDir()); }
    // Puts every file back to the template, whatever the last round left there. Without it a
    // second round would meet files that already carry the new tags and the cover, and the growing
    // case would no longer grow them. It writes all the files, so callers keep it outside the
    // timing.
    void reset() const
    {
        for (const std::string& p : paths_) {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(template_.data()), static_cast<std::streamsize>(template_.size()));
        }
    }
    const std::vector<std::string>& paths() const { return paths_; }
    // About what a save with a picture of that size makes of a file.
    std::size_t savedSize(std::size_t picture) const { return template_.size() + picture; }

private:
    Bytes template_;
    std::vector<std::string> paths_;
};

// Made at the first call and shared by all the benchmarks; the folder goes when the static object
// is destroyed at exit.
const Files& files()
{
    static const Files f;
    return f;
}

// The picture is encoded once, at the first call. Callers make that call outside the timed part,
// so the encoding never counts as saving.
const Bytes& coverBytes()
{
    static const Bytes c = cover();
    return c;
}

// The tags that one round writes. Title and track follow the round: round 0 gives "Title A" and
// track 1, round 27 gives "Title B" and track 28. tagLibSave builds the same values by itself, so
// a change here has to be made there too.
orvi::com::ComPtr<IUnknown> extraData(int round, bool withCover)
{
    orvi::tags::TagSet set;
    orvi::tags::TagSet::SetText(set.Title, u"Title " + std::u16string(1, char16_t(u'A' + round % 26)));
    orvi::tags::TagSet::SetText(set.Artist, u"Artist");
    orvi::tags::TagSet::SetText(set.Album, u"Album");
    set.TrackNumber = round + 1;
    if (withCover) {
        IPictureDisp* picture = nullptr;
        const Bytes& c = coverBytes();
        OleLoadPictureFromBytes(c.data(), static_cast<LONG>(c.size()), IID_IPictureDisp, reinterpret_cast<void**>(&picture));
        set.AdoptPicture(picture);
    }
    return orvi::com::ComPtr<IUnknown>(orvi::tags::CreateExtraDataFrom(set), false);
}

void oursSave(benchmark::State& state, bool withCover)
{
    CoInitialize(nullptr);
    orvi::com::ComPtr<IAudioFile4TagEditor> editor;
    if (FAILED(CoCreateInstance(CLSID_AudioFile4TagEditor, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile4TagEditor,
                                editor.putVoid()))) {
        state.SkipWithError("no tag editor");
        return;
    }
    // The editor and the names are made once, ahead of the loop, so the timing holds only the
    // ChangeExtraData calls. The strings serve every round and are freed after the last.
    std::vector<BSTR> names;
    for (const std::string& p : files().paths()) {
        const std::u16string wide(p.begin(), p.end());
        names.push_back(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        files().reset();
        // One object holds the tags for all the files of the round, and it is built while the
        // clock stands still.
        const auto data = extraData(round++, withCover);
        state.ResumeTiming();
        for (BSTR name : names)
            if (editor->ChangeExtraData(name, data.get()) != S_OK) state.SkipWithError("a save failed");
    }
    for (BSTR name : names) SysFreeString(name);
    // An iteration saves all the files, so five iterations count as 5000 items. This yields files
    // per second, while the reported time is that of a whole round.
    state.SetItemsProcessed(state.iterations() * kFiles);
}

#ifdef ORVI_BENCH_TAGLIB
void tagLibSave(benchmark::State& state, bool withCover)
{
    // Fetched ahead of the loop so that encoding the picture falls outside the timing.
    const Bytes& c = coverBytes();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        files().reset();
        const std::string title = std::string("Title ") + char('A' + round % 26);
        // The title above uses the round before this increment and the track the value after it,
        // which matches extraData: "Title A" goes with track 1.
        const unsigned track = static_cast<unsigned>(++round);
        state.ResumeTiming();
        for (const std::string& p : files().paths()) {
            // The false skips reading the audio properties, which a tag save has no use for. The
            // object lives for one turn of the loop, so opening, parsing and closing are timed
            // with the save.
            TagLib::MPEG::File f(p.c_str(), false);
            TagLib::ID3v2::Tag* tag = f.ID3v2Tag(true);
            tag->setTitle(title);
            tag->setArtist("Artist");
            tag->setAlbum("Album");
            tag->setTrack(track);
            if (withCover) {
                // The tag takes ownership of the frame in addFrame and deletes it, so there is no
                // delete here.
                auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
                frame->setMimeType("image/jpeg");
                frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
                frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(c.data()), static_cast<unsigned>(c.size())));
                tag->addFrame(frame);
            }
            // Writes only the ID3v2 tag, as version 2.3 like the template's, and strips no other
            // tag.
            if (!f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3))
                state.SkipWithError("a save failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
#endif

// The least a crash-safe growing save can cost on the folder's file system: the system calls
// alone (a new file of the saved size written in one call, flushed, renamed over the original,
// the folder flushed), without reading or parsing anything.
void BM_SystemCallsOfACrashSafeGrowingSave(benchmark::State& state)
{
    const std::vector<char> saved(files().savedSize(coverBytes().size()), 1);
    const std::string folder = workDir();
    for (auto _ : state) {
        state.PauseTiming();
        files().reset();
        state.ResumeTiming();
        for (const std::string& p : files().paths()) {
            const std::string temporary = p + ".tmp";
            const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // A short write counts as a failure. The data is flushed before the rename, so that
            // after a crash the name leads to either the old file or the complete new one.
            const bool written = fd >= 0 && ::write(fd, saved.data(), saved.size()) == static_cast<ssize_t>(saved.size()) &&
                                 ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
            const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The tests run from left to right: a failed write never replaces the original, and
            // the folder is flushed only after the rename, since it is the new directory entry
            // that has to reach the disk.
            if (!written || ::rename(temporary.c_str(), p.c_str()) != 0 || dir < 0 || ::fsync(dir) != 0)
                state.SkipWithError("a system call failed");
            if (dir >= 0) ::close(dir);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_OrviTextsFitThePadding(benchmark::State& state) { oursSave(state, false); }
void BM_OrviCoverGrowsTheFile(benchmark::State& state) { oursSave(state, true); }
// Fixed counts keep the run short: every iteration also rewrites all the files outside the timing,
// which the library would not count when choosing a number itself. The TagLib cases use the same
// counts.
BENCHMARK(BM_OrviTextsFitThePadding)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OrviCoverGrowsTheFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SystemCallsOfACrashSafeGrowingSave)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef ORVI_BENCH_TAGLIB
void BM_TagLibTextsFitThePadding(benchmark::State& state) { tagLibSave(state, false); }
void BM_TagLibCoverGrowsTheFile(benchmark::State& state) { tagLibSave(state, true); }
BENCHMARK(BM_TagLibTextsFitThePadding)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TagLibCoverGrowsTheFile)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace

BENCHMARK_MAIN();
