// Content scores for files whose extension names no format: how surely the first bytes hold
// a stream of one kind, from 0 to 100. A magic at the start scores 100; a framed stream scores
// by the longest run of frames that follow one another by their own lengths with the same
// layout, more when the run starts at the first byte. A sync word or two that random data
// holds stays below kContentScoreAccepted.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <orvi/Types.h>

#include "platform/File.h"

namespace orvi::formats {

constexpr int kContentScoreAccepted = 25;
constexpr std::size_t kContentSampleBytes = 64 * 1024;

// Up to kContentSampleBytes of the source after any ID3 version 2 tag at its start; the
// source's position is kept.
std::vector<BYTE> ReadContentSample(platform::File& source);

int ScoreMpegAudio(std::span<const BYTE> sample);
int ScoreAdts(std::span<const BYTE> sample);
int ScoreAc3(std::span<const BYTE> sample);
int ScoreDts(std::span<const BYTE> sample);
int ScoreOgg(std::span<const BYTE> sample);
int ScoreAmr(std::span<const BYTE> sample);
int ScoreMusepack(std::span<const BYTE> sample);

}  // namespace orvi::formats
