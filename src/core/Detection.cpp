/*
 * Turns a file path into a detection code. DetectFormat asks the content probes first and turns to
 * the file name only when none of them claims the file, so a RIFF file named .mp3 is still
 * reported as RIFF. The name path runs through LowerExtension, whose result is matched exactly
 * against the kExtensions table. The probe functions are thin forwards to the formats namespace,
 * and nothing here keeps state between calls.
 */
#include "core/Detection.h"

#include <algorithm>
#include <utility>

#include "formats/AiffFile.h"
#include "formats/FlacFile.h"
#include "formats/QcelpFile.h"
#include "formats/RiffFile.h"

namespace orvi::core {
namespace {

// Keys are lower case and include the dot, because the lookup compares them exactly with what
// LowerExtension returns.
constexpr std::pair<std::string_view, int> kExtensions[] = {
    {".mp3", kDetectMp3},      {".mp2", kDetectMpeg},       {".mp1", kDetectMpeg},   {".mpeg", kDetectMpeg},
    {".mpc", kDetectMusepack}, {".mp+", kDetectMusepack},   {".aac", kDetectAac},    {".ogg", kDetectOgg},
    {".ac3", kDetectAc3},      {".dts", kDetectDts},        {".vox", kDetectVox},    {".g721", kDetectG721},
    {".g723", kDetectG723},    {".g726", kDetectG726},      {".g7231", kDetectG7231}, {".g729", kDetectG729},
    {".spx", kDetectSpx},      {".amr", kDetectAmr},        {".awb", kDetectAmr},    {".pcm", kDetectHeaderless},
    {".raw", kDetectHeaderless}, {".dat", kDetectHeaderless}, {".gsm", kDetectGsm},
    {".adpcm", kDetectHeaderless}, {".orvif", kDetectOrvif}, {".lpcm", kDetectLpcm},
};

bool probeRiff(const std::string& path);
bool probeQcelp(const std::string& path);
bool probeAiff(const std::string& path);
bool probeFlac(const std::string& path);

}  // namespace

std::string LowerExtension(const std::string& path)
{
    // Cutting at the last slash first keeps a dot in a directory name out of the search:
    // "/a.b/song" has no extension.
    std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(name.substr(dot));
    // Only ASCII letters change, whatever the locale, so bytes of UTF-8 names pass through
    // untouched.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

int DetectionCodeForExtension(std::string_view extension)
{
    for (auto [known, code] : kExtensions)
        if (known == extension) return code;
    return kDetectNone;
}

int DetectFormat(const std::string& path)
{
    int code = kDetectNone;
    // An exception from a probe ends detection with kDetectNone; the later probes and the
    // extension are then not tried.
    try {
        if (probeRiff(path)) return code = kDetectRiff;
        if (probeQcelp(path)) return code = kDetectQcelp;
        if (probeAiff(path)) return code = kDetectAiff;
        if (probeFlac(path)) return code = kDetectFlac;
        code = DetectionCodeForExtension(LowerExtension(path));
    } catch (...) {
    }
    return code;
}

}  // namespace orvi::core

namespace orvi::core {
namespace {

// Content probes.
bool probeRiff(const std::string& path) { return formats::ProbeRiff(path); }
bool probeQcelp(const std::string& path) { return formats::ProbeQcelp(path); }
bool probeAiff(const std::string& path) { return formats::ProbeAiff(path); }
bool probeFlac(const std::string& path) { return formats::ProbeFlac(path); }

}  // namespace
}  // namespace orvi::core
