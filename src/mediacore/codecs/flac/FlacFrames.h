// Rewriting the frame number of a coded FLAC frame of a fixed-blocksize stream, so that frames
// coded apart can be joined into one stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvi::mediacore::codecs::flac {

uint8_t crc8(const uint8_t* data, std::size_t size);
uint16_t crc16(const uint8_t* data, std::size_t size);

// Appends `frame` to `out` with its number set to `number` and both its checksums computed
// anew. False, and `out` as it was, when `frame` is not a whole fixed-blocksize frame.
bool appendRenumberedFrame(const uint8_t* frame, std::size_t size, uint64_t number, std::vector<uint8_t>& out);

}  // namespace orvi::mediacore::codecs::flac
