// Reading one file through the reading path and writing it anew: as WAVE or another
// container through the writing path (decoded and encoded, or with --copy the coded stream
// as it is), or as headerless PCM. Used by decode and convert.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FileTypes.h"
#include "OutputFile.h"
#include "Progress.h"

namespace orviaudio {

struct TranscodeOptions {
    const FileTypeRow* type = nullptr;
    std::optional<LONG> formatTag, sampleRate, channels, bits, bitrate;  // bitrate in bits per second
    std::optional<double> quality;  // on the encoder's own scale: LAME's V 0..9, oggenc's -1..10
    std::optional<long> level;      // FLAC compression level
    std::vector<std::pair<std::string, std::string>> params;  // SetAdditionalParam, NAME=VALUE
    bool tags = true;
    bool copy = false;
    double startMs = 0;
    std::optional<double> durationMs;  // none: to the end
};

// Throws Failure; a failure leaves the output's final name as it was.
void transcode(const std::string& inputPath, OutputFile& output, const TranscodeOptions& options, Progress& progress);

}  // namespace orviaudio
