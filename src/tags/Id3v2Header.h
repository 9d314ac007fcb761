// The ID3 version 2 tag header: "ID3", version, flags, synchsafe size, optional extended header.
#pragma once
#include <cstdint>

#include "platform/File.h"

namespace orvi::tags {

// Version code of a tag header: (2,0) 0, (2,1) 1, (3,0) 2, (4,0) 3; anything else -1.
int Id3v2VersionCode(std::uint8_t major, std::uint8_t revision);

struct Id3v2Header {
    int version = -1;                       // version code
    std::uint8_t flags = 0;                 // header flags byte
    std::uint64_t size = 0;                 // size field: the tag without its 10-byte header
    std::uint64_t extendedHeaderLength = 0; // 0 when there is none; counted inside size
    std::uint64_t framesStart = 0;          // file position of the first frame
};

// Reads the header at the file's current position and leaves the file at the first frame.
// False when the bytes there are not "ID3", the header is cut short or states a size of 0.
bool ReadId3v2Header(platform::File& file, Id3v2Header& header);

}  // namespace orvi::tags
