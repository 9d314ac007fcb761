// Running the orviaudio program and looking at what it wrote.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace orvi::test {

struct CliResult {
    int status = -1;
    std::string out, err;
};

// Runs orviaudio with the arguments; stdin is empty (or the file given) and stderr is not a
// terminal.
CliResult orviaudio(const std::vector<std::string>& args, const std::string& stdinFile = "/dev/null");
// The command line that runs orviaudio with the arguments, for a shell.
std::string orviaudioCommand(const std::vector<std::string>& args);
// The names in a folder, sorted.
std::vector<std::string> filesIn(const std::string& folder);
nlohmann::json parseJson(const std::string& text);

// The layout of a WAVE file's fmt chunk.
struct WaveLayout {
    std::uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
    std::uint32_t sampleRate = 0;
};

// A PCM WAVE file with the given payload.
std::vector<std::uint8_t> pcmWave(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                                  const std::vector<std::uint8_t>& data);
// Frames of 16-bit samples that differ from frame to frame and channel to channel.
std::vector<std::uint8_t> pattern16(std::size_t frames, std::uint16_t channels);

// The fmt layout and data payload of a WAVE file, walked by chunk sizes; none when malformed.
struct WaveContent {
    WaveLayout layout;
    std::vector<std::uint8_t> data;
};
std::optional<WaveContent> readWave(const std::string& path);

}  // namespace orvi::test
