// Embedded pictures: image bytes to a picture object and a picture object to image bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <orvi/Media.h>

namespace orvi::tags {

// Exactly one direction runs. Decode, when *picture is null and *bytes holds *count > 0
// bytes: the image is re-encoded as mimeType and loaded into a new picture (*picture stays
// null on failure); through a lossless mimeType the picture is loaded from the bytes as they
// are, and keeps them. Encode, when *picture is set and *bytes is null: the picture is saved
// as mimeType into a new process-heap block 64 bytes longer than *count, which the caller
// frees with HeapFree (on failure *bytes stays null and *count becomes 0); a picture loaded
// from JPEG or PNG bytes gives those bytes unchanged when they are of mimeType. Otherwise
// nothing happens.
void ConvertPicture(BYTE** bytes, LONG* count, std::u16string_view mimeType, IPictureDisp** picture);

// The encode direction without the heap block: the picture's bytes as mimeType, empty when
// it cannot be saved so.
std::vector<std::uint8_t> PictureBytes(IPictureDisp* picture, std::u16string_view mimeType);

// True when the picture shows exactly the image these bytes decode to (same size, same
// pixels), so that a file's own image can stay as it is stored instead of being encoded anew.
bool PictureShowsImage(IPictureDisp* picture, const BYTE* bytes, std::size_t count);

// The index of the encoder for mimeType (compared exactly, case-sensitively) and its class
// id, or -1. Encoders: "image/bmp", "image/jpeg", "image/png".
int FindEncoder(std::u16string_view mimeType, CLSID* encoder);

}  // namespace orvi::tags
