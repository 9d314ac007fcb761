// The file types that orviaudio names on its command line (`--to TYPE`, output extensions),
// with the container and stream format the writing path makes for each.
#pragma once
#include <string>
#include <vector>

#include <orvi/AudioFile4.h>

namespace orviaudio {

enum class Writing {
    Encoded,    // through the writing path
    CopyOnly,   // through the writing path from a stream of the format (--copy); no encoder
    Headerless, // PCM bytes written by orviaudio itself
    Never,      // read, never written
};

// How a file of the type reaches a pipe or a device (where nothing can be rewritten).
enum class Streaming {
    AsWritten,         // each byte as the component writes it; what closing changes in bytes
                       // already sent (counts, a VBR header, tags written last) stays out
    WithoutVbrHeader,  // likewise, and the encoder leaves out the VBR header frame that only
                       // closing fills in (as MP3 encoders do on a pipe)
    UnknownWaveSizes,  // likewise, with the RIFF and data sizes 0xFFFFFFFF: "to the end"
    WhenComplete,      // the finished file: its header holds counts that only closing knows
};

struct FileTypeRow {
    const char* name;        // "flac"
    const char* extensions;  // ".flac": space-separated, the first is what outputs get
    const char* article;     // "a FLAC": for "not a FLAC file"
    LONG formatTag;          // the stream written by default
    Writing writing;
    LONG bitrate = 0;        // default bits per second; 0: the encoder's own
    LONG sampleRate = 0;     // a rate the format always has; 0: the input's
    LONG channels = 0;       // likewise
    Streaming streaming = Streaming::AsWritten;
    // The component's file type: that of the format that lists the first extension.
    LONG fileType = FILETYPE_NONE;
};

// The row of a type name or of an extension (with its dot); null when none.
const FileTypeRow* typeNamed(const std::string& name);
const FileTypeRow* typeForExtension(const std::string& extension);
// The names of the types that can be written, for messages and help: "wav, aiff, ...".
std::string writableTypeNames();
// The first extension of a row.
std::string outputExtension(const FileTypeRow& row);
// The extensions of a space-separated list, in order.
std::vector<std::string> extensionsIn(const char* list);

}  // namespace orviaudio
