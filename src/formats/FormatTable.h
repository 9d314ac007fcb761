// One row per format: how detection finds it, its file type code, the output formats it
// offers and the factory of its handler. Detection, opening, creating, the output format
// lists, the tag editor and the format listing all read this table.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvi/AudioFile4.h>

#include "formats/FormatHandler.h"
#include "platform/File.h"

namespace orvi::formats {

// Detection codes: what detection gives for a file; the row's factory takes it.
enum DetectionCode : int {
    kDetectNone = 0,
    kDetectRiff = 1,
    kDetectMp3 = 2,
    kDetectMpeg = 3,
    kDetectOgg = 4,
    kDetectVox = 5,
    kDetectG721 = 6,
    kDetectG723 = 7,
    kDetectG726 = 8,
    kDetectG7231 = 9,
    kDetectG729 = 10,
    kDetectSpx = 11,
    kDetectMusepack = 12,
    kDetectAc3 = 14,
    kDetectDts = 15,
    kDetectHeaderless = 22,
    kDetectAiff = 23,
    kDetectAiffAlias = 24,
    kDetectAac = 31,
    kDetectAmr = 32,
    kDetectQcelp = 34,
    kDetectOrvif = 35,
    kDetectFlac = 36,
    kDetectLpcm = 40,
    kDetectGsm = 41,  // headerless GSM 6.10 frames
};

struct FormatExtension {
    std::string_view Extension;  // lower case, dot included
    int DetectionCode;           // kDetectNone: the name such files have; the content decides
};

struct FormatRow {
    std::string_view Name;
    LONG FileType;
    // Rows with a ProbeOrder are probed before any extension is looked at, lowest first, and a
    // file one accepts gets ProbeCode: by Probe when the row has one (it reads the source and
    // leaves its position as it was), else by the row's handler opening the source, which
    // detection then hands on open.
    bool (*Probe)(platform::File& source) = nullptr;
    int ProbeOrder = 0;
    int ProbeCode = kDetectNone;
    std::span<const FormatExtension> Extensions;
    // The output formats offered for the file type, by format tag.
    std::span<const LONG> OutputTags;
    std::unique_ptr<FormatHandler> (*Make)(int detectionCode) = nullptr;
    // For a file whose extension no row knows: a score of the file's first bytes (see
    // ContentProbe.h); the best score at or above the accepted one gets ContentCode.
    int (*ContentScore)(std::span<const BYTE> sample) = nullptr;
    int ContentCode = kDetectNone;
    // What a file the probe can accept starts with, four bytes each (none listed: anything):
    // the probe runs only on such a file, so that one read of the first bytes spares the
    // others theirs.
    std::span<const std::string_view> Starts = {};
};

std::span<const FormatRow> FormatTable();

// The extension of the path's last component, dot included, in lower case ("" for none).
std::string LowerExtension(const std::string& path);
// The code of an extension as LowerExtension gives it; kDetectNone when no row has it.
int DetectionCodeForExtension(std::string_view extension);

struct Detected {
    const FormatRow* Row = nullptr;  // null: no format
    int Code = kDetectNone;
    // The row's handler when its probe opened the file: configured with the settings, open on
    // the source with the tags read, at the first audio byte. Null when still to be opened.
    std::unique_ptr<FormatHandler> Opened;
};
// The content probes in their order, then the extension of path, then, when no row has the
// extension, the content scores, all on the one opened source (a source that is not open
// fails every probe). The source's position is kept, unless a handler opened it. An
// exception ends detection with what was found so far.
Detected DetectFormat(platform::File& source, const std::string& path, const HandlerSettings& settings,
                      tags::TagSet* tags);
// The same on the file at path, opened for reading; no handler is kept open.
Detected DetectFormat(const std::string& path);

// The row that writes a file of this file type holding a stream of this format tag: the
// first row of the type that offers the tag, else the first row of the type; null when no
// row has the type.
const FormatRow* RowForWriting(LONG fileType, LONG formatTag);

// The output format tags of a file type, in table order.
std::vector<LONG> OutputTagsFor(LONG fileType);

}  // namespace orvi::formats
