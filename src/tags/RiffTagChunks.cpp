/*
 * Translates between a TagSet and the tag chunks of a RIFF file: DISP for title and picture, LIST
 * INFO for text fields, and cue with LIST adtl for markers. Reading first finds the code page,
 * then passes each chunk to a ChunkReader, and finally turns marker times from sample frames into
 * milliseconds. Writing appends the chunks to one buffer through a ChunkWriter, whose sizes are
 * filled in as each chunk closes. Both directions share the id tables, so a row added there is
 * read and written alike. Markers are tied to their labels, notes and lengths by cue id, so the
 * cue chunk has to come before the adtl list.
 */
#include "tags/RiffTagChunks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "platform/ByteOrder.h"
#include "platform/CodePage.h"
#include "tags/PictureConvert.h"

namespace orvi::tags {

using platform::PutLe16;
using platform::PutLe32;
using platform::ReadLe16;
using platform::ReadLe32;
using platform::FOURCC;
using platform::makeFourCC;

namespace {

constexpr FOURCC kList = platform::FOURCC_LIST;
constexpr FOURCC kInfo = makeFourCC('I', 'N', 'F', 'O');
constexpr FOURCC kAdtl = makeFourCC('a', 'd', 't', 'l');
constexpr FOURCC kCue = makeFourCC('c', 'u', 'e', ' ');
constexpr FOURCC kDisp = makeFourCC('D', 'I', 'S', 'P');
// Names the code page of the text chunks; it is read but not written.
constexpr FOURCC kCset = makeFourCC('C', 'S', 'E', 'T');
// ID3 tags that other tools keep in a chunk; read with the others (ChunkTags.h).
constexpr FOURCC kId3 = makeFourCC('i', 'd', '3', ' ');
constexpr FOURCC kId3Upper = makeFourCC('I', 'D', '3', ' ');
constexpr FOURCC kLtxt = makeFourCC('l', 't', 'x', 't');
constexpr FOURCC kLabl = makeFourCC('l', 'a', 'b', 'l');
constexpr FOURCC kNote = makeFourCC('n', 'o', 't', 'e');
constexpr FOURCC kData = makeFourCC('d', 'a', 't', 'a');
constexpr FOURCC kRegion = makeFourCC('r', 'g', 'n', ' ');
constexpr FOURCC kTrack = makeFourCC('I', 'T', 'R', 'K');
constexpr FOURCC kCreated = makeFourCC('I', 'C', 'R', 'D');

constexpr DWORD kDispText = 1;
constexpr DWORD kDispBitmap = 8;
// Six 32-bit numbers, as writeMarkers lays them out.
constexpr std::size_t kCuePointBytes = 24;
constexpr std::size_t kLtxtHeaderBytes = 24;
constexpr std::size_t kBmpFileHeaderBytes = 14;

// Ties a chunk id to a TagSet member, so that infoText and writeInfoList can both run from one
// table. INAM holds the album here; the title travels in a DISP chunk.
struct FieldChunk {
    FOURCC id;
    BSTR TagSet::*field;
};

// In the order they are written.
constexpr FieldChunk kFieldChunks[] = {
    {makeFourCC('I', 'A', 'R', 'T'), &TagSet::Artist},    {makeFourCC('I', 'C', 'M', 'T'), &TagSet::Comment},
    {makeFourCC('I', 'C', 'O', 'P'), &TagSet::Copyright}, {makeFourCC('I', 'N', 'A', 'M'), &TagSet::Album},
    {makeFourCC('I', 'G', 'N', 'R'), &TagSet::Genre},     {makeFourCC('I', 'S', 'F', 'T'), &TagSet::EncodedBy},
    {makeFourCC('I', 'C', 'M', 'S'), &TagSet::Composer},  {makeFourCC('I', 'U', 'R', 'L'), &TagSet::URL},
    {makeFourCC('I', 'O', 'A', 'R'), &TagSet::OriginalArtist},
};

// Ids without a TagSet member of their own; they become named tags under these names.
struct NamedChunk {
    FOURCC id;
    std::u16string_view name;
};

constexpr NamedChunk kNamedChunks[] = {
    {makeFourCC('I', 'A', 'R', 'L'), u"ArchivalLocation"}, {makeFourCC('I', 'C', 'R', 'P'), u"Cropped"},
    {makeFourCC('I', 'D', 'I', 'M'), u"Dimensions"},       {makeFourCC('I', 'D', 'P', 'I'), u"DotsPerInch"},
    {makeFourCC('I', 'E', 'N', 'G'), u"Engineer"},         {makeFourCC('I', 'K', 'E', 'Y'), u"Keywords"},
    {makeFourCC('I', 'L', 'G', 'T'), u"Lightness"},        {makeFourCC('I', 'M', 'E', 'D'), u"Medium"},
    {makeFourCC('I', 'P', 'L', 'T'), u"PaletteSetting"},   {makeFourCC('I', 'P', 'R', 'D'), u"Product"},
    {makeFourCC('I', 'S', 'B', 'J'), u"Subject"},          {makeFourCC('I', 'S', 'H', 'P'), u"Sharpness"},
    {makeFourCC('I', 'S', 'R', 'C'), u"Source"},           {makeFourCC('I', 'S', 'R', 'F'), u"SourceForm"},
    {makeFourCC('I', 'T', 'C', 'H'), u"Technician"},
};

// ---- Reading ----------------------------------------------------------------------------------

struct Bytes {
    const BYTE* data;
    std::size_t size;
};

// The sub-chunks of a list body, each wholly inside it; a sub-chunk that runs past the end
// ends the walk.
template <class Visit>
void forEachSubChunk(Bytes body, Visit visit)
{
    // at stays at or below body.size at the loop test, so the unsigned subtraction cannot wrap.
    std::size_t at = 0;
    while (body.size - at >= 8) {
        const FOURCC id = ReadLe32(body.data + at);
        const std::size_t size = ReadLe32(body.data + at + 4);
        if (size > body.size - at - 8) return;
        visit(id, Bytes{body.data + at + 8, size});
        // Chunks start on even offsets, so an odd size has a pad byte behind it that the size does
        // not count: a size of 3 advances by 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
        // Reached when the last sub-chunk is odd and its pad byte is absent; going on would wrap
        // the subtraction above.
        if (at > body.size) return;
    }
}

// Text up to its first zero byte.
std::string_view textOf(Bytes b)
{
    const auto* chars = reinterpret_cast<const char*>(b.data);
    const void* zero = std::memchr(chars, 0, b.size);
    return {chars, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - chars) : b.size};
}

// The leading decimal digits (after blanks) as a number; 0 without digits.
LONG leadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the digits
        // run. A number too large for LONG counts as none, while "2024-05-01" gives 2024.
        if (value > std::numeric_limits<LONG>::max()) return 0;
    }
    return static_cast<LONG>(value);
}

// Applies chunks to a TagSet one at a time. Call take for each chunk in file order, then finish
// once: until then the new markers hold sample frames, and a second call would scale them again.
class ChunkReader {
public:
    // Markers already in the TagSet are in milliseconds, so firstMarker_ keeps finish from
    // converting them.
    ChunkReader(TagSet& tags, UINT codePage) : tags_(tags), codePage_(codePage), firstMarker_(tags.Markers.size()) {}

    void take(FOURCC id, Bytes b)
    {
        if (id == kCue) {
            cuePoints(b);
        } else if (id == kDisp) {
            display(b);
        } else if (id == kList && b.size >= 4) {
            // A list body starts with its four-character type; the sub-chunks follow it.
            const FOURCC type = ReadLe32(b.data);
            const Bytes body{b.data + 4, b.size - 4};
            if (type == kInfo) forEachSubChunk(body, [this](FOURCC sub, Bytes d) { infoText(sub, d); });
            if (type == kAdtl) forEachSubChunk(body, [this](FOURCC sub, Bytes d) { associatedData(sub, d); });
        }
    }

    // Marker positions and lengths read in sample frames, now milliseconds.
    void finish(DWORD samplesPerSecond)
    {
        for (std::size_t i = firstMarker_; i < tags_.Markers.size(); ++i) {
            Marker& m = tags_.Markers[i];
            // 66150 frames at 44100 per second become 1500 ms. A rate of 0 gives 0 instead of a
            // division by zero.
            m.Start = samplesPerSecond ? m.Start * 1000.0 / samplesPerSecond : 0;
            m.Length = samplesPerSecond ? m.Length * 1000.0 / samplesPerSecond : 0;
        }
    }

private:
    std::u16string text(Bytes b) const { return platform::fromCodePage(textOf(b), codePage_); }

    void cuePoints(Bytes b)
    {
        if (b.size < 4) return;
        // The stated count is limited by the points that fit: a 52-byte body that claims 10 points
        // has room for (52 - 4) / 24 = 2.
        const std::size_t count = std::min<std::size_t>(ReadLe32(b.data), (b.size - 4) / kCuePointBytes);
        for (std::size_t i = 0; i < count; ++i) {
            const BYTE* point = b.data + 4 + i * kCuePointBytes;
            // The index is taken before the append, so it is that of the new marker. With a
            // repeated cue id, emplace keeps the first marker as the target, though the later
            // point still adds a marker.
            cueMarkers_.emplace(ReadLe32(point), tags_.Markers.size());
            tags_.AppendMarker(Marker(static_cast<double>(ReadLe32(point + 4)), 0, std::u16string_view(),
                                      std::u16string_view()));
        }
    }

    // A cue id addresses the marker its own cue point made; ids no cue point has are skipped.
    Marker* markerFor(const BYTE* cueId)
    {
        // The map holds indexes because they stay right while more markers are appended.
        const auto found = cueMarkers_.find(ReadLe32(cueId));
        return found == cueMarkers_.end() ? nullptr : &tags_.Markers[found->second];
    }

    void display(Bytes b)
    {
        // A body of 4 bytes or fewer has nothing behind its type number.
        if (b.size <= 4) return;
        const DWORD type = ReadLe32(b.data);
        const Bytes rest{b.data + 4, b.size - 4};
        if (type == kDispText) TagSet::SetText(tags_.Title, text(rest));
        // A picture already in the TagSet stays, so the first bitmap that loads wins.
        if (type == kDispBitmap && !tags_.Picture) bitmap(rest);
    }

    // The bitmap gets a BMP file header in front and becomes the picture.
    void bitmap(Bytes dib)
    {
        // Keeps the whole file's size within the LONG that ConvertPicture takes.
        if (dib.size > 0x7FFFFFFF - kBmpFileHeaderBytes) return;
        std::vector<BYTE> file(kBmpFileHeaderBytes + dib.size);
        file[0] = 'B';
        file[1] = 'M';
        PutLe32(&file[2], static_cast<DWORD>(file.size()));
        // 54 is the 14-byte file header plus a 40-byte bitmap info header.
        PutLe32(&file[10], 54);  // the decoder finds the pixels behind a longer header itself
        std::memcpy(&file[kBmpFileHeaderBytes], dib.data, dib.size);
        BYTE* bytes = file.data();
        LONG count = static_cast<LONG>(file.size());
        IPictureDisp* picture = nullptr;
        // With bytes given and no picture this decodes; picture stays null on failure and the
        // TagSet is left as it was.
        ConvertPicture(&bytes, &count, u"image/bmp", &picture);
        if (picture) tags_.AdoptPicture(picture);
    }

    void infoText(FOURCC id, Bytes b)
    {
        for (const FieldChunk& f : kFieldChunks)
            if (f.id == id) return TagSet::SetText(tags_.*f.field, text(b));
        // Digits are the same in the ANSI code pages, so numbers are taken from the raw bytes
        // without conversion.
        if (id == kTrack) tags_.TrackNumber = leadingNumber(textOf(b));
        if (id == kCreated) tags_.Year = leadingNumber(textOf(b));
        for (const NamedChunk& n : kNamedChunks)
            if (n.id == id) return tags_.AppendNamedTag(n.name, text(b));
    }

    void associatedData(FOURCC id, Bytes b)
    {
        if (b.size < 4) return;
        // Each sub-chunk handled here begins with the id of the cue point it belongs to.
        Marker* marker = markerFor(b.data);
        if (!marker) return;
        const Bytes rest{b.data + 4, b.size - 4};
        // The length needs 4 more bytes behind the id; a shorter ltxt leaves the marker's length
        // alone.
        if (id == kLtxt && b.size >= 8) marker->Length = ReadLe32(b.data + 4);
        if (id == kLabl) TagSet::SetText(marker->Label, text(rest));
        if (id == kNote) TagSet::SetText(marker->Note, text(rest));
    }

    TagSet& tags_;
    UINT codePage_;
    std::size_t firstMarker_;
    std::map<DWORD, std::size_t> cueMarkers_;  // cue id -> index in Markers
};

// ---- Writing ----------------------------------------------------------------------------------

class ChunkWriter {
public:
    std::vector<BYTE>& bytes() { return out_; }

    // Opens a chunk; close() fixes its size and pads it.
    std::size_t open(FOURCC id)
    {
        // An offset, not a pointer, is handed out because the buffer may move as it grows.
        const std::size_t at = out_.size();
        u32(id);
        u32(0);
        return at;
    }
    std::size_t openList(FOURCC type)
    {
        const std::size_t at = open(kList);
        // The type is part of the body, so close counts its 4 bytes in the list's size.
        u32(type);
        return at;
    }
    void close(std::size_t at)
    {
        // The size leaves out the 8 bytes of id and size field. Inner chunks must be closed before
        // the outer one, so that their pad bytes are counted in the outer size.
        const std::size_t size = out_.size() - at - 8;
        PutLe32(&out_[at + 4], static_cast<DWORD>(size));
        // Added after the size is fixed: a 5-byte body is recorded as 5 and takes up 6.
        if (size & 1) out_.push_back(0);
    }

    void u16(WORD v)
    {
        BYTE b[2];
        PutLe16(b, v);
        out_.insert(out_.end(), b, b + 2);
    }
    void u32(DWORD v)
    {
        BYTE b[4];
        PutLe32(b, v);
        out_.insert(out_.end(), b, b + 4);
    }
    void raw(const BYTE* data, std::size_t size) { out_.insert(out_.end(), data, data + size); }
    // The text in the ANSI code page with its zero byte.
    void text(BSTR value)
    {
        const std::string ansi = platform::toAnsi(TagSet::text(value));
        // c_str() ends in a zero byte, so size() + 1 bytes are readable.
        raw(reinterpret_cast<const BYTE*>(ansi.c_str()), ansi.size() + 1);
    }

    void textChunk(FOURCC id, BSTR value)
    {
        if (TagSet::isEmpty(value)) return;
        const std::size_t at = open(id);
        text(value);
        close(at);
    }

private:
    std::vector<BYTE> out_;
};

// Milliseconds as sample frames, truncated and kept inside 32 bits.
DWORD framesOf(double milliseconds, DWORD samplesPerSecond)
{
    const double frames = std::trunc(samplesPerSecond * milliseconds / 1000.0);
    // Written as a negated comparison so that NaN also gives 0, along with zero and negative
    // times.
    if (!(frames > 0)) return 0;
    return frames >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(frames);
}

void writeTitle(ChunkWriter& w, const TagSet& tags)
{
    if (TagSet::isEmpty(tags.Title)) return;
    // A DISP body is a type number followed by the content, the form that ChunkReader::display
    // takes apart.
    const std::size_t at = w.open(kDisp);
    w.u32(kDispText);
    w.text(tags.Title);
    w.close(at);
}

// The picture saved as a BMP file, stored without its file header.
void writeBitmap(ChunkWriter& w, const TagSet& tags)
{
    if (!tags.Picture) return;
    BYTE* bytes = nullptr;
    LONG count = 0;
    IPictureDisp* picture = tags.Picture;
    // A null bytes with a picture set selects encoding; the block it returns is freed below,
    // whether or not a chunk was written.
    ConvertPicture(&bytes, &count, u"image/bmp", &picture);
    if (!bytes) return;
    if (count > static_cast<LONG>(kBmpFileHeaderBytes)) {
        const std::size_t at = w.open(kDisp);
        w.u32(kDispBitmap);
        // ChunkReader::bitmap puts a new file header in front of these bytes when they are read
        // back.
        w.raw(bytes + kBmpFileHeaderBytes, static_cast<std::size_t>(count) - kBmpFileHeaderBytes);
        w.close(at);
    }
    HeapFree(GetProcessHeap(), 0, bytes);
}

void writeNumber(ChunkWriter& w, FOURCC id, LONG value)
{
    // 0 stands for no value, matching what leadingNumber gives for text without digits.
    if (value <= 0) return;
    const std::string digits = std::to_string(value);
    const std::size_t at = w.open(id);
    w.raw(reinterpret_cast<const BYTE*>(digits.c_str()), digits.size() + 1);
    w.close(at);
}

void writeInfoList(ChunkWriter& w, const TagSet& tags)
{
    // The list is written even when no field is set, and is then 12 bytes: id, size and type.
    const std::size_t list = w.openList(kInfo);
    for (const FieldChunk& f : kFieldChunks) w.textChunk(f.id, tags.*f.field);
    // A tag whose name maps to no chunk id is left out.
    for (const NamedTag& tag : tags.NamedTags)
        if (const FOURCC id = RiffNamedTagChunkId(TagSet::text(tag.Name))) w.textChunk(id, tag.Value);
    writeNumber(w, kTrack, tags.TrackNumber);
    writeNumber(w, kCreated, tags.Year);
    w.close(list);
}

void writeMarkers(ChunkWriter& w, const TagSet& tags, DWORD samplesPerSecond)
{
    if (tags.Markers.empty()) return;
    const std::size_t cue = w.open(kCue);
    w.u32(static_cast<DWORD>(tags.Markers.size()));
    // Ids run 1, 2, 3 in marker order. Each pass below counts again from 0 over the same sequence,
    // which is what makes a text or length refer to the right cue point.
    DWORD id = 0;
    for (const Marker& m : tags.Markers) {
        const DWORD position = framesOf(m.Start, samplesPerSecond);
        // A braced list is evaluated left to right, so ++id is the first number of the point. The
        // six values make kCuePointBytes, with the position in the second, where cuePoints reads
        // it, and in the last.
        for (DWORD v : {++id, position, kData, DWORD{0}, DWORD{0}, position}) w.u32(v);
    }
    w.close(cue);

    const std::size_t list = w.openList(kAdtl);
    id = 0;
    for (const Marker& m : tags.Markers) {
        // The body is 12 bytes of numbers, 8 of zero words, 4 of zero and an empty text's zero
        // byte: 25 in all, so close adds a pad byte.
        const std::size_t at = w.open(kLtxt);
        for (DWORD v : {++id, framesOf(m.Length, samplesPerSecond), kRegion}) w.u32(v);
        for (int i = 0; i < 4; ++i) w.u16(0);  // country, language, dialect, code page
        w.u32(0);
        w.raw(reinterpret_cast<const BYTE*>(""), 1);
        w.close(at);
    }
    const auto texts = [&](FOURCC chunk, BSTR Marker::*field) {
        DWORD cueId = 0;
        for (const Marker& m : tags.Markers) {
            // Counted before the null check, so that markers without this text still use up their
            // id.
            ++cueId;
            if (!(m.*field)) continue;
            const std::size_t at = w.open(chunk);
            w.u32(cueId);
            w.text(m.*field);
            w.close(at);
        }
    };
    texts(kNote, &Marker::Note);
    texts(kLabl, &Marker::Label);
    w.close(list);
}

}  // namespace

bool IsRiffTagChunk(FOURCC id, FOURCC listType)
{
    // A LIST of another type is not a tag chunk, so the id alone does not decide.
    if (id == kList) return listType == kInfo || listType == kAdtl;
    return id == kCue || id == kDisp || id == kId3 || id == kId3Upper;
}

// CSET is needed to decode the text but is not itself a tag chunk, hence the separate test for
// readers.
bool IsRiffTagReaderChunk(FOURCC id, FOURCC listType) { return id == kCset || IsRiffTagChunk(id, listType); }

void ReadRiffTagChunks(const std::vector<RiffChunkData>& chunks, DWORD samplesPerSecond, TagSet& tags)
{
    // Found in a pass of its own, since text must be decoded with it even when CSET comes after
    // the text chunks. The last CSET with at least 2 bytes wins; without one the value stays 0.
    UINT codePage = 0;
    for (const RiffChunkData& c : chunks)
        if (c.id == kCset && c.data.size() >= 2) codePage = ReadLe16(c.data.data());
    ChunkReader reader(tags, codePage);
    for (const RiffChunkData& c : chunks) reader.take(c.id, Bytes{c.data.data(), c.data.size()});
    reader.finish(samplesPerSecond);
}

std::vector<BYTE> RiffTagChunkBytes(const TagSet& tags, DWORD samplesPerSecond)
{
    ChunkWriter w;
    writeTitle(w, tags);
    writeBitmap(w, tags);
    writeInfoList(w, tags);
    // writeMarkers puts cue ahead of adtl, the order in which ChunkReader can match ids.
    writeMarkers(w, tags, samplesPerSecond);
    // bytes() returns a reference, so the move is what avoids copying the buffer; the writer is
    // not used afterwards.
    return std::move(w.bytes());
}

FOURCC RiffNamedTagChunkId(std::u16string_view name)
{
    // The table goes first and names must match exactly: u"Engineer" gives IENG.
    for (const NamedChunk& n : kNamedChunks)
        if (n.name == name) return n.id;
    // Any other name of four characters serves as the chunk id itself; 0 tells writeInfoList to
    // skip the tag. infoText reads back only ids that are in its tables.
    if (name.size() != 4) return 0;
    const std::string ansi = platform::toAnsi(name);
    if (ansi.size() < 4) return 0;
    return makeFourCC(ansi[0], ansi[1], ansi[2], ansi[3]);
}

}  // namespace orvi::tags
