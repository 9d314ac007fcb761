// The ID3 tag object: a version 2 tag as a frame list and a version 1 record, converted to
// and from a TagSet, read from a file and written to an open file.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"
#include "tags/Id3v1.h"
#include "tags/TagSet.h"

namespace orvi::tags {

enum class Id3ValueKind { Text, Integer, Picture, Binary };

// Selects a frame's reader and writer.
enum Id3Layout : int {
    kLayoutPicture = 0,
    kLayoutComment = 1,
    kLayoutText = 8,
    kLayoutUserText = 9,
    kLayoutUrl = 14,
    kLayoutUserUrl = 15,
};

struct Id3FrameType {
    char id[5];
    Id3ValueKind kind;
    int layout;
    const char* description;
};

// The identifier's four characters as a big-endian 32-bit value.
constexpr std::uint32_t Id3FrameId(std::string_view id)
{
    return id.size() != 4 ? 0
                          : (std::uint32_t(std::uint8_t(id[0])) << 24) | (std::uint32_t(std::uint8_t(id[1])) << 16) |
                                (std::uint32_t(std::uint8_t(id[2])) << 8) | std::uint32_t(std::uint8_t(id[3]));
}

// The frame table row of an identifier, or -1.
int FindId3FrameType(std::uint32_t id);
const Id3FrameType& Id3FrameTypeAt(int row);
int Id3FrameTypeCount();

struct Id3FrameHeader {
    std::array<char, 4> id{};
    std::uint32_t totalSize = 0;         // data size + 10
    std::array<std::uint8_t, 2> flags{};  // status byte, format byte
    int version = 2;                     // version code of the tag
    std::uint32_t dataSize = 0;
    int grouping = -1;                   // -1 when none
};

struct Id3Frame {
    Id3FrameHeader header;
    int row = -1;                 // row in the frame table
    std::u16string text;
    LONG value = 0;               // integer frames: the number at the start of the text
    std::uint8_t encoding = 0;
    std::uint8_t pictureType = 0;
    std::vector<std::uint8_t> picture;

    std::string_view id() const { return {header.id.data(), 4}; }
};

class Id3Tag {
public:
    // Reads the file's tag of that version (1 or 2) into tags; false, with tags unchanged,
    // when the file has no such tag. The open file's position is kept.
    bool ReadFile(platform::File& file, TagSet& tags, int version);
    bool ReadFile(const std::string& path, TagSet& tags, int version);
    // Fills the frame list from the file's version 2 tag (version 2.2, 2.3 or 2.4; version 2.2
    // frames under their later identifiers).
    bool ReadFrames(platform::File& file);
    bool ReadFrames(const std::string& path);
    // Reads the version 2 tag that starts offset bytes into the file, within size bytes (a
    // chunk of a WAVE or AIFF file), into tags. False when none starts there.
    bool ReadEmbedded(platform::File& file, std::int64_t offset, std::uint64_t size, TagSet& tags);

    // Builds the tag of that version from tags; the bytes Write will produce: 0 when there is
    // nothing to write, 128 for version 1, 10 plus the frames for version 2. A TrackNumber of
    // 0 becomes 1 in tags.
    std::uint64_t FromTagSet(TagSet* tags, int version);
    // Writes the tag at the file's position; false when the bytes could not all be written.
    bool Write(platform::File& file, int version) const;
    // The bytes Write would write, in a vector with room for at least capacity bytes (for a
    // caller that pads them).
    std::vector<std::uint8_t> Bytes(int version, std::size_t capacity = 0) const;

    // Append one frame; nothing for an identifier outside the table, an empty text or
    // picture, or a frame that would grow the tag past its largest size.
    void AddTextFrame(std::string_view id, std::u16string_view text);
    void AddNumberFrame(std::string_view id, LONG value);
    void AddPictureFrame(std::string_view id, const std::uint8_t* bytes, std::size_t count);
    void AddPictureFrame(std::string_view id, std::vector<std::uint8_t> bytes);

    const std::vector<Id3Frame>& Frames() const { return frames_; }
    const Id3v1Record& Version1() const { return v1_; }

private:
    void parseFrames(const std::uint8_t* frames, std::size_t size, int version);
    void parseFramesVersion22(const std::uint8_t* frames, std::size_t size);
    bool readVersion1(platform::File& file, TagSet& tags);
    bool readVersion2(platform::File& file, TagSet& tags);
    void applyFrames(TagSet& tags);
    std::uint64_t fromTagSetVersion1(TagSet& tags);
    std::uint64_t fromTagSetVersion2(TagSet& tags);
    std::uint64_t framesSize() const;
    bool append(Id3Frame frame);

    std::vector<Id3Frame> frames_;
    Id3v1Record v1_{};
};

}  // namespace orvi::tags
