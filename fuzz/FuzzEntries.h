// The fuzz entry points: each takes a malformed file as bytes and drives one parser through its
// public API. Shared by the libFuzzer targets and the regression test that replays the saved
// crash inputs, so both run exactly the same code. Every run is bounded in reads and seeks.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"
#include "formats/AacInfo.h"
#include "formats/Ac3Info.h"
#include "formats/AiffFile.h"
#include "formats/AmrInfo.h"
#include "formats/DtsInfo.h"
#include "formats/FlacFile.h"
#include "formats/FrameIndex.h"
#include "formats/MpegPlusInfo.h"
#include "formats/OggStreamInfo.h"
#include "formats/OggVorbisInfo.h"
#include "formats/MpegFile.h"
#include "formats/OrvifHeader.h"
#include "formats/RawFile.h"
#include "formats/RiffFile.h"
#include "platform/File.h"
#include "platform/Image.h"
#include "tags/Id3FileTags.h"
#include "tags/Id3Tag.h"
#include "tags/Id3v2Header.h"
#include "tags/PictureBlock.h"
#include "tags/TagSet.h"
#include "tags/VorbisComments.h"

#if __has_include("formats/QcelpFile.h")
#include "formats/QcelpFile.h"
// Follows the presence of the header, so the include and FuzzQcelp() come and go together. Code
// that calls FuzzQcelp() has to test this macro too.
#define ORVI_FUZZ_HAVE_QCELP 1
#endif

namespace orvi::fuzz {

// A private directory for the input files of this process, removed at exit.
class ScratchDir {
public:
    // Created at the first use and destroyed at normal exit. std::abort() runs no static
    // destructors, so after a failed check the directory and the input that caused it stay on
    // disk.
    static ScratchDir& instance()
    {
        static ScratchDir dir;
        return dir;
    }
    const std::string& path() const { return path_; }
    // Writes bytes to name inside the directory and returns the file's path.
    std::string write(const std::string& name, const std::uint8_t* data, std::size_t size)
    {
        std::string file = path_ + "/" + name;
        std::FILE* f = std::fopen(file.c_str(), "wb");
        // A file that cannot be written aborts, because going on would test an old or cut input
        // and report nothing.
        if (!f) std::abort();
        // An empty input skips fwrite, as data may then be null, and still leaves an empty file to
        // open.
        if (size && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
        // The same few names are rewritten run after run, so each is recorded once; otherwise the
        // list would grow with every input.
        if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
        return file;
    }

private:
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. /dev/shm is kept in memory on Linux, which spares the
        // disk when thousands of inputs are written; /tmp is the fallback.
        if (!base || !*base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/orvi-fuzz-XXXXXX";
        // mkdtemp() replaces the X characters in place, so it needs a writable copy that ends in a
        // null character.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) std::abort();
        path_ = name.data();
    }
    ~ScratchDir()
    {
        // The files go first because rmdir() removes only an empty directory. Anything else
        // created in there is not in files_ and would keep the directory alive.
        for (const auto& file : files_) std::remove(file.c_str());
        rmdir(path_.c_str());
    }

    std::string path_;
    std::vector<std::string> files_;
};

// Writes the input to "input<extension>" in the scratch directory and returns its path.
inline std::string WriteInput(const std::uint8_t* data, std::size_t size, std::string_view extension = ".bin")
{
    return ScratchDir::instance().write("input" + std::string(extension), data, size);
}

// Diagnostics for replaying one input by hand: ORVI_FUZZ_TRACE=1 fuzz_<target> FILE.
template <typename... Args>
void Trace(const char* format, Args... args)
{
    // The environment is read once for each combination of argument types, since every
    // instantiation of the template has its own flag. Setting the variable later in the run has no
    // effect on those already used.
    static const bool on = std::getenv("ORVI_FUZZ_TRACE") != nullptr;
    if (on) std::fprintf(stderr, format, args...);
}

// Touches every byte a read handed out, so a length larger than the buffer shows at once.
inline unsigned Consume(const void* bytes, std::size_t count)
{
    unsigned sum = 0;
    // volatile keeps the loads in place although callers drop the sum; otherwise the optimiser
    // could remove the loop, and with it the out-of-bounds read a sanitizer should see. A count of
    // zero touches nothing, so a null pointer is fine then.
    const auto* p = static_cast<const volatile std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i) sum += p[i];
    return sum;
}

// Bounds the work for one input: 64 reads are ten rounds of the six sizes and four more, 10 * 9202
// + 5100 = 97120 bytes at most.
constexpr int kMaxReads = 64;

// Reads of varied sizes, each into a buffer of exactly that size, so a handler that writes past
// the count it was given is caught. Ends after a round of sizes that all read nothing.
template <typename Read>
void ReadVaried(Read read, int reads = kMaxReads)
{
    static constexpr long kSizes[] = {4096, 1, 3, 1000, 7, 4095};
    constexpr int kRound = int(sizeof kSizes / sizeof kSizes[0]);
    // Counts empty reads in a row, not in total. A small size may yield nothing where a larger one
    // still does, so one empty read is not taken as the end; six in a row have tried each size
    // once.
    int empty = 0;
    for (int i = 0; i < reads && empty < kRound; ++i) {
        const long size = kSizes[i % kRound];
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
        const long n = static_cast<long>(read(buffer.data(), size));
        // Catches a handler that reports more than it was asked for, even if it wrote nothing past
        // the buffer. It has to come before Consume(), which relies on n.
        if (n > size) std::abort();
        if (n <= 0) {
            ++empty;
            continue;
        }
        empty = 0;
        Consume(buffer.data(), static_cast<std::size_t>(n));
    }
}

// The input as a byte source in memory, without a file.
inline platform::File MemoryInput(const std::uint8_t* data, std::size_t size)
{
    // The bytes are copied, so the File does not depend on the caller's buffer.
    return platform::File::inMemory(std::vector<BYTE>(data, data + size));
}

inline void FuzzMpeg(const std::uint8_t* data, std::size_t size)
{
    formats::CMpegFile mpeg;
    if (mpeg.Open(MemoryInput(data, size)) != formats::CMpegFile::Ok) return;
    Consume(mpeg.FormatBlock().data(), mpeg.FormatBlockSize());
    auto read = [&](void* buffer, long count) { return mpeg.Read(buffer, std::uint32_t(count)); };
    ReadVaried(read);
    std::uint64_t total = mpeg.TotalSamples();
    for (std::int64_t target : {std::int64_t(total / 2), std::int64_t(total), std::int64_t(total) + 1000, std::int64_t(-1),
                                std::int64_t(0), INT64_MAX}) {
        mpeg.Seek(target);
        ReadVaried(read, 2);
    }
    mpeg.Close();
}

// FLAC handler from memory: description with tags, decoding in varied reads, seeks and reads after them.
inline void FuzzFlac(const std::uint8_t* data, std::size_t size)
{
    tags::TagSet tags;
    formats::CFlacFile flac;
    if (flac.Open(MemoryInput(data, size), &tags, false) != 0) return;
    Consume(flac.Format.data(), flac.Format.size());
    auto read = [&](void* buffer, long count) { return flac.Read(buffer, LONG(count)); };
    ReadVaried(read);
    const ULONGLONG total = flac.TotalSamples;
    for (ULONGLONG target : {total / 2, total, total + 1000, ULONGLONG(0), ~ULONGLONG(0)}) {
        flac.Seek(target);
        ReadVaried(read, 2);
    }
    flac.Close();
}

// Frame index seeks into a parsed stream: the start, the middle, past the end, and back.
inline void SeekFrames(platform::File& input, formats::FrameFormat format, ULONGLONG start, ULONGLONG end,
                       ULONGLONG totalSamples)
{
    formats::CFrameIndex index;
    index.Reset(format, start, end);
    // One index serves all four targets, so what an earlier seek left in it affects the later
    // ones. With 9000 samples they are 4500, 14000, 0 and 3000: ahead, beyond the end, and back
    // again.
    for (ULONGLONG target : {totalSamples / 2, totalSamples + 5000, ULONGLONG(0), totalSamples / 3}) {
        const formats::CFrameIndex::Place place = index.Seek(input, target, 1);
        Consume(&place, sizeof place);
    }
}

// Stream parsers of the coded streams, byte 0 choosing which, from memory; the Ogg describer
// also copies the stream with new comments.
inline void FuzzStreamParsers(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return;
    const std::uint8_t control = data[0];
    ++data;
    --size;
    switch (control % 6) {
    case 0: {
        platform::File input = MemoryInput(data, size);
        formats::CAacInfo info;
        if (info.Parse(input) != 0) break;
        Consume(info.Format.data(), info.Format.size());
        SeekFrames(input, formats::AdtsFrames(), info.DataOffset, info.DataOffset + info.DataSize, info.TotalSamples);
        break;
    }
    case 1: {
        platform::File input = MemoryInput(data, size);
        formats::CAmrInfo info;
        info.Parse(input);
        Consume(info.Format.data(), info.Format.size());
        break;
    }
    case 2: {
        platform::File input = MemoryInput(data, size);
        formats::CAc3Info info;
        if (info.Parse(input) != 0) break;
        Consume(info.Format.data(), info.Format.size());
        SeekFrames(input, formats::Ac3Frames(), 0, info.FileSize, info.TotalSamples);
        break;
    }
    case 3: {
        platform::File input = MemoryInput(data, size);
        formats::CDtsInfo info;
        if (info.Parse(input) != 0) break;
        Consume(info.Format.data(), info.Format.size());
        SeekFrames(input, formats::DtsFrames(), info.DataOffset, info.FileSize, info.TotalSamples);
        break;
    }
    case 4: {
        platform::File input = MemoryInput(data, size);
        formats::CMpegPlusInfo info;
        if (info.Parse(input) == 0) Consume(info.Format.data(), info.Format.size());
        // Completing the header writes the file: that one needs a path.
        formats::CMpegPlusInfo::UpdateHeader(WriteInput(data, size, ".mpc"), 10, 11519);
        break;
    }
    default: {
        platform::File input = MemoryInput(data, size);
        tags::TagSet tags;
        formats::COggVorbisInfo info;
        formats::COggStreamInfo other;
        if (info.Open(input, &tags) == 0) Consume(info.Format.data(), info.Format.size());
        else if (other.Open(input, &tags) == 0) Consume(other.Format.data(), other.Format.size());
        std::FILE* in = size > 0 ? ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb") : nullptr;
        std::FILE* out = std::tmpfile();
        if (in && out) formats::RewriteOggComments(in, out, {{"TITLE", "x"}});
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        break;
    }
    }
}

inline void FuzzId3v2Header(const std::uint8_t* data, std::size_t size)
{
    platform::File file = MemoryInput(data, size);
    tags::Id3v2Header header;
    tags::ReadId3v2Header(file, header);
    tags::TagLocation location;
    file.seek(0);
    tags::LocateId3v2Tag(file, location);
    file.seek(0);
    tags::LocateId3v1Tag(file, location);
}

inline void FuzzRiff(const std::uint8_t* data, std::size_t size)
{
    tags::TagSet tags;
    formats::CRiffFile riff;
    if (riff.Open(MemoryInput(data, size), &tags) != 0) return;
    auto read = [&](void* buffer, long count) { return riff.Read(buffer, LONG(count)); };
    ReadVaried(read);
    LONGLONG half = LONGLONG(riff.DataSize / 2);
    for (LONGLONG offset : {half, LONGLONG(riff.DataSize), LONGLONG(riff.DataSize) + 7, LONGLONG(-1), LONGLONG(0)}) {
        riff.Seek(offset, formats::CRiffFile::OriginData);
        ReadVaried(read, 2);
    }
    riff.Close(0, nullptr);
}

inline void FuzzAiff(const std::uint8_t* data, std::size_t size)
{
    formats::CAiffFile aiff;
    if (aiff.Open(MemoryInput(data, size)) != 0) return;
    auto read = [&](void* buffer, long count) { return aiff.Read(buffer, LONG(count)); };
    ReadVaried(read);
    LONGLONG half = LONGLONG(aiff.DataSize / 2);
    for (auto [offset, origin] : {std::pair{half, formats::CAiffFile::OriginData},
                                  std::pair{LONGLONG(-3), formats::CAiffFile::OriginEnd},
                                  std::pair{LONGLONG(5), formats::CAiffFile::OriginCurrent},
                                  std::pair{LONGLONG(aiff.DataSize) + 9, formats::CAiffFile::OriginData},
                                  std::pair{LONGLONG(0), formats::CAiffFile::OriginData}}) {
        aiff.Seek(offset, origin);
        ReadVaried(read, 2);
    }
    aiff.Close();
}

inline void FuzzOrvif(const std::uint8_t* data, std::size_t size)
{
    platform::File input = MemoryInput(data, size);
    formats::OrvifHeader header;
    if (formats::ReadOrvifHeader(input, header) != 0) return;
    Consume(header.Format.data(), header.Format.size());
    formats::CRawFile raw;
    if (raw.Open(std::move(input)) != 0) return;
    raw.HeaderSize = header.HeaderLength;
    raw.Seek(0, formats::CRawFile::OriginData);
    ReadVaried([&](void* buffer, long count) { return raw.Read(buffer, LONG(count)); });
    raw.Seek(ULONGLONG(header.DataSize / 2), formats::CRawFile::OriginData);
    raw.Close();
}

#ifdef ORVI_FUZZ_HAVE_QCELP
inline void FuzzQcelp(const std::uint8_t* data, std::size_t size)
{
    formats::CQcelpFile qcelp;
    if (qcelp.Open(MemoryInput(data, size)) != 0) return;
    Consume(qcelp.Format.data(), qcelp.Format.size());
    auto read = [&](void* buffer, long count) { return qcelp.Read(buffer, LONG(count)); };
    ReadVaried(read);
    LONG size32 = LONG(qcelp.DataSize & 0x7FFFFFFF);
    for (LONG offset : {size32 / 2, size32, size32 + 3, LONG(-1), LONG(1), LONG(0)}) {
        qcelp.Seek(offset, formats::CQcelpFile::OriginData);
        ReadVaried(read, 2);
    }
    qcelp.Close();
}
#endif

inline void FuzzId3Tag(const std::uint8_t* data, std::size_t size)
{
    platform::File source = platform::File::inMemory({data, data + size});
    // What was read is written again, as a conversion that carries the tags over does.
    for (int version : {2, 1}) {
        tags::TagSet tags;
        tags::Id3Tag tag;
        if (!tag.ReadFile(source, tags, version)) continue;
        for (int written : {2, 1}) {
            tags::Id3Tag out;
            std::uint64_t size = out.FromTagSet(&tags, written);
            std::vector<std::uint8_t> bytes = out.Bytes(written);
            if (bytes.size() != size) std::abort();
        }
    }
    tags::Id3Tag frames;
    frames.ReadFrames(source);
    for (const auto& frame : frames.Frames()) {
        Consume(frame.text.data(), frame.text.size() * sizeof(char16_t));
        Consume(frame.picture.data(), frame.picture.size());
    }
}

inline void FuzzImage(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the decoder, so the BMP reader without its file header is reached too.
    if (size == 0) return;
    // Decoders get the input without the selector byte. A first byte of 8 gives 8 % 5 = 3, the
    // first of the two BMP variants.
    const std::uint8_t* bytes = data + 1;
    std::size_t count = size - 1;
    platform::Image image;
    bool ok = false;
    switch (data[0] % 5) {
    case 0: ok = platform::DecodeImage(bytes, count, image); break;
    case 1: ok = platform::DecodeJpeg(bytes, count, image); break;
    case 2: ok = platform::DecodePng(bytes, count, image); break;
    case 3: ok = platform::DecodeBmp(bytes, count, image, true); break;
    case 4: ok = platform::DecodeBmp(bytes, count, image, false); break;
    }
    if (!ok) return;
    // Pixels take four bytes each with no padding, so a 3 by 2 image has to hold exactly 24. The
    // cast on width makes the whole product std::size_t, so big dimensions do not wrap in a
    // narrower type.
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4) std::abort();
    Consume(image.pixels.data(), image.pixels.size());
}

// Vorbis comments, one per line, read as an Ogg stream's; the bytes also as a picture block, as
// base64 text, and as the image of a front cover in a METADATA_BLOCK_PICTURE comment.
inline void FuzzVorbisComments(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto block = tags::ParsePictureBlock(data, size)) Consume(block->data.data(), block->data.size());
    if (auto bytes = tags::DecodeBase64(text)) Consume(bytes->data(), bytes->size());
    tags::TagSet set;
    tags::VorbisCommentReader reader(set);
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        reader.ApplyOgg(text.substr(at, end - at));
        at = end + 1;
    }
    tags::PictureBlock cover;
    cover.data.assign(data, data + size);
    const std::vector<std::uint8_t> block = tags::SerializePictureBlock(cover);
    reader.ApplyOgg("METADATA_BLOCK_PICTURE=" + tags::EncodeBase64(block.data(), block.size()));
    Consume(set.NamedTags.data(), set.NamedTags.size() * sizeof(tags::NamedTag));
}

// Reads every tag the object took from the file, the picture included.
inline void WalkExtraData(IAudioFile4* file)
{
    // A file without extra data is not an error; the walk just ends.
    com::ComPtr<IUnknown> unknown;
    if (FAILED(file->get_ExtraData(unknown.put())) || !unknown) return;
    auto extra = unknown.as<IExtraData>(IID_IExtraData);
    if (!extra) return;
    // Takes over the string: it reads all its bytes and frees it. The length comes from the BSTR
    // prefix, so embedded null characters do not cut it short, and a null BSTR counts as zero
    // bytes and is freed harmlessly.
    auto text = [](BSTR b) {
        Consume(b, SysStringByteLen(b));
        SysFreeString(b);
    };
    using Getter = HRESULT (IExtraData::*)(BSTR*);
    for (Getter get : {&IExtraData::get_Album, &IExtraData::get_Artist, &IExtraData::get_Comment, &IExtraData::get_Copyright,
                       &IExtraData::get_Title, &IExtraData::get_URL, &IExtraData::get_EncodedBy, &IExtraData::get_Composer,
                       &IExtraData::get_Genre, &IExtraData::get_OriginalArtist}) {
        BSTR value = nullptr;
        if (SUCCEEDED((extra.get()->*get)(&value))) text(value);
    }
    LONG count = 0;
    extra->get_TagsCount(&count);
    // Limits the walk to 1000 tags, so a file that declares a huge number cannot stall the run. If
    // get_TagsCount() fails, count may still be 0 and nothing is read.
    for (LONG i = 0; i < count && i < 1000; ++i) {
        BSTR name = nullptr, value = nullptr;
        if (FAILED(extra->GetTag(i, &name, &value))) continue;
        text(name);
        text(value);
    }
    com::ComPtr<IPictureDisp> picture;
    // Only fetched, to make the component hand out the picture; the ComPtr releases it.
    extra->get_Picture(picture.put());
}

// The extension the audio file target gives its input: the low four bits of the first byte.
inline constexpr std::string_view kAudioFileExtensions[16] = {
    ".wav", ".mp3", ".aif", ".au", ".ogg", ".flac", ".aac", ".ac3",
    ".dts", ".amr", ".mpc", ".qcp", ".orvif", ".raw", ".vox", ".mp2",
};

// The whole component through its COM interface. Byte 0: extension (low 4 bits), compressed
// reads (bit 4), seek mode 1 (bit 5) or 2 (bit 6), reads by duration (bit 7). The file is the
// bytes after it.
inline void FuzzAudioFile(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return;
    // For example 0xB1 selects .mp3 (low bits 1), compressed reads (0x10), seek mode 1 (0x20) and
    // reads by duration (0x80). When bits 5 and 6 are both set, mode 2 is requested last.
    std::uint8_t control = data[0];
    std::string path = WriteInput(data + 1, size - 1, kAudioFileExtensions[control & 15]);

    // COM is initialised on the first run only and left so for the life of the process, because
    // this function is called again for every input.
    static const bool initialised = [] { return SUCCEEDED(CoInitialize(nullptr)); }();
    (void)initialised;
    com::ComPtr<IAudioFile4> file;
    // Failure here means a broken test setup, not a bad input, so it aborts instead of letting
    // every run pass without testing anything.
    if (FAILED(CoCreateInstance(CLSID_AudioFile4, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile4, file.putVoid())) ||
        !file)
        std::abort();

    if (control & 0x10) file->put_CompressedAudio(VARIANT_TRUE);
    if (control & 0x20) file->put_SeekMode(1);
    if (control & 0x40) file->put_SeekMode(2);
    file->put_ExtraDataEnabled(VARIANT_TRUE);

    // Each byte becomes one UTF-16 unit, which gives the right name as long as the scratch path is
    // ASCII.
    std::u16string name(path.begin(), path.end());
    BSTR bstr = SysAllocString(name.c_str());
    HRESULT opened = file->OpenFile(bstr);
    SysFreeString(bstr);
    Trace("OpenFile(%s) = 0x%08X\n", path.c_str(), unsigned(opened));
    if (FAILED(opened)) return;

    // Frame counts (or, with bit 7, durations in ms) that cycle through the reads.
    static constexpr LONG kFrames[] = {4096, 1, 333, 65536};
    static constexpr double kMilliseconds[] = {100.0, 0.5, 33.3, 2000.0};
    // Lives outside the lambda, so the cycle goes on from one call to the next. After 24 full
    // reads it is 24, so the first seek is followed by sizes 0 and 1 and the next by 2 and 3. A
    // read that ends the loop does not advance it.
    int step = 0;
    auto readSome = [&](int reads) {
        for (int i = 0; i < reads; ++i, ++step) {
            com::ComPtr<IUnknown> out;
            HRESULT hr = (control & 0x80) ? file->ReadAudio(kMilliseconds[step % 4], out.put())
                                          : file->ReadAudioSamples(kFrames[step % 4], out.put());
            Trace("  read step %d = 0x%08X\n", step, unsigned(hr));
            if (FAILED(hr) || !out) break;
            auto buffer = out.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
            if (!buffer) break;
            BYTE* bytes = nullptr;
            LONG dataSize = 0, capacity = 0;
            buffer->get_Buffer(&bytes);
            buffer->get_DataSize(&dataSize);
            buffer->get_Capacity(&capacity);
            // Checked before the bytes are touched, since Consume() walks dataSize bytes.
            if (dataSize < 0 || dataSize > capacity) std::abort();
            if (bytes && dataSize > 0) Consume(bytes, std::size_t(dataSize));
            Trace("    %d bytes\n", int(dataSize));
            // An empty buffer is taken as the end of the audio.
            if (dataSize == 0) break;
        }
    };

    WalkExtraData(file.get());
    readSome(24);
    // Remains 0 if the call fails without setting it; the targets are then 0, 0, 1000, -5 and 0
    // ms.
    double duration = 0;
    file->get_audioDuration(&duration);
    for (double target : {duration / 2, duration, duration + 1000.0, -5.0, 0.0}) {
        Trace("Seek(%g) of %g ms\n", target, duration);
        // A failed seek is only traced; the two reads follow anyway, to show that the object is
        // still usable.
        HRESULT sought = file->Seek(target);
        Trace("  = 0x%08X\n", unsigned(sought));
        readSome(2);
    }
    file->CloseFile();
}

// The tag editor rewriting a malformed file. Byte 0: extension (low 3 bits); with bit 3 the new
// comment is long enough that every tag must grow. The file is the bytes after it.
inline constexpr std::string_view kTagEditorExtensions[8] = {".mp3", ".wav", ".aif", ".ogg",
                                                             ".flac", ".aac", ".mpc", ".mp2"};

inline void FuzzTagEditor(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return;
    std::uint8_t control = data[0];
    // A first byte of 12 gives 12 & 7 = 4, a .flac file, and as bit 3 is set, the 5000-character
    // comment.
    std::string path = WriteInput(data + 1, size - 1, kTagEditorExtensions[control & 7]);

    static const bool initialised = [] { return SUCCEEDED(CoInitialize(nullptr)); }();
    (void)initialised;
    com::ComPtr<IAudioFile4TagEditor> editor;
    com::ComPtr<IExtraData> extra;
    if (FAILED(CoCreateInstance(CLSID_AudioFile4TagEditor, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile4TagEditor,
                                editor.putVoid())) ||
        FAILED(CoCreateInstance(CLSID_ExtraData, nullptr, CLSCTX_INPROC_SERVER, IID_IExtraData, extra.putVoid())) ||
        !editor || !extra)
        std::abort();

    // Passes the length explicitly, because a string_view need not end in a null character.
    auto put = [](std::u16string_view text) { return SysAllocStringLen(text.data(), UINT(text.size())); };
    BSTR title = put(u"A title");
    std::u16string longComment((control & 8) ? 5000 : 10, u'c');
    BSTR comment = put(longComment);
    extra->put_Title(title);
    extra->put_Comment(comment);
    extra->put_Year(1999);
    extra->put_TrackNumber(4);
    BSTR name = put(u"MOOD"), value = put(u"calm");
    extra->SetTag(0, name, value);

    std::u16string wide(path.begin(), path.end());
    BSTR file = put(wide);
    // The edit may change the scratch file itself. That does not carry over, as the next input is
    // written with "wb", which empties the file first. The result is ignored because refusing a
    // malformed file is allowed.
    editor->ChangeExtraData(file, extra.get());
    // Strings passed into a COM call still belong to the caller, so they are freed here, after the
    // last use.
    for (BSTR b : {title, comment, name, value, file}) SysFreeString(b);
}

}  // namespace orvi::fuzz
