/*
 * Reads ID3 tags from audio files into a TagSet and builds new ones from it. For version 2,
 * reading turns the tag's bytes into frames_ and then copies those frames into the TagSet;
 * building fills frames_ from the TagSet and turns them into bytes. Version 1 takes the same two
 * directions through the single record v1_. The row of a frame in the type table links both ways,
 * because its layout picks the reader and the writer. Building has to come before asking for the
 * bytes, which are made from whatever frames_ or v1_ holds at that time. Tags of versions 2.2, 2.3
 * and 2.4 can be read, while version 2 output is written as 2.3.
 */
#include "tags/Id3Tag.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "com/Text.h"
#include "platform/ByteOrder.h"
#include "platform/CodePage.h"
#include "tags/Genres.h"
#include "tags/Id3v2Header.h"
#include "tags/PictureConvert.h"

namespace orvi::tags {
namespace {

using Kind = Id3ValueKind;

// A frame's row is its index in this table. The layout in the third column picks the reader and
// writer, and Kind::Integer also makes the text be parsed into a number. Lookup is a plain search,
// so rows need no sorting, but an identifier must appear once because the first match is taken.
const Id3FrameType kFrameTypes[] = {
    {"AENC", Kind::Text, 2, "Audio encryption"},
    {"APIC", Kind::Picture, kLayoutPicture, "Attached picture"},
    {"COMM", Kind::Text, kLayoutComment, "Comments"},
    {"COMR", Kind::Binary, 2, "Commercial frame"},
    {"ENCR", Kind::Binary, 5, "Encryption method registration"},
    {"EQUA", Kind::Binary, 2, "Equalization"},
    {"ETCO", Kind::Binary, 2, "Event timing codes"},
    {"GEOB", Kind::Binary, 4, "General encapsulated object"},
    {"GRID", Kind::Binary, 5, "Group identification registration"},
    {"IPLS", Kind::Binary, 10, "Involved people list"},
    {"LINK", Kind::Binary, 3, "Linked information"},
    {"MCDI", Kind::Binary, 2, "Music CD identifier"},
    {"MLLT", Kind::Binary, 2, "MPEG location lookup table"},
    {"OWNE", Kind::Binary, 2, "Ownership frame"},
    {"PRIV", Kind::Binary, 12, "Private frame"},
    {"PCNT", Kind::Binary, 6, "Play counter"},
    {"POPM", Kind::Binary, 7, "Popularimeter"},
    {"POSS", Kind::Binary, 2, "Position synchronisation frame"},
    {"RBUF", Kind::Binary, 2, "Recommended buffer size"},
    {"RVAD", Kind::Binary, 2, "Relative volume adjustment"},
    {"RVRB", Kind::Binary, 2, "Reverb"},
    {"SYLT", Kind::Binary, 11, "Synchronized lyric/text"},
    {"SYTC", Kind::Binary, 2, "Synchronized tempo codes"},
    {"TALB", Kind::Text, kLayoutText, "Album/Movie/Show title"},
    {"TBPM", Kind::Text, kLayoutText, "BPM (beats per minute)"},
    {"TCOM", Kind::Text, kLayoutText, "Composer"},
    {"TCON", Kind::Text, kLayoutText, "Content type"},
    {"TCOP", Kind::Text, kLayoutText, "Copyright message"},
    {"TDAT", Kind::Text, kLayoutText, "Date"},
    {"TDLY", Kind::Text, kLayoutText, "Playlist delay"},
    {"TENC", Kind::Text, kLayoutText, "Encoded by"},
    {"TEXT", Kind::Text, kLayoutText, "Lyricist/Text writer"},
    {"TFLT", Kind::Text, kLayoutText, "File type"},
    {"TIME", Kind::Text, kLayoutText, "Time"},
    {"TIT1", Kind::Text, kLayoutText, "Content group description"},
    {"TIT2", Kind::Text, kLayoutText, "Title/songname/content description"},
    {"TIT3", Kind::Text, kLayoutText, "Subtitle/Description refinement"},
    {"TKEY", Kind::Text, kLayoutText, "Initial key"},
    {"TLAN", Kind::Text, kLayoutText, "Language(s)"},
    {"TLEN", Kind::Text, kLayoutText, "Length"},
    {"TMED", Kind::Text, kLayoutText, "Media type"},
    {"TOAL", Kind::Text, kLayoutText, "Original album/movie/show title"},
    {"TOFN", Kind::Text, kLayoutText, "Original filename"},
    {"TOLY", Kind::Text, kLayoutText, "Original lyricist(s)/text writer(s)"},
    {"TOPE", Kind::Text, kLayoutText, "Original artist(s)/performer(s)"},
    {"TORY", Kind::Text, kLayoutText, "Original release year"},
    {"TOWN", Kind::Text, kLayoutText, "File owner/licensee"},
    {"TPE1", Kind::Text, kLayoutText, "Lead performer(s)/Soloist(s)"},
    {"TPE2", Kind::Text, kLayoutText, "Band/orchestra/accompaniment"},
    {"TPE3", Kind::Text, kLayoutText, "Conductor/performer refinement"},
    {"TPE4", Kind::Text, kLayoutText, "Interpreted, remixed, or otherwise modified by"},
    {"TPOS", Kind::Text, kLayoutText, "Part of a set"},
    {"TPUB", Kind::Text, kLayoutText, "Publisher"},
    {"TRCK", Kind::Integer, kLayoutText, "Track number/Position in set"},
    {"TRDA", Kind::Text, kLayoutText, "Recording dates"},
    {"TRSN", Kind::Text, kLayoutText, "Internet radio station name"},
    {"TRSO", Kind::Text, kLayoutText, "Internet radio station owner"},
    {"TSIZ", Kind::Text, kLayoutText, "Size"},
    {"TSRC", Kind::Text, kLayoutText, "ISRC (international standard recording code)"},
    {"TSSE", Kind::Text, kLayoutText, "Software/Hardware and settings used for encoding"},
    {"TXXX", Kind::Text, kLayoutUserText, "User defined text information frame"},
    {"TYER", Kind::Integer, kLayoutText, "Year"},
    {"UFID", Kind::Binary, 16, "Unique file identifier"},
    {"USER", Kind::Binary, 13, "Terms of use"},
    {"USLT", Kind::Text, kLayoutComment, "Unsychronized lyric/text transcription"},
    {"WCOM", Kind::Text, kLayoutUrl, "Commercial information"},
    {"WCOP", Kind::Text, kLayoutUrl, "Copyright/Legal information"},
    {"WOAF", Kind::Text, kLayoutUrl, "Official audio file webpage"},
    {"WOAR", Kind::Text, kLayoutUrl, "Official artist/performer webpage"},
    {"WOAS", Kind::Text, kLayoutUrl, "Official audio source webpage"},
    {"WORS", Kind::Text, kLayoutUrl, "Official internet radio station homepage"},
    {"WPAY", Kind::Text, kLayoutUrl, "Payment"},
    {"WPUB", Kind::Text, kLayoutUrl, "Publishers official webpage"},
    {"WXXX", Kind::Text, kLayoutUserUrl, "User defined URL link frame"},
    // Version 2.4 writes the year as a recording time.
    {"TDRC", Kind::Integer, kLayoutText, "Recording time"},
};

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kFrameHeaderSize = 10;
constexpr std::uint64_t kLargestTagSize = 0x0FFFFFFF;  // what a synchsafe size can state
constexpr std::uint8_t kPictureFrontCover = 3;
// These codes are not the version bytes of the file: 2.3 is code 2 here but byte 3 in the tag
// header that Bytes writes. They rise with the version, which the "less than kVersionCode23" tests
// rely on.
constexpr int kVersionCode22 = 0;
constexpr int kVersionCode23 = 2;
constexpr int kVersionCode24 = 3;

// The first byte of a text, comment, user URL or picture frame. It comes from the file, so a frame
// can hold a value outside this list.
enum Encoding : std::uint8_t { kLatin1 = 0, kUtf16 = 1, kUtf16BigEndian = 2, kUtf8 = 3 };

// ---- Integers -------------------------------------------------------------------------

std::uint32_t synchsafe(const std::uint8_t* p)
{
    // Seven bits count in each byte, most significant byte first, and the top bit is masked off.
    // The bytes 00 00 02 01 give 2 * 128 + 1 = 257.
    return (std::uint32_t(p[0] & 0x7F) << 21) | (std::uint32_t(p[1] & 0x7F) << 14) | (std::uint32_t(p[2] & 0x7F) << 7) |
           std::uint32_t(p[3] & 0x7F);
}
void putSynchsafe(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    // Clamped because a value above 28 bits would lose its high bits and state a much smaller
    // size.
    const auto v = static_cast<std::uint32_t>(std::min(value, kLargestTagSize));
    // The highest group of seven bits goes first, so 257 is written as 00 00 02 01.
    for (int shift = 21; shift >= 0; shift -= 7) out.push_back(std::uint8_t((v >> shift) & 0x7F));
}

// The decimal number at the start of text ("3/12" gives 3); 0 when there is none.
LONG leadingNumber(std::u16string_view text)
{
    // Only blanks are skipped; other characters in front of the digits give 0.
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ') ++i;
    bool negative = false;
    // The sign is consumed whichever it is, so "+5" reads as 5.
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Testing after each digit keeps the 64-bit value from overflowing however long the digit
        // run is. Larger numbers end at the limits of a 32-bit LONG: "9999999999" gives
        // 2147483647.
        if (value > 0x7FFFFFFF) return negative ? LONG(-0x7FFFFFFF - 1) : LONG(0x7FFFFFFF);
    }
    return static_cast<LONG>(negative ? -value : value);
}

// ---- Text of frames -------------------------------------------------------------------

// A view of a frame's data that never reads outside it.
struct Span {
    // Borrowed, not owned: the buffer has to outlive the span.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    // An offset at or past the end gives an empty span instead of letting size - offset wrap
    // around, so calls can be chained without checking between them.
    Span from(std::size_t offset) const { return offset >= size ? Span{data + size, 0} : Span{data + offset, size - offset}; }
};

bool wideEncoding(std::uint8_t encoding) { return encoding == kUtf16 || encoding == kUtf16BigEndian; }

// Length of the string at the start of bytes up to its terminator, and the bytes it
// takes with the terminator; npos when there is no terminator.
std::size_t terminatedLength(Span bytes, std::uint8_t encoding, std::size_t* withTerminator)
{
    // Wide text is searched in steps of two, so only a zero pair on an even offset ends it. In 41
    // 00 00 01 the zeros at offsets 1 and 2 belong to different characters. In 41 00 00 00 the
    // length is 2 and the terminator brings it to 4.
    if (wideEncoding(encoding)) {
        for (std::size_t i = 0; i + 1 < bytes.size; i += 2) {
            if (bytes.data[i] == 0 && bytes.data[i + 1] == 0) {
                *withTerminator = i + 2;
                return i;
            }
        }
    } else {
        const void* zero = std::memchr(bytes.data, 0, bytes.size);
        if (zero) {
            const auto length = std::size_t(static_cast<const std::uint8_t*>(zero) - bytes.data);
            *withTerminator = length + 1;
            return length;
        }
    }
    // withTerminator is not written in this case, so callers test the result before using it.
    return std::string::npos;
}

std::u16string decodeUtf16(Span bytes, bool bigEndian)
{
    // A byte order mark at the start overrides the order passed in and is not part of the text.
    // Without one the argument decides, which is little endian for kUtf16.
    if (bytes.size >= 2) {
        if (bytes.data[0] == 0xFF && bytes.data[1] == 0xFE) {
            bigEndian = false;
            bytes = bytes.from(2);
        } else if (bytes.data[0] == 0xFE && bytes.data[1] == 0xFF) {
            bigEndian = true;
            bytes = bytes.from(2);
        }
    }
    std::u16string text;
    text.reserve(bytes.size / 2);
    // Taking whole pairs only drops an odd last byte instead of reading past the span.
    for (std::size_t i = 0; i + 1 < bytes.size; i += 2) {
        // The bytes 00 41 are U+0041 in big endian order, 41 00 in little endian order.
        const char16_t c = bigEndian ? char16_t((bytes.data[i] << 8) | bytes.data[i + 1])
                                     : char16_t(bytes.data[i] | (bytes.data[i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

// Stops at the first zero byte but does not require one: unterminated text is taken up to the end
// of the span.
std::u16string decode8Bit(Span bytes)
{
    const void* zero = std::memchr(bytes.data, 0, bytes.size);
    const std::size_t length = zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - bytes.data) : bytes.size;
    return platform::fromAnsi(reinterpret_cast<const char*>(bytes.data), length);
}

// Text in one of the four encodings, cut at its first terminator.
std::u16string decodeText(std::uint8_t encoding, Span bytes)
{
    switch (encoding) {
    case kLatin1: return decode8Bit(bytes);
    case kUtf16: return decodeUtf16(bytes, false);
    case kUtf16BigEndian: return decodeUtf16(bytes, true);
    case kUtf8: {
        const void* zero = std::memchr(bytes.data, 0, bytes.size);
        const std::size_t length = zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - bytes.data) : bytes.size;
        return com::fromUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data), length));
    }
    // An encoding byte outside the four known values gives empty text, not an error, so the frame
    // itself is still kept.
    default: return {};
    }
}

// Version 2.4 text frames hold a list: strings each ended by a terminator. The tag set keeps
// several values joined with "; ".
std::u16string decodeTextList(std::uint8_t encoding, Span bytes)
{
    // The version 2.4 bytes "Rock", 0, "Pop", 0 become "Rock; Pop". Empty strings in the list are
    // left out, so they add no separator.
    std::u16string joined;
    while (bytes.size > 0) {
        std::size_t taken = 0;
        // The length is measured apart from decoding because decodeText returns the characters,
        // not how many bytes they took.
        const bool terminated = terminatedLength(bytes, encoding, &taken) != std::string::npos;
        const std::u16string value = decodeText(encoding, bytes);
        if (!value.empty()) {
            if (!joined.empty()) joined += kValueSeparator;
            joined += value;
        }
        // The last string may lack a terminator. It has been added by now, and taken is still 0,
        // so going on would repeat it forever.
        if (!terminated) break;
        bytes = bytes.from(taken);
    }
    return joined;
}

// Skips an encoded description and its terminator; false when there is no terminator.
bool skipDescription(Span& bytes, std::uint8_t encoding)
{
    // The span moves only on success; on false the caller still has it as it was.
    std::size_t taken = 0;
    if (terminatedLength(bytes, encoding, &taken) == std::string::npos) return false;
    bytes = bytes.from(taken);
    return true;
}

// ---- Frame readers by layout ----------------------------------------------------------

bool readTextFrame(Id3Frame& frame, Span data)
{
    // A frame without data counts as read, so it is kept with no text. The other readers treat
    // short data the same way; false is left for layouts that have no reader.
    if (data.size == 0) return true;
    frame.encoding = data.data[0];
    // Only version 2.4 is read as a list. Earlier versions stop at the first terminator and ignore
    // what follows it. Frames from version 2.2 carry the 2.3 code and therefore take the second
    // path.
    frame.text = frame.header.version == kVersionCode24 ? decodeTextList(frame.encoding, data.from(1))
                                                        : decodeText(frame.encoding, data.from(1));
    return true;
}

// Encoding, language, description, text.
bool readCommentFrame(Id3Frame& frame, Span data)
{
    // One encoding byte and three language bytes come before the description. The language is
    // skipped and not stored.
    if (data.size < 4) return true;
    frame.encoding = data.data[0];
    Span rest = data.from(4);
    // Without the terminator there is no telling where the description ends, so the frame is kept
    // with empty text.
    if (!skipDescription(rest, frame.encoding)) return true;
    frame.text = decodeText(frame.encoding, rest);
    return true;
}

// Unlike the other text layouts, this one has no encoding byte: the URL starts at the first byte.
bool readUrlFrame(Id3Frame& frame, Span data)
{
    frame.text = decode8Bit(data);
    return true;
}

// Encoding, description, then the URL in 8 bits (zero bytes in front of it are skipped).
bool readUserUrlFrame(Id3Frame& frame, Span data)
{
    if (data.size == 0) return true;
    frame.encoding = data.data[0];
    Span rest = data.from(1);
    if (!skipDescription(rest, frame.encoding)) return true;
    while (rest.size > 0 && rest.data[0] == 0) rest = rest.from(1);
    // The encoding byte applies to the description only. decode8Bit stops at a zero byte, so one
    // left in front would make the URL empty.
    frame.text = decode8Bit(rest);
    return true;
}

// Encoding, MIME type, picture type, description, image bytes.
bool readPictureFrame(Id3Frame& frame, Span data)
{
    if (data.size == 0) return true;
    frame.encoding = data.data[0];
    Span rest = data.from(1);
    // The MIME type is in 8 bits whatever the encoding byte says, so it is skipped as kLatin1. Its
    // value is not kept. The size test covers the picture type byte read next.
    if (!skipDescription(rest, kLatin1) || rest.size == 0) return true;
    frame.pictureType = rest.data[0];
    rest = rest.from(1);
    // The description does follow the encoding byte, so in UTF-16 its terminator is two bytes.
    // Searching for a single zero would stop inside the text and leave part of it in front of the
    // image.
    if (!skipDescription(rest, frame.encoding)) return true;
    // Copied because the span points into the caller's buffer, which is gone once the tag has been
    // parsed.
    frame.picture.assign(rest.data, rest.data + rest.size);
    return true;
}

// False for layouts that are not read.
bool readFrameData(Id3Frame& frame, Span data)
{
    // frame.row must be a valid table row by now; both parsers set it only after a successful
    // lookup.
    const Id3FrameType& type = kFrameTypes[frame.row];
    bool read = false;
    switch (type.layout) {
    case kLayoutText: read = readTextFrame(frame, data); break;
    case kLayoutComment: read = readCommentFrame(frame, data); break;
    case kLayoutUrl: read = readUrlFrame(frame, data); break;
    case kLayoutUserUrl: read = readUserUrlFrame(frame, data); break;
    case kLayoutPicture: read = readPictureFrame(frame, data); break;
    // The callers drop a frame when this returns false, so frames_ does not receive layouts
    // without a reader.
    default: return false;
    }
    // Needs the text, so it comes after the reader. A recording time such as "2004-05-01" gives
    // 2004, which lets TDRC serve as a year.
    if (type.kind == Kind::Integer) frame.value = leadingNumber(frame.text);
    return read;
}

// ---- Frame format flags ---------------------------------------------------------------

// What the format byte says about the bytes in front of the frame data and whether the
// data can be read at all. The bits differ between versions 2.3 and 2.4.
struct FrameFormat {
    // False for compressed or encrypted data, which is skipped instead of being taken for text or
    // image bytes.
    bool readable = true;
    bool grouped = false;
    std::size_t prefix = 0;  // bytes between the frame header and the data
};

FrameFormat frameFormat(int version, std::uint8_t format)
{
    FrameFormat f;
    if (version == kVersionCode24) {
        f.readable = (format & (0x08 | 0x04)) == 0;  // compression, encryption
        f.grouped = (format & 0x40) != 0;
        // A format byte of 0x41 means grouped with a data length: 1 + 4 = 5 bytes to skip. The
        // grouping byte comes first, where parseFrames reads it.
        f.prefix = (f.grouped ? 1 : 0) + ((format & 0x01) ? 4 : 0);  // grouping byte, data length
    } else {
        // The same bit has another meaning here: 0x40 marks encryption in version 2.3 but grouping
        // in 2.4. Frames refused here are skipped whole, so any extra bytes they carry need no
        // counting in the prefix.
        f.readable = (format & (0x80 | 0x40)) == 0;
        f.grouped = (format & 0x20) != 0;
        f.prefix = f.grouped ? 1 : 0;
    }
    return f;
}

// ---- Frame writers --------------------------------------------------------------------

void putUtf16(std::vector<std::uint8_t>& out, std::u16string_view text)
{
    // Low byte first, to match the FF FE mark that putFrameData writes in front. Surrogate pairs
    // pass through as two units.
    for (char16_t c : text) {
        out.push_back(std::uint8_t(c & 0xFF));
        out.push_back(std::uint8_t(c >> 8));
    }
}

// The fixed bytes of each case are counted again in dataSizeFor. Change both together, or the size
// stated in the frame header no longer matches the data and a reader loses the frames after it.
void putFrameData(std::vector<std::uint8_t>& out, const Id3Frame& frame)
{
    static constexpr std::uint8_t bom[2] = {0xFF, 0xFE};
    switch (kFrameTypes[frame.row].layout) {
    case kLayoutText:
        out.push_back(kUtf16);
        out.insert(out.end(), bom, bom + 2);
        putUtf16(out, frame.text);
        break;
    case kLayoutComment:
        // Ten bytes: the encoding, three zero bytes for the language, then an empty description
        // made of a byte order mark and a two-byte terminator, then the mark of the text itself.
        out.insert(out.end(), {kUtf16, 0, 0, 0, 0xFF, 0xFE, 0, 0, 0xFF, 0xFE});
        putUtf16(out, frame.text);
        break;
    case kLayoutUserUrl: {
        // Five bytes: the encoding and an empty UTF-16 description with its mark and terminator.
        // The URL follows in 8 bits without a terminator, as the frame size ends it.
        out.insert(out.end(), {kUtf16, 0xFF, 0xFE, 0, 0});
        const std::string url = platform::toAnsi(frame.text);
        out.insert(out.end(), url.begin(), url.end());
        break;
    }
    case kLayoutPicture: {
        // FromTagSet asks PictureBytes for image/jpeg to match this fixed type. Bytes given to
        // AddPictureFrame directly are labelled the same way, whatever their format.
        static constexpr char mime[] = "image/jpeg";
        out.push_back(kLatin1);
        out.insert(out.end(), mime, mime + sizeof mime);  // with its terminator
        out.push_back(frame.pictureType);
        out.push_back(0);  // empty description
        out.insert(out.end(), frame.picture.begin(), frame.picture.end());
        break;
    }
    default: break;
    }
}

// framesSize and Bytes both ask this, so a frame left out of the output is left out of the stated
// size too. kLayoutUrl frames can be read but are not among those written.
bool writtenLayout(int layout)
{
    return layout == kLayoutText || layout == kLayoutComment || layout == kLayoutUserUrl || layout == kLayoutPicture;
}

// For "Abba" as a title this is 3 + 2 * 4 = 11 bytes: encoding, byte order mark and four UTF-16
// units. The 14 of a picture are the encoding, "image/jpeg" with its terminator (11), the picture
// type and the empty description.
std::uint32_t dataSizeFor(const Id3Frame& frame)
{
    switch (kFrameTypes[frame.row].layout) {
    case kLayoutText: return std::uint32_t(3 + 2 * frame.text.size());
    case kLayoutComment: return std::uint32_t(10 + 2 * frame.text.size());
    case kLayoutUserUrl: return std::uint32_t(5 + platform::toAnsi(frame.text).size());
    case kLayoutPicture: return std::uint32_t(14 + frame.picture.size());
    default: return 0;
    }
}

// Four characters are copied without a length check, so id must hold at least that many. The
// version is set to 2.3, the one that is written.
Id3Frame newFrame(std::string_view id, int row)
{
    Id3Frame frame;
    std::memcpy(frame.header.id.data(), id.data(), 4);
    frame.header.version = kVersionCode23;
    frame.row = row;
    return frame;
}

// The version 2.3 identifier of a version 2.2 frame, or null.
const char* laterFrameId(std::string_view id)
{
    // Version 2.2 identifiers that are not listed give null, and the parser then skips their
    // frames. PIC needs more than the new name, since its data is laid out differently;
    // parseFramesVersion22 rearranges it.
    static constexpr std::pair<std::string_view, const char*> kLater[] = {
        {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
        {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TYE", "TYER"}, {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TCO", "TCON"},
        {"TCM", "TCOM"}, {"TCR", "TCOP"}, {"TEN", "TENC"}, {"TOA", "TOPE"}, {"TOT", "TOAL"}, {"TOL", "TOLY"},
        {"TOR", "TORY"}, {"TXT", "TEXT"}, {"TPB", "TPUB"}, {"TBP", "TBPM"}, {"TKE", "TKEY"}, {"TLA", "TLAN"},
        {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TRC", "TSRC"}, {"TSS", "TSSE"}, {"TDA", "TDAT"}, {"TIM", "TIME"},
        {"TXX", "TXXX"}, {"COM", "COMM"}, {"ULT", "USLT"}, {"WXX", "WXXX"}, {"WAF", "WOAF"}, {"WAR", "WOAR"},
        {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"PIC", "APIC"},
    };
    for (const auto& [old, later] : kLater)
        if (old == id) return later;
    return nullptr;
}

}  // namespace

// Returns the row, or -1 for an unknown identifier. The packed identifiers are computed once, on
// the first call, and stay in table order, so a position in ids is also a row in kFrameTypes.
int FindId3FrameType(std::uint32_t id)
{
    static const auto ids = [] {
        std::array<std::uint32_t, std::size(kFrameTypes)> values{};
        for (std::size_t row = 0; row < values.size(); ++row) values[row] = Id3FrameId(kFrameTypes[row].id);
        return values;
    }();
    const auto found = std::find(ids.begin(), ids.end(), id);
    return found == ids.end() ? -1 : static_cast<int>(found - ids.begin());
}

// The row is not checked: it must be from 0 to Id3FrameTypeCount() - 1, so the -1 of a failed
// lookup must not get here.
const Id3FrameType& Id3FrameTypeAt(int row) { return kFrameTypes[row]; }
int Id3FrameTypeCount() { return static_cast<int>(std::size(kFrameTypes)); }

// ---- Reading --------------------------------------------------------------------------

bool Id3Tag::ReadFrames(const std::string& path)
{
    platform::File file;
    if (!file.open(path, platform::OpenMode::Read, platform::ShareRead | platform::ShareWrite)) {
        // The overload below clears the frames itself. Here the file did not open, so frames of an
        // earlier file have to be removed separately.
        frames_.clear();
        return false;
    }
    return ReadFrames(file);
}

bool Id3Tag::ReadFrames(platform::File& file)
{
    // Cleared before the first test, so a failure leaves no frames instead of those of the
    // previous file.
    frames_.clear();
    const platform::KeptPosition kept(file);
    const std::int64_t fileSize = file.size();
    Id3v2Header header;
    if (fileSize <= 0 || file.seek(0) != 0 || !ReadId3v2Header(file, header)) return false;
    // A tag that claims to be larger than the whole file is refused. The version test lets through
    // 2.2 and everything from 2.3 up, and refuses a code between them.
    if (header.size > std::uint64_t(fileSize) || (header.version < kVersionCode23 && header.version != kVersionCode22))
        return false;

    // The frames as far as the tag and the file hold them; the size is bounded by the file's.
    const std::uint64_t tagEnd = std::min<std::uint64_t>(kHeaderSize + header.size, std::uint64_t(fileSize));
    // A tag without room for frames is still a valid tag, so the result is true with frames_
    // empty. The test also keeps the subtraction below from wrapping around.
    if (header.framesStart >= tagEnd) return true;
    std::vector<std::uint8_t> frames(static_cast<std::size_t>(tagEnd - header.framesStart));
    if (!file.readAt(std::int64_t(header.framesStart), frames.data(), std::int64_t(frames.size()))) return false;
    // Version 2.2 has shorter frame headers and needs its own parser; read with the other one,
    // every position after the first header would be wrong.
    if (header.version == kVersionCode22)
        parseFramesVersion22(frames.data(), frames.size());
    else
        parseFrames(frames.data(), frames.size(), header.version);
    return true;
}

// Version 2.2: three-letter identifiers and three-byte sizes, no flags. The frames that have a
// later counterpart are read as that frame; a picture names its image format in three letters
// where later versions give a MIME type.
void Id3Tag::parseFramesVersion22(const std::uint8_t* frames, std::size_t end)
{
    // Three letters and three size bytes.
    constexpr std::size_t kHeader22 = 6;
    std::size_t pos = 0;
    while (pos + kHeader22 <= end) {
        const std::uint8_t* h = frames + pos;
        if (h[0] == 0) break;  // padding
        // Plain big endian with all eight bits in use: 00 01 02 gives 258.
        const std::uint32_t dataSize = (std::uint32_t(h[3]) << 16) | (std::uint32_t(h[4]) << 8) | h[5];
        const std::size_t dataStart = pos + kHeader22;
        // Compared by subtraction, which cannot wrap because the loop condition ensures that
        // dataStart is at most end. A frame that runs past the tag ends the reading.
        if (dataSize > end - dataStart) break;
        // Moved on before the frame is examined, so each continue below goes to the next frame.
        pos = dataStart + dataSize;

        const char* id = laterFrameId(std::string_view(reinterpret_cast<const char*>(h), 3));
        const int row = id ? FindId3FrameType(Id3FrameId(id)) : -1;
        if (row < 0) continue;
        Span data{frames + dataStart, dataSize};
        std::vector<std::uint8_t> picture;
        if (std::string_view(id) == "APIC") {
            // Encoding, three format letters and the picture type are the least a picture can
            // have.
            if (dataSize < 5) continue;
            picture.push_back(data.data[0]);
            // Builds the later layout: "JPG" becomes "image/jpg" with a terminator. The picture
            // type, description and image from offset 4 on are the same in both layouts and are
            // copied as they are.
            const std::string mime = "image/" + std::string(reinterpret_cast<const char*>(data.data + 1), 3);
            for (char c : mime) picture.push_back(std::uint8_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            picture.push_back(0);
            picture.insert(picture.end(), data.data + 4, data.data + dataSize);
            // data now points into picture, which is why that vector is declared outside this
            // block: it has to live until readFrameData has copied the image.
            data = Span{picture.data(), picture.size()};
        }
        Id3Frame frame = newFrame(id, row);
        frame.header.totalSize = dataSize + kFrameHeaderSize;
        frame.header.dataSize = dataSize;
        if (readFrameData(frame, data)) frames_.push_back(std::move(frame));
    }
}

void Id3Tag::parseFrames(const std::uint8_t* frames, std::size_t end, int version)
{
    std::size_t pos = 0;
    while (pos + kFrameHeaderSize <= end) {
        const std::uint8_t* h = frames + pos;
        // Padding is recognised by four zero bytes, which no identifier in the table can match.
        if (h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 0) break;  // padding
        // The two versions read the same bytes differently: 00 00 02 01 is 257 in version 2.4 and
        // 513 in 2.3. Choosing the wrong one would misplace every later frame once a size exceeds
        // 127.
        const std::uint32_t dataSize = version == kVersionCode24 ? synchsafe(h + 4) : platform::ReadBe32(h + 4);
        const std::size_t dataStart = pos + kFrameHeaderSize;
        // A frame that runs past the tag ends the reading: what follows cannot be located.
        if (dataSize > end - dataStart) break;
        // Set before the tests below, so frames that are skipped still advance the loop.
        pos = dataStart + dataSize;

        const FrameFormat format = frameFormat(version, h[9]);
        const int row = FindId3FrameType(platform::ReadBe32(h));
        // The prefix test keeps dataSize - format.prefix from wrapping around. It also ensures
        // that a grouped frame really has the grouping byte read below.
        if (!format.readable || row < 0 || format.prefix > dataSize) continue;

        Id3Frame frame;
        std::memcpy(frame.header.id.data(), h, 4);
        frame.header.totalSize = dataSize + kFrameHeaderSize;
        frame.header.flags = {h[8], h[9]};
        frame.header.version = version;
        frame.header.dataSize = dataSize;
        // -1 stands for no group, as every byte value can be a group.
        frame.header.grouping = format.grouped ? frames[dataStart] : -1;
        frame.row = row;
        const Span data{frames + dataStart + format.prefix, dataSize - format.prefix};
        if (readFrameData(frame, data)) frames_.push_back(std::move(frame));
    }
}

bool Id3Tag::ReadFile(const std::string& path, TagSet& tags, int version)
{
    platform::File file;
    if (!file.open(path, platform::OpenMode::Read, platform::ShareRead | platform::ShareWrite)) {
        // Version 1 reading works on v1_ alone, so frames_ is left as it is.
        if (version != 1) frames_.clear();
        return false;
    }
    return ReadFile(file, tags, version);
}

bool Id3Tag::ReadFile(platform::File& file, TagSet& tags, int version)
{
    // Any version other than 1 means version 2; which 2.x it is comes from the file.
    return version == 1 ? readVersion1(file, tags) : readVersion2(file, tags);
}

bool Id3Tag::readVersion2(platform::File& file, TagSet& tags)
{
    // On failure tags is left untouched. A tag without frames succeeds and changes nothing either.
    if (!ReadFrames(file)) return false;
    applyFrames(tags);
    return true;
}

// For a tag stored inside another file's chunk: offset is where the tag header starts and size is
// how many bytes the chunk holds.
bool Id3Tag::ReadEmbedded(platform::File& file, std::int64_t offset, std::uint64_t size, TagSet& tags)
{
    frames_.clear();
    const platform::KeptPosition kept(file);
    const std::int64_t fileSize = file.size();
    Id3v2Header header;
    // Offsets outside the file are refused before the seek, and the header is read from the
    // position the seek leaves.
    if (offset < 0 || offset >= fileSize || file.seek(offset) != offset || !ReadId3v2Header(file, header)) return false;
    // Stricter than ReadFrames: version 2.2 is refused as well.
    if (header.version < kVersionCode23) return false;
    // The frames as far as the tag, its chunk and the file hold them.
    const std::uint64_t end = std::min({std::uint64_t(offset) + kHeaderSize + header.size, std::uint64_t(offset) + size,
                                        std::uint64_t(fileSize)});
    // With offset 1000, a tag size of 500, a chunk of 400 bytes and a file of 5000, the end is the
    // smallest of 1510, 1400 and 5000, which is 1400. framesStart is a position in the file, not
    // one relative to offset.
    if (header.framesStart >= end) return true;
    std::vector<std::uint8_t> frames(static_cast<std::size_t>(end - header.framesStart));
    if (!file.readAt(std::int64_t(header.framesStart), frames.data(), std::int64_t(frames.size()))) return false;
    parseFrames(frames.data(), frames.size(), header.version);
    applyFrames(tags);
    return true;
}

void Id3Tag::applyFrames(TagSet& tags)
{
    struct TextTarget {
        std::uint32_t id;
        BSTR TagSet::*field;
    };
    // Frames whose text goes straight into a field. Year, track and picture need their own
    // handling below, and whatever remains becomes a named tag.
    static constexpr TextTarget kTexts[] = {
        {Id3FrameId("TIT2"), &TagSet::Title},    {Id3FrameId("TPE1"), &TagSet::Artist},
        {Id3FrameId("TALB"), &TagSet::Album},    {Id3FrameId("COMM"), &TagSet::Comment},
        {Id3FrameId("TCOM"), &TagSet::Composer}, {Id3FrameId("TCON"), &TagSet::Genre},
        {Id3FrameId("TCOP"), &TagSet::Copyright}, {Id3FrameId("TENC"), &TagSet::EncodedBy},
        {Id3FrameId("TOPE"), &TagSet::OriginalArtist}, {Id3FrameId("WXXX"), &TagSet::URL},
    };
    // Runs in file order, so when a text frame occurs twice the field is set last from the later
    // one.
    for (Id3Frame& frame : frames_) {
        const std::uint32_t id = Id3FrameId(frame.id());
        const auto text = std::find_if(std::begin(kTexts), std::end(kTexts), [id](const TextTarget& t) { return t.id == id; });
        if (text != std::end(kTexts)) {
            TagSet::SetText(tags.*(text->field), frame.text);
        } else if (id == Id3FrameId("TYER") || id == Id3FrameId("TDRC")) {
            // Version 2.4 has TDRC where earlier ones have TYER. If a tag holds both, the later
            // frame decides.
            tags.Year = frame.value;
        } else if (id == Id3FrameId("TRCK")) {
            tags.TrackNumber = frame.value;
        } else if (id == Id3FrameId("APIC")) {
            // Only a front cover is used, and only while tags has no picture. A picture already
            // there when reading starts is therefore kept.
            if (frame.pictureType != kPictureFrontCover || tags.Picture || frame.picture.empty()) continue;
            // The count is passed on as a LONG, which cannot hold more.
            if (frame.picture.size() > 0x7FFFFFFF) continue;
            BYTE* bytes = frame.picture.data();
            LONG count = static_cast<LONG>(frame.picture.size());
            IPictureDisp* picture = nullptr;
            ConvertPicture(&bytes, &count, u"image/bmp", &picture);
            // A failed conversion leaves tags.Picture empty, so a later front cover frame still
            // gets its turn.
            if (picture) tags.AdoptPicture(picture);
        } else {
            // The four letters of the identifier serve as the name. They are plain ASCII from the
            // table, so widening each one is enough.
            const std::u16string name(frame.id().begin(), frame.id().end());
            tags.AppendNamedTag(name, frame.text);
        }
    }
}

bool Id3Tag::readVersion1(platform::File& file, TagSet& tags)
{
    const std::int64_t size = file.size();
    std::uint8_t block[kId3v1BlockSize] = {};
    // The version 1 tag is the last block of the file, so a file shorter than one block cannot
    // have it. The size test comes first to keep the read position from going negative.
    if (size < std::int64_t(kId3v1BlockSize) || !file.readAt(size - std::int64_t(kId3v1BlockSize), block, sizeof block))
        return false;
    Id3v1Record record;
    if (!ParseId3v1Block(block, record)) return false;
    // Stored only after the block was recognised; a failed read keeps the earlier record.
    v1_ = record;

    // A field that uses all its 30 characters may have no terminator, hence the bounded length.
    auto fromField = [](const char* field) { return platform::fromAnsi(field, strnlen(field, 30)); };
    TagSet::SetText(tags.Title, fromField(record.Title));
    TagSet::SetText(tags.Artist, fromField(record.Artist));
    TagSet::SetText(tags.Album, fromField(record.Album));
    TagSet::SetText(tags.Comment, fromField(record.Comment));
    // Genre numbers from 144 on are given the name "Other" without a lookup.
    TagSet::SetText(tags.Genre, record.Genre < 144 ? GenreName(record.Genre) : u"Other");
    tags.Year = record.Year;
    // A negative track number is turned into 0.
    tags.TrackNumber = record.Track > 0 ? record.Track : 0;
    return true;
}

// ---- Building -------------------------------------------------------------------------

std::uint64_t Id3Tag::FromTagSet(TagSet* tags, int version)
{
    // The result is the number of bytes the tag will take, and 0 means there is nothing to write.
    if (!tags) {
        frames_.clear();
        return 0;
    }
    return version == 1 ? fromTagSetVersion1(*tags) : fromTagSetVersion2(*tags);
}

std::uint64_t Id3Tag::fromTagSetVersion2(TagSet& tags)
{
    frames_.clear();
    // Changes the caller's tag set: a missing track number becomes 1 there too, not just in the
    // frame.
    if (tags.TrackNumber == 0) tags.TrackNumber = 1;
    // Frames are written in the order they are added. An empty text adds no frame, but a number
    // always has digits, so a year of 0 is stored as "0".
    AddTextFrame("TIT2", TagSet::text(tags.Title));
    AddTextFrame("TALB", TagSet::text(tags.Album));
    AddTextFrame("TPE1", TagSet::text(tags.Artist));
    AddTextFrame("COMM", TagSet::text(tags.Comment));
    AddTextFrame("TCON", TagSet::text(tags.Genre));
    AddNumberFrame("TYER", tags.Year);
    AddNumberFrame("TRCK", tags.TrackNumber);
    AddTextFrame("TCOM", TagSet::text(tags.Composer));
    AddTextFrame("WXXX", TagSet::text(tags.URL));
    AddTextFrame("TENC", TagSet::text(tags.EncodedBy));
    AddTextFrame("TCOP", TagSet::text(tags.Copyright));
    AddTextFrame("TOPE", TagSet::text(tags.OriginalArtist));
    if (tags.Picture) AddPictureFrame("APIC", PictureBytes(tags.Picture, u"image/jpeg"));
    // At least the tag header is counted, so unlike version 1 this is not 0 for an empty tag set.
    return kHeaderSize + framesSize();
}

std::uint64_t Id3Tag::fromTagSetVersion1(TagSet& tags)
{
    // Has to be tested before the track number gets its default, or no tag set would ever count as
    // empty. In that case v1_ keeps its earlier contents.
    const bool nothing = TagSet::isEmpty(tags.Title) && TagSet::isEmpty(tags.Artist) && TagSet::isEmpty(tags.Album) &&
                         TagSet::isEmpty(tags.Comment) && TagSet::isEmpty(tags.Genre) && tags.Year == 0 &&
                         tags.TrackNumber == 0;
    if (nothing) return 0;
    if (tags.TrackNumber == 0) tags.TrackNumber = 1;
    // Starts from a fresh record, so nothing of a tag read or built before stays in it.
    v1_ = Id3v1Record{};
    auto toField = [](char* field, BSTR text) {
        const std::string ansi = platform::toAnsi(TagSet::text(text));
        SetId3v1Field(field, ansi.data(), ansi.size());
    };
    toField(v1_.Title, tags.Title);
    toField(v1_.Artist, tags.Artist);
    toField(v1_.Album, tags.Album);
    toField(v1_.Comment, tags.Comment);
    v1_.Year = tags.Year;
    v1_.Track = tags.TrackNumber;
    v1_.Genre = GenreIndex(TagSet::text(tags.Genre));
    return kId3v1BlockSize;
}

std::uint64_t Id3Tag::framesSize() const
{
    std::uint64_t total = 0;
    // totalSize includes the ten bytes of the frame header, so the sum lacks only the header of
    // the tag.
    for (const Id3Frame& frame : frames_)
        if (writtenLayout(kFrameTypes[frame.row].layout)) total += frame.header.totalSize;
    return total;
}

bool Id3Tag::append(Id3Frame frame)
{
    const std::uint32_t dataSize = dataSizeFor(frame);
    // The limit is tested before the frame is stored, so a frame that does not fit is left out
    // whole while smaller ones can still be added after it. The sum is done in 64 bits and cannot
    // wrap.
    if (kHeaderSize + framesSize() + kFrameHeaderSize + dataSize > kLargestTagSize) return false;
    frame.header.dataSize = dataSize;
    frame.header.totalSize = dataSize + kFrameHeaderSize;
    frames_.push_back(std::move(frame));
    return true;
}

void Id3Tag::AddTextFrame(std::string_view id, std::u16string_view text)
{
    const int row = FindId3FrameType(Id3FrameId(id));
    // The size limit also protects dataSizeFor: the longest text allowed takes 10 + 2 * 268435455
    // = 536870920 bytes, which still fits in 32 bits.
    if (row < 0 || text.empty() || text.size() > kLargestTagSize) return;
    Id3Frame frame = newFrame(id, row);
    frame.text = text;
    // Keeps value in step with text, as it would be after reading the frame from a file.
    if (kFrameTypes[row].kind == Kind::Integer) frame.value = leadingNumber(frame.text);
    append(std::move(frame));
}

void Id3Tag::AddNumberFrame(std::string_view id, LONG value)
{
    // Room for the longest case, "-2147483648", which takes 11 characters and a terminator.
    char digits[16] = {};
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    const std::u16string text(digits, digits + std::strlen(digits));
    AddTextFrame(id, text);
}

void Id3Tag::AddPictureFrame(std::string_view id, const std::uint8_t* bytes, std::size_t count)
{
    // Checked before the copy, so neither a null pointer nor an oversized count reaches the
    // vector.
    if (bytes && count > 0 && count <= kLargestTagSize) AddPictureFrame(id, std::vector<std::uint8_t>(bytes, bytes + count));
}

void Id3Tag::AddPictureFrame(std::string_view id, std::vector<std::uint8_t> bytes)
{
    const int row = FindId3FrameType(Id3FrameId(id));
    if (row < 0 || bytes.empty() || bytes.size() > kLargestTagSize) return;
    Id3Frame frame = newFrame(id, row);
    // The picture type is fixed as front cover, the one type applyFrames accepts when the tag is
    // read back.
    frame.pictureType = kPictureFrontCover;
    frame.picture = std::move(bytes);
    append(std::move(frame));
}

// ---- Writing --------------------------------------------------------------------------

std::vector<std::uint8_t> Id3Tag::Bytes(int version, std::size_t capacity) const
{
    std::vector<std::uint8_t> out;
    if (version == 1) {
        out.resize(kId3v1BlockSize);
        BuildId3v1Block(v1_, out.data());
        return out;
    }
    // capacity only reserves memory for a caller that will append more; the returned size does not
    // include it.
    out.reserve(std::max<std::size_t>(kHeaderSize + framesSize(), capacity));
    // Version byte 3 with revision 0 means 2.3, and the last zero says that no header flags are
    // set.
    out.insert(out.end(), {'I', 'D', '3', 0x03, 0x00, 0x00});
    // The stated size leaves out the ten bytes of the tag header itself, as the format requires.
    putSynchsafe(out, framesSize());
    for (const Id3Frame& frame : frames_) {
        if (!writtenLayout(kFrameTypes[frame.row].layout)) continue;
        out.insert(out.end(), frame.header.id.begin(), frame.header.id.end());
        platform::AppendBe32(out, frame.header.dataSize);
        // Both flag bytes are zero: no compression, encryption or grouping, so the data starts
        // right after them.
        out.push_back(0);
        out.push_back(0);
        putFrameData(out, frame);
    }
    return out;
}

// There is no seek here, so the caller has to position the file first. A partial write is reported
// as false, and the bytes already written are not taken back.
bool Id3Tag::Write(platform::File& file, int version) const
{
    const std::vector<std::uint8_t> bytes = Bytes(version);
    return file.write(bytes.data(), std::int64_t(bytes.size())) == std::int64_t(bytes.size());
}

}  // namespace orvi::tags
