// The Xing/Info header frame that leads a layer III stream written with its coded bytes as
// they are: reserved before the first audio frame, filled in once the file is closed with
// the frame and byte counts, the table of contents and a LAME tag that carries the
// stream's encoder delay and padding, so that decoders trim the stream to its true length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/FormatHandler.h"

namespace orvi::formats {

// A silent frame shaped as the stream's first frame (its first bytes in `first`) with room
// for the header; empty when `first` starts with no layer III frame header of a known length.
std::vector<std::uint8_t> ReserveHeaderFrame(const std::uint8_t* first, std::size_t size);

// Fills the header frame reserved at `offset` of the closed file at `path`, whose audio frames
// are the `audioBytes` bytes after it; the LAME tag names delays.Encoder ("LAME" when empty).
// False when the file cannot be read or written.
bool FillHeaderFrame(const std::string& path, std::uint64_t offset, std::uint64_t audioBytes, const StreamDelays& delays);

}  // namespace orvi::formats
