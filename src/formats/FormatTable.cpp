/*
 * Finds the adapter for a file through one constant table of rows. To detect a format, the probes
 * run first, in ProbeOrder and only on rows whose Starts fit the file's first bytes; then the
 * extension is looked up, and last the content is scored. A probe that works by opening a handler
 * passes that open handler back in the result. Choosing a row for writing uses the same table but
 * goes by file type and format tag.
 */
#include "formats/FormatTable.h"

#include <algorithm>

#include "formats/AiffFile.h"
#include "formats/ContentProbe.h"
#include "formats/FlacFile.h"
#include "formats/OggStreamInfo.h"
#include "formats/QcelpFile.h"
#include "formats/RiffFile.h"
#include "tags/TagSet.h"

namespace orvi::formats {

// The adapters, each in its format's <Name>Handler.cpp.
std::unique_ptr<FormatHandler> MakeRiffHandler(int detectionCode);
std::unique_ptr<FormatHandler> MakeAiffHandler(int detectionCode);
std::unique_ptr<FormatHandler> MakeMpegHandler(int detectionCode);
std::unique_ptr<FormatHandler> MakeAacHandler(int detectionCode);
std::unique_ptr<FormatHandler> MakeMusepackHandler(int detectionCode);
std::unique_ptr<FormatHandler> MakeOggVorbisHandler(int detectionCode);
std::unique_ptr<FormatHandler> MakeAc3Handler(int detectionCode);
std::unique_ptr<FormatHandler> MakeDtsHandler(int detectionCode);
std::unique_ptr<FormatHandler> MakeHeaderlessHandler(int detectionCode);
std::unique_ptr<FormatHandler> MakeAmrHandler(int detectionCode);
// The FLAC maker ignores its argument; the signature is shared so that each maker fits the row's
// Make field.
std::unique_ptr<FormatHandler> MakeFlacHandler(int detectionCode);
std::unique_ptr<FormatHandler> MakeOrvifHandler(int detectionCode);
std::unique_ptr<FormatHandler> MakeQcelpHandler(int detectionCode);

namespace {

// Extensions with kDetectNone only name the format: detection goes by content.
constexpr FormatExtension kRiffExtensions[] = {{".wav", kDetectNone}, {".wave", kDetectNone}};
// Extensions are listed in lower case with their dot, the form LowerExtension returns, because the
// lookup compares them exactly.
constexpr FormatExtension kAiffExtensions[] = {
    {".aiff", kDetectNone}, {".aif", kDetectNone}, {".aifc", kDetectNone}, {".au", kDetectNone}, {".snd", kDetectNone}};
constexpr FormatExtension kFlacExtensions[] = {{".flac", kDetectNone}};
constexpr FormatExtension kQcelpExtensions[] = {{".qcp", kDetectNone}};
// All four lead to the same adapter, but .mp3 carries its own detection code, which the lookup
// returns beside the row.
constexpr FormatExtension kMpegExtensions[] = {
    {".mp3", kDetectMp3}, {".mp2", kDetectMpeg}, {".mp1", kDetectMpeg}, {".mpeg", kDetectMpeg}};
constexpr FormatExtension kAacExtensions[] = {{".aac", kDetectAac}};
constexpr FormatExtension kMusepackExtensions[] = {{".mpc", kDetectMusepack}, {".mp+", kDetectMusepack}};
constexpr FormatExtension kOggExtensions[] = {{".ogg", kDetectOgg}, {".oga", kDetectOgg}, {".opus", kDetectOgg}};
constexpr FormatExtension kAc3Extensions[] = {{".ac3", kDetectAc3}};
constexpr FormatExtension kDtsExtensions[] = {{".dts", kDetectDts}};
constexpr FormatExtension kHeaderlessExtensions[] = {
    {".vox", kDetectVox},          {".g721", kDetectG721},        {".g723", kDetectG723},
    {".g726", kDetectG726},        {".g7231", kDetectG7231},      {".g729", kDetectG729},
    {".spx", kDetectSpx},          {".pcm", kDetectHeaderless},   {".raw", kDetectHeaderless},
    {".dat", kDetectHeaderless},   {".gsm", kDetectGsm},          {".adpcm", kDetectHeaderless},
    {".lpcm", kDetectLpcm},
};
constexpr FormatExtension kAmrExtensions[] = {{".amr", kDetectAmr}, {".awb", kDetectAmr}};
constexpr FormatExtension kOrvifExtensions[] = {{".orvif", kDetectOrvif}};

constexpr std::string_view kRiffStarts[] = {"RIFF", "RF64", "BW64"};
// Here ".snd" is what the file's first four bytes hold, not the extension of the same spelling
// above.
constexpr std::string_view kAiffStarts[] = {"FORM", ".snd"};
// WAVE and QCELP files both begin with RIFF, so this check lets both rows through and ProbeOrder
// decides: WAVE (1) is tried first, and QCELP (2) gets what WAVE refused.
constexpr std::string_view kQcelpStarts[] = {"RIFF"};
// An MP3 file with an ID3v2 tag passes this check too, so the probe itself has to look further.
constexpr std::string_view kFlacStarts[] = {"fLaC", "ID3"};  // the marker, or an ID3v2 tag before it
constexpr std::string_view kOggStarts[] = {"OggS"};

constexpr LONG kRiffTags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW, WAVE_FORMAT_IMA_ADPCM,
                              WAVE_FORMAT_GSM610, WAVE_FORMAT_MPEGLAYER3, WAVE_FORMAT_ADPCM};
constexpr LONG kAiffTags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW, WAVE_FORMAT_AIFC_IMA4};
constexpr LONG kMpegTags[] = {WAVE_FORMAT_MPEG, WAVE_FORMAT_MPEGLAYER3};
constexpr LONG kAacTags[] = {WAVE_FORMAT_AAC};
constexpr LONG kMusepackTags[] = {WAVE_FORMAT_MUSEPACK};
constexpr LONG kOggTags[] = {WAVE_FORMAT_OGG_VORBIS};
constexpr LONG kAc3Tags[] = {WAVE_FORMAT_AC3};
constexpr LONG kDtsTags[] = {WAVE_FORMAT_DTS};
constexpr LONG kAmrTags[] = {WAVE_FORMAT_AMR};
constexpr LONG kFlacTags[] = {WAVE_FORMAT_FLAC};
constexpr LONG kQcelpTags[] = {WAVE_FORMAT_QCELP};

// Rows of one file type keep the order in which their output formats are listed.
const FormatRow kRows[] = {
    {"WAVE", FILETYPE_RIFF, nullptr, 1, kDetectRiff, kRiffExtensions, kRiffTags, MakeRiffHandler, nullptr, kDetectNone,
     kRiffStarts},
    {"AIFF", FILETYPE_AIFF, nullptr, 3, kDetectAiff, kAiffExtensions, kAiffTags, MakeAiffHandler, nullptr, kDetectNone,
     kAiffStarts},
    {"MPEG audio", FILETYPE_MPEG, nullptr, 0, kDetectNone, kMpegExtensions, kMpegTags, MakeMpegHandler, ScoreMpegAudio,
     kDetectMp3},
    {"AAC", FILETYPE_MPEG, nullptr, 0, kDetectNone, kAacExtensions, kAacTags, MakeAacHandler, ScoreAdts, kDetectAac},
    {"Musepack", FILETYPE_MPEG, nullptr, 0, kDetectNone, kMusepackExtensions, kMusepackTags, MakeMusepackHandler,
     ScoreMusepack, kDetectMusepack},
    // The probe finds Ogg Opus, FLAC and Speex files by content (".spx" is also a headerless
    // extension); Ogg Vorbis files go by their extension as before.
    {"Ogg Vorbis", FILETYPE_OGG, ProbeOggStream, 5, kDetectOgg, kOggExtensions, kOggTags, MakeOggVorbisHandler,
     ScoreOgg, kDetectOgg, kOggStarts},
    {"AC-3", FILETYPE_AC3_DTS, nullptr, 0, kDetectNone, kAc3Extensions, kAc3Tags, MakeAc3Handler, ScoreAc3, kDetectAc3},
    {"DTS", FILETYPE_AC3_DTS, nullptr, 0, kDetectNone, kDtsExtensions, kDtsTags, MakeDtsHandler, ScoreDts, kDetectDts},
    {"Headerless", FILETYPE_HEADERLESS, nullptr, 0, kDetectNone, kHeaderlessExtensions, {}, MakeHeaderlessHandler},
    {"AMR", FILETYPE_AMR, nullptr, 0, kDetectNone, kAmrExtensions, kAmrTags, MakeAmrHandler, ScoreAmr, kDetectAmr},
    {"FLAC", FILETYPE_FLAC, ProbeFlac, 4, kDetectFlac, kFlacExtensions, kFlacTags, MakeFlacHandler, nullptr,
     kDetectNone, kFlacStarts},
    {"Orvif", FILETYPE_ORVIF, nullptr, 0, kDetectNone, kOrvifExtensions, {}, MakeOrvifHandler},
    {"QCELP", FILETYPE_QCELP, nullptr, 2, kDetectQcelp, kQcelpExtensions, kQcelpTags, MakeQcelpHandler, nullptr,
     kDetectNone, kQcelpStarts},
};

// The rows with a probe, in probe order.
std::vector<const FormatRow*> probeRows()
{
    std::vector<const FormatRow*> rows;
    for (const FormatRow& row : kRows)
        if (row.ProbeOrder > 0) rows.push_back(&row);
    // The sorted order is WAVE 1, QCELP 2, AIFF 3, FLAC 4, Ogg Vorbis 5. Rows with order 0 were
    // left out above and can be found only by extension or content score.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const FormatRow* a, const FormatRow* b) { return a->ProbeOrder < b->ProbeOrder; });
    return rows;
}

// The row whose content score is best, when it reaches the accepted score; ties go to the
// earlier row.
Detected detectByContent(platform::File& source)
{
    // Read once, so that the scorers all judge the same bytes.
    const std::vector<BYTE> sample = ReadContentSample(source);
    Detected best;
    // One below the accepted score lets the strict comparison in the loop do both jobs: a score
    // equal to kContentScoreAccepted passes, and a later row with an equal score does not replace
    // an earlier one.
    int bestScore = kContentScoreAccepted - 1;
    for (const FormatRow& row : kRows) {
        if (!row.ContentScore) continue;
        const int score = row.ContentScore(sample);
        if (score > bestScore) {
            bestScore = score;
            best = {&row, row.ContentCode, nullptr};
        }
    }
    return best;
}

// Finds the first row that claims the extension and sets code in either case. Entries with
// kDetectNone are skipped, so ".wav" gives null here and detection goes on to the content scores.
const FormatRow* rowForExtension(std::string_view extension, int& code)
{
    for (const FormatRow& row : kRows)
        for (const FormatExtension& known : row.Extensions)
            if (known.DetectionCode != kDetectNone && known.Extension == extension) {
                code = known.DetectionCode;
                return &row;
            }
    code = kDetectNone;
    return nullptr;
}

}  // namespace

// The rows have static storage, so the span and the row pointers handed out by the other functions
// stay valid while the program runs.
std::span<const FormatRow> FormatTable() { return kRows; }

// Returns the last extension with its dot, or an empty string when there is none.
// "/music/Song.MP3" gives ".mp3", and "/a.b/song" gives nothing because the directory part is cut
// off before the dot is searched.
std::string LowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(name.substr(dot));
    // Only A to Z are changed, so the result does not depend on the locale and other bytes stay as
    // they are.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

// Expects the form LowerExtension returns. Gives kDetectNone both for unknown extensions and for
// those whose format is detected by content, such as ".flac".
int DetectionCodeForExtension(std::string_view extension)
{
    int code = kDetectNone;
    rowForExtension(extension, code);
    return code;
}

namespace {

// The first bytes of a source, for the rows' Starts.
class FirstBytes {
public:
    // No probe accepts a file shorter than these bytes: it matches no Starts.
    explicit FirstBytes(platform::File& source)
    {
        // When the read fails, count_ stays 0 and mayBe compares against an empty view.
        if (source.isOpen() && source.readAt(0, bytes_, sizeof bytes_)) count_ = sizeof bytes_;
    }

    // A row without Starts passes unconditionally. Prefixes may be shorter than the four bytes
    // read: "ID3" matches whatever the fourth byte is.
    bool mayBe(const FormatRow& row) const
    {
        const std::string_view first(reinterpret_cast<const char*>(bytes_), count_);
        return row.Starts.empty() || std::any_of(row.Starts.begin(), row.Starts.end(), [&](std::string_view start) {
                   return first.starts_with(start);
               });
    }

private:
    // As long as the longest Starts entry; a longer prefix in the table could never match unless
    // this grows with it.
    BYTE bytes_[4] = {};
    std::size_t count_ = 0;
};

// Whether the row's probe accepts the source; a handler that opened it as the probe is kept
// in `found`. A probe that fails leaves the source where it was.
bool probeAccepts(const FormatRow& row, platform::File& source, const std::string& path,
                  const HandlerSettings& settings, tags::TagSet* tags, Detected& found)
{
    // A probe function answers yes or no only: found.Opened stays empty and the tags are not read,
    // so the caller still has to open the file.
    if (row.Probe) return row.Probe(source);
    if (!source.isOpen()) return false;
    const std::int64_t position = source.tell();
    std::unique_ptr<FormatHandler> handler = row.Make(row.ProbeCode);
    handler->Configure(settings);
    // Opened without tags, so that a format that is refused leaves nothing in the caller's tag
    // set; they are read below once the file is accepted.
    if (handler->Open(source.share(), path, nullptr) != kHandlerOk) {
        // The handler is destroyed before the seek, so that nothing it does on its way out can
        // move the restored position.
        handler.reset();
        source.seek(position);
        return false;
    }
    if (tags) handler->ReadTagsOfOpenFile(*tags);
    found.Opened = std::move(handler);
    return true;
}

}  // namespace

Detected DetectFormat(platform::File& source, const std::string& path, const HandlerSettings& settings,
                      tags::TagSet* tags)
{
    // The table is constant, so the order is worked out once, on the first call.
    static const std::vector<const FormatRow*> probes = probeRows();
    Detected found;
    // An exception during detection is not passed on: the result then has no row, which callers
    // see as an unknown format.
    try {
        const FirstBytes first(source);
        for (const FormatRow* row : probes)
            if (first.mayBe(*row) && probeAccepts(*row, source, path, settings, tags, found)) {
                found.Row = row;
                found.Code = row->ProbeCode;
                return found;
            }
        // The extension outranks the content scores, so a file named .mp3 that no probe accepted
        // is not scored. A source that could not be opened matches no Starts, but its extension
        // can still name a row.
        found.Row = rowForExtension(LowerExtension(path), found.Code);
        if (!found.Row) found = detectByContent(source);
    } catch (...) {
    }
    return found;
}

Detected DetectFormat(const std::string& path)
{
    platform::File source;
    source.open(path, platform::OpenMode::Read, platform::ShareRead);
    Detected found = DetectFormat(source, path, HandlerSettings{}, nullptr);
    // The handler may share the file opened here; dropping it keeps the result from holding the
    // file open, and the caller gets just the row and code.
    found.Opened.reset();
    return found;
}

// Prefers the row of this file type that lists the tag, else takes the type's first row. For
// FILETYPE_MPEG, WAVE_FORMAT_AAC gives the AAC row and an unlisted tag gives MPEG audio. Null
// means that no row has the file type.
const FormatRow* RowForWriting(LONG fileType, LONG formatTag)
{
    const FormatRow* first = nullptr;
    for (const FormatRow& row : kRows) {
        if (row.FileType != fileType) continue;
        if (std::find(row.OutputTags.begin(), row.OutputTags.end(), formatTag) != row.OutputTags.end()) return &row;
        if (!first) first = &row;
    }
    return first;
}

// Joins the tags of the rows that share the type, in table order: FILETYPE_AC3_DTS gives AC-3,
// then DTS. Empty for an unknown type and for types whose rows list no tags, such as Headerless.
std::vector<LONG> OutputTagsFor(LONG fileType)
{
    std::vector<LONG> tags;
    for (const FormatRow& row : kRows)
        if (row.FileType == fileType) tags.insert(tags.end(), row.OutputTags.begin(), row.OutputTags.end());
    return tags;
}

}  // namespace orvi::formats
