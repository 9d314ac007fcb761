// What `info` tells about a file: the stream, its length, the decoded layout and the tags.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Host.h"

namespace orviaudio {

struct NamedTag {
    std::string name, value;
};

struct Marker {
    double startMs = 0, lengthMs = 0;
    std::string label, note;
};

struct PictureSize {
    LONG width = 0, height = 0;
};

struct Tags {
    std::string title, artist, album, comment, composer, copyright, url, encodedBy, genre, originalArtist;
    LONG year = 0, trackNumber = 0;
    std::vector<NamedTag> namedTags;
    std::vector<Marker> markers;
    std::optional<PictureSize> picture;

    bool empty() const
    {
        return title.empty() && artist.empty() && album.empty() && comment.empty() && composer.empty() &&
               copyright.empty() && url.empty() && encodedBy.empty() && genre.empty() && originalArtist.empty() &&
               year == 0 && trackNumber == 0 && namedTags.empty() && markers.empty() && !picture;
    }
};

struct FileInfo {
    std::string file;
    std::string formatName;
    LONG fileType = 0, formatTag = 0, sampleRate = 0, channels = 0, bitsPerSample = 0, blockAlign = 0,
         avgBytesPerSec = 0;
    long long totalSamples = 0;
    double durationMs = 0;
    bool seekable = false;
    long long fileSize = 0;
    std::optional<Layout> decoded;  // none when the file gives no decoded audio
    Tags tags;
};

// The tags an extra-data object holds.
Tags tagsOf(IExtraData* data);
// The tags of a file opened with tags enabled.
Tags tagsOfFile(IAudioFile4* file);

// Opens the file with tags enabled and describes it; throws Failure.
FileInfo describe(const std::string& path);

// "RIFF/WAVE" and the like for a file type code.
const char* fileTypeName(LONG code);
// The file type's name for a file holding this stream ("Ogg" for Ogg files other than Vorbis).
const char* containerName(LONG fileType, LONG formatTag);
// "FLAC", "MPEG layer 3" and the like for a format tag; the format object's name for others.
std::string codecName(LONG formatTag, const std::string& formatName);

}  // namespace orviaudio

namespace orviaudio {

// One line: "FILE: RIFF/WAVE, PCM 44100 Hz 2 ch 16 bit, 44100 samples, 1000.000 ms".
std::string summaryLine(const FileInfo& info);

}  // namespace orviaudio
