/*
 * Holds the table of file types that can be named on the command line and finds its rows by type
 * name or by extension. kTypes is the fixed part; typeRows copies it once and fills in each row's
 * file type by looking up the row's first extension among the formats that OrviGetFormatInfo
 * lists. Both lookups return pointers into that one static vector, so callers can keep them
 * without owning anything.
 */
#include "FileTypes.h"

#include <algorithm>
#include <vector>

namespace orviaudio {
namespace {

constexpr LONG kMpeg = 0x0050, kMpegLayer3 = 0x0055, kAac = 0xA106, kOggVorbis = 0x674F, kFlac = 0x5555,
               kAc3 = 0x0092, kDts = 0x0008, kAmr = 0x0136, kQcelp = 0x0150, kMusepack = 0x0888;

// The file types come from the component's format table (typeRows).
const FileTypeRow kTypes[] = {
    {"wav", ".wav .wave", "a WAVE", WAVE_FORMAT_PCM, Writing::Encoded, 0, 0, 0, Streaming::UnknownWaveSizes},
    {"aiff", ".aiff .aif .aifc", "an AIFF", WAVE_FORMAT_PCM, Writing::Encoded, 0, 0, 0, Streaming::WhenComplete},
    {"au", ".au .snd", "a Sun/NeXT audio", WAVE_FORMAT_PCM, Writing::Never},
    {"mp3", ".mp3", "an MP3", kMpegLayer3, Writing::Encoded, 192000, 0, 0, Streaming::WithoutVbrHeader},
    {"mp2", ".mp2 .mp1", "an MPEG audio", kMpeg, Writing::Encoded},
    {"aac", ".aac", "an AAC", kAac, Writing::Encoded},
    {"ogg", ".ogg", "an Ogg Vorbis", kOggVorbis, Writing::Encoded},
    {"flac", ".flac", "a FLAC", kFlac, Writing::Encoded},
    {"ac3", ".ac3", "an AC-3", kAc3, Writing::Encoded},
    {"dts", ".dts", "a DTS", kDts, Writing::Encoded},
    {"amr", ".amr", "an AMR", kAmr, Writing::Encoded, 0, 8000, 1},
    {"awb", ".awb", "an AMR-WB", kAmr, Writing::Encoded, 0, 16000, 1},
    {"qcp", ".qcp", "a QCP", kQcelp, Writing::CopyOnly, 0, 0, 0, Streaming::WhenComplete},
    {"orvif", ".orvif", "an .orvif", WAVE_FORMAT_PCM, Writing::Encoded, 0, 0, 0, Streaming::WhenComplete},
    {"raw", ".raw .pcm", "a headerless", WAVE_FORMAT_PCM, Writing::Headerless},
    {"mpc", ".mpc .mp+", "a Musepack", kMusepack, Writing::Never},
};

// Compares whole words and minds case: ".aif" does not match ".aiff", and ".WAV" does not match
// ".wav".
bool listsExtension(const char* extensions, const std::string& extension)
{
    const std::vector<std::string> listed = extensionsIn(extensions);
    return std::find(listed.begin(), listed.end(), extension) != listed.end();
}

// The file type of the readable format that lists the extension; FILETYPE_NONE when none does.
LONG fileTypeForExtension(const std::string& extension)
{
    ORVI_FORMAT_INFO info{};
    // The table's length is not asked for; the first index that does not return S_OK ends the
    // search. The first format listing the extension wins.
    for (LONG i = 0; OrviGetFormatInfo(i, &info) == S_OK; ++i)
        if (info.Extensions && listsExtension(info.Extensions, extension)) return info.FileType;
    return FILETYPE_NONE;
}

const std::vector<FileTypeRow>& typeRows()
{
    // Initialised on first use and, by the language's rule for local statics, once even when
    // several threads arrive together. The vector is const afterwards, which keeps the row
    // pointers handed out valid.
    static const std::vector<FileTypeRow> rows = [] {
        std::vector<FileTypeRow> out(std::begin(kTypes), std::end(kTypes));
        for (FileTypeRow& row : out) row.fileType = fileTypeForExtension(outputExtension(row));
        return out;
    }();
    return rows;
}

}  // namespace

const FileTypeRow* typeNamed(const std::string& name)
{
    for (const auto& row : typeRows())
        if (name == row.name) return &row;
    return nullptr;
}

const FileTypeRow* typeForExtension(const std::string& extension)
{
    // Covers output names without an extension, which select no type.
    if (extension.empty()) return nullptr;
    for (const auto& row : typeRows())
        if (listsExtension(row.extensions, extension)) return &row;
    return nullptr;
}

std::string writableTypeNames()
{
    std::string out;
    for (const auto& row : typeRows()) {
        if (row.writing == Writing::Never) continue;
        if (!out.empty()) out += ", ";
        out += row.name;
    }
    return out;
}

std::string outputExtension(const FileTypeRow& row)
{
    // Without a space, find returns npos and substr takes the whole string. ".aiff .aif .aifc"
    // gives ".aiff".
    const std::string all = row.extensions;
    return all.substr(0, all.find(' '));
}

std::vector<std::string> extensionsIn(const char* list)
{
    std::vector<std::string> words;
    // A null list yields no words. Runs of spaces are skipped, and the end test below keeps
    // trailing spaces from adding an empty word.
    for (const char* p = list; p && *p;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ' ') ++end;
        if (end != p) words.emplace_back(p, end);
        p = end;
    }
    return words;
}

}  // namespace orviaudio
