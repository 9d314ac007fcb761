#include "FileTypes.h"

#include <sstream>

namespace orviaudio {
namespace {

constexpr LONG kMpeg = 0x0050, kMpegLayer3 = 0x0055, kAac = 0xA106, kOggVorbis = 0x674F, kFlac = 0x5555,
               kAc3 = 0x0092, kDts = 0x0008, kAmr = 0x0136, kQcelp = 0x0150, kMusepack = 0x0888;

const FileTypeRow kTypes[] = {
    {"wav", ".wav .wave", "a WAVE", FILETYPE_RIFF, WAVE_FORMAT_PCM, Writing::Encoded, 0, 0, 0, Streaming::UnknownWaveSizes},
    {"aiff", ".aiff .aif .aifc", "an AIFF", FILETYPE_AIFF, WAVE_FORMAT_PCM, Writing::Encoded, 0, 0, 0, Streaming::WhenComplete},
    {"au", ".au .snd", "a Sun/NeXT audio", FILETYPE_AIFF, WAVE_FORMAT_PCM, Writing::Never},
    {"mp3", ".mp3", "an MP3", FILETYPE_MPEG, kMpegLayer3, Writing::Encoded, 192000, 0, 0, Streaming::WithoutVbrHeader},
    {"mp2", ".mp2 .mp1", "an MPEG audio", FILETYPE_MPEG, kMpeg, Writing::Encoded},
    {"aac", ".aac", "an AAC", FILETYPE_MPEG, kAac, Writing::Encoded},
    {"ogg", ".ogg", "an Ogg Vorbis", FILETYPE_OGG, kOggVorbis, Writing::Encoded},
    {"flac", ".flac", "a FLAC", FILETYPE_FLAC, kFlac, Writing::Encoded},
    {"ac3", ".ac3", "an AC-3", FILETYPE_AC3_DTS, kAc3, Writing::Encoded},
    {"dts", ".dts", "a DTS", FILETYPE_AC3_DTS, kDts, Writing::Encoded},
    {"amr", ".amr", "an AMR", FILETYPE_AMR, kAmr, Writing::Encoded, 0, 8000, 1},
    {"awb", ".awb", "an AMR-WB", FILETYPE_AMR, kAmr, Writing::Encoded, 0, 16000, 1},
    {"qcp", ".qcp", "a QCP", FILETYPE_QCELP, kQcelp, Writing::CopyOnly, 0, 0, 0, Streaming::WhenComplete},
    {"orvif", ".orvif", "an .orvif", FILETYPE_ORVIF, WAVE_FORMAT_PCM, Writing::Encoded, 0, 0, 0, Streaming::WhenComplete},
    {"raw", ".raw .pcm", "a headerless", FILETYPE_HEADERLESS, WAVE_FORMAT_PCM, Writing::Headerless},
    {"mpc", ".mpc .mp+", "a Musepack", FILETYPE_MPEG, kMusepack, Writing::Never},
};

bool listsExtension(const FileTypeRow& row, const std::string& extension)
{
    std::istringstream words(row.extensions);
    for (std::string word; words >> word;)
        if (word == extension) return true;
    return false;
}

}  // namespace

const FileTypeRow* typeNamed(const std::string& name)
{
    for (const auto& row : kTypes)
        if (name == row.name) return &row;
    return nullptr;
}

const FileTypeRow* typeForExtension(const std::string& extension)
{
    if (extension.empty()) return nullptr;
    for (const auto& row : kTypes)
        if (listsExtension(row, extension)) return &row;
    return nullptr;
}

std::string writableTypeNames()
{
    std::string out;
    for (const auto& row : kTypes) {
        if (row.writing == Writing::Never) continue;
        if (!out.empty()) out += ", ";
        out += row.name;
    }
    return out;
}

std::string outputExtension(const FileTypeRow& row)
{
    const std::string all = row.extensions;
    return all.substr(0, all.find(' '));
}

}  // namespace orviaudio
