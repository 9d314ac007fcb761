// Format detection: the content probes first, then the file name's extension.
#pragma once
#include <string>
#include <string_view>

namespace orvi::core {

// Detection codes: what detection gives for a file and the work OpenFile does for it.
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

// The extension of the path's last component, dot included, in lower case ("" for none).
std::string LowerExtension(const std::string& path);

// The code of an extension as LowerExtension gives it; kDetectNone when it is not known.
int DetectionCodeForExtension(std::string_view extension);

// Probes the content with the RIFF, QCELP, AIFF and FLAC handlers in that order, then maps the
// extension. An exception ends detection with the code found so far.
int DetectFormat(const std::string& path);

}  // namespace orvi::core
