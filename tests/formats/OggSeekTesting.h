// Decoding an Ogg Vorbis file from a seek place, as reading does after a seek.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/OggVorbisInfo.h"
#include "mediacore/ConverterTesting.h"

namespace orvi::test {

// What the converter delivers when it has taken the header pages, is reset as on a seek, and
// gets the file's bytes from `offset` on, in pieces of `chunk` bytes.
inline std::vector<int16_t> decodeFrom(const std::vector<BYTE>& file, const formats::COggVorbisInfo& info,
                                       std::size_t offset, std::size_t chunk)
{
    const std::vector<BYTE> block(info.Format.begin(), info.Format.end());
    auto converter = newConverter();
    EXPECT_EQ(S_OK, converter->SetOutputFormat(static_cast<LONG>(info.SampleRate), static_cast<LONG>(info.Channels), 16, 0));
    EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_DECODE));
    pump(converter.get(), block, std::vector<BYTE>(file.begin(), file.begin() + static_cast<long>(info.HeaderBytes)), 4096);
    EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_DECODE));
    BufferParts pcm = pump(converter.get(), block, std::vector<BYTE>(file.begin() + static_cast<long>(offset), file.end()), chunk);
    com::ComPtr<IMediaAudioBuffer> tail;
    EXPECT_EQ(S_OK, converter->Convert(bufferOf(block, {}).get(), tail.put()));
    BufferParts last = partsOf(tail.get());
    pcm.payload.insert(pcm.payload.end(), last.payload.begin(), last.payload.end());
    return samples16(pcm.payload);
}

// The largest difference between `got` and the samples of `expected` from `from` on: the
// decoder rounds its float samples as it likes, so a reference decode may differ by one step.
inline int largestStep(const std::vector<int16_t>& got, const std::vector<int16_t>& expected, std::size_t from)
{
    int worst = 0;
    for (std::size_t i = 0; i < got.size() && from + i < expected.size(); ++i)
        worst = std::max(worst, std::abs(got[i] - expected[from + i]));
    return worst;
}

}  // namespace orvi::test
