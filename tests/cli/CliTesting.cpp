/*
 * Runs the orviaudio program through a shell, collecting its status, stdout and stderr, and writes
 * and reads WAVE files byte by byte. orviaudioCommand quotes each argument, and orviaudio adds the
 * redirections before handing the line to run. On the WAVE side, pcmWave builds its chunks with
 * the put helpers and readWave takes chunks apart with u16 and u32, low byte first whatever the
 * host's byte order.
 */
#include "cli/CliTesting.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace orvi::test {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void putId(std::vector<std::uint8_t>& out, const char* id)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

// The caller must make sure that at + 1 is inside b. Bytes 0x44 0xAC give 0xAC44, or 44100.
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // Without the cast before the shift, the high half would be promoted to a signed int, too
    // narrow for values from 0x8000 up.
    return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

}  // namespace

std::string orviaudioCommand(const std::vector<std::string>& args)
{
    std::string command = shellQuoted(ORVIAUDIO_PATH);
    for (const auto& arg : args) command += " " + shellQuoted(arg);
    return command;
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so tests can compare the list only once it is sorted.
    std::sort(names.begin(), names.end());
    return names;
}

CliResult orviaudio(const std::vector<std::string>& args, const std::string& stdinFile)
{
    TempDir dir;
    const std::string errPath = dir.file("stderr");
    // The redirections stay outside the quoting so that the shell acts on them; stderr gets its
    // own file to keep it out of result.out.
    const std::string command = orviaudioCommand(args) + " <" + shellQuoted(stdinFile) + " 2>" + shellQuoted(errPath);
    CliResult result;
    result.status = run(command, &result.out);
    const auto err = readFile(errPath);
    result.err.assign(err.begin(), err.end());
    return result;
}

nlohmann::json parseJson(const std::string& text) { return nlohmann::json::parse(text); }

std::vector<std::uint8_t> pcmWave(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                                  const std::vector<std::uint8_t>& data)
{
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(channels * (bits / 8));
    std::vector<std::uint8_t> out;
    putId(out, "RIFF");
    // Counts what follows this field: 4 for "WAVE", 24 for the fmt chunk, 8 for the data header,
    // then the payload and its pad byte. Three payload bytes give 40, while the data chunk's own
    // size stays 3.
    put32(out, static_cast<std::uint32_t>(36 + data.size() + (data.size() & 1)));
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * blockAlign);
    put16(out, blockAlign);
    put16(out, bits);
    putId(out, "data");
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
    return out;
}

std::vector<std::uint8_t> pattern16(std::size_t frames, std::uint16_t channels)
{
    std::vector<std::uint8_t> out;
    out.reserve(frames * channels * 2);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint16_t c = 0; c < channels; ++c) put16(out, static_cast<std::uint16_t>(i * 7 + c * 5003 + (i >> 8)));
    return out;
}

std::optional<WaveContent> readWave(const std::string& path)
{
    const auto bytes = readFile(path);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WaveContent content;
    bool haveFormat = false, haveData = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = u32(bytes, at + 4);
        const std::size_t body = at + 8;
        // The loop condition keeps body within the file, so this subtraction cannot wrap, whereas
        // body + size could where size_t has 32 bits.
        if (size > bytes.size() - body) return std::nullopt;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            // The values follow the member order of WaveLayout, so the sample rate comes last
            // although it sits at offset 4 of the chunk.
            content.layout = {u16(bytes, body), u16(bytes, body + 2), u16(bytes, body + 12), u16(bytes, body + 14),
                              u32(bytes, body + 4)};
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            content.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                                bytes.begin() + static_cast<std::ptrdiff_t>(body + size));
            haveData = true;
        }
        // Chunks start at even offsets: a body of 3 bytes at 20 puts the next header at 24.
        at = body + size + (size & 1);
    }
    if (!haveFormat || !haveData) return std::nullopt;
    return content;
}

}  // namespace orvi::test
