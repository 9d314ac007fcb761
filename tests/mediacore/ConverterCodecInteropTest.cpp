// The converter against real tools: streams that ffmpeg, lame, oggenc and sox write decode to
// the samples ffmpeg decodes, and streams that the converter writes are accepted by ffprobe,
// flac, ogginfo and mp3val.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "mediacore/ConverterTesting.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

constexpr int kRate = 44100;

// The tools that most tests here need. The list's backing array lives as long as this
// namespace-scope object, so it can be handed to the skip macro later.
const std::initializer_list<std::string_view> kTools = {"ffmpeg", "ffprobe"};

// The file has no header, so each tool that reads it must be told the rate, channels and sample
// format on its command line.
void writeRaw(const std::string& path, const std::vector<int16_t>& pcm)
{
    std::vector<BYTE> bytes = bytesOf16(pcm);
    writeFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<BYTE> fileBytes(const std::string& path)
{
    auto b = readFile(path);
    return std::vector<BYTE>(b.begin(), b.end());
}

// ffmpeg's own decoding of a file as interleaved 16-bit samples.
std::vector<int16_t> ffmpegDecode(const std::string& path, const std::string& inputOptions = "")
{
    const std::string out = path + ".ffmpeg.raw";
    // The input options stand before -i, because ffmpeg applies options to the file that follows
    // them. Without them it could not know the rate or code size of a headerless file.
    EXPECT_EQ(0, run("ffmpeg -v error -y " + inputOptions + " -i '" + path + "' -f s16le -c:a pcm_s16le '" + out + "'"));
    return samples16(fileBytes(out));
}

// The fmt block and the data of a WAVE file.
struct WaveParts {
    std::vector<BYTE> block;
    std::vector<BYTE> data;
};

WaveParts readWave(const std::string& path)
{
    WaveParts parts;
    std::vector<BYTE> b = fileBytes(path);
    // Chunks start after the 12 bytes of RIFF, size and WAVE. Each has a 4-byte name and a 4-byte
    // size, so the loop needs 8 readable bytes to go on.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::size_t size = getU32(b, at + 4);
        const std::size_t body = at + 8;
        // The stated size may exceed what the file holds, so the copies stop at the end of the
        // file. The step to the next chunk still uses the stated size, which then ends the loop.
        const std::size_t take = std::min(size, b.size() - body);
        if (std::memcmp(&b[at], "fmt ", 4) == 0) {
            // The block is cut at 180 bytes, the longest that SetWaveFormat takes.
            parts.block.assign(b.begin() + body, b.begin() + body + std::min<std::size_t>(take, 180));
            // The short form of a PCM fmt chunk ends before the extra-size field. Two zero bytes
            // bring it to the 18 that the format object asks for as a minimum.
            if (parts.block.size() == 16) parts.block.insert(parts.block.end(), {0, 0});
        }
        if (std::memcmp(&b[at], "data", 4) == 0) parts.data.assign(b.begin() + body, b.begin() + body + take);
        // RIFF pads chunks to an even length without counting the pad byte: a chunk of 5 bytes is
        // followed by the next one 6 bytes on.
        at = body + size + (size & 1);
    }
    return parts;
}

// Both decodings agree within `tolerance` after the best alignment; returns the frames that
// overlap.
std::size_t expectSameSamples(const std::vector<int16_t>& ours, const std::vector<int16_t>& theirs, int channels,
                              int tolerance = 1)
{
    const long oursFrames = static_cast<long>(ours.size() / channels);
    const long theirFrames = static_cast<long>(theirs.size() / channels);
    long bestOffset = 0;
    long long bestError = -1;
    // Decoders differ in how much of the encoder's delay they drop, so the two may start at
    // different frames. Each shift up to 3000 frames either way is tried, and the one with the
    // smallest summed difference wins.
    for (long offset = -3000; offset <= 3000; ++offset) {
        long long error = 0;
        long compared = 0;
        // The first 2000 overlapping frames of channel 0 decide the shift, which keeps 6001
        // attempts affordable. At offset -5 the loop starts at i = 5, where j is 0.
        for (long i = std::max(0L, -offset); i < oursFrames && compared < 2000; ++i) {
            const long j = i + offset;
            if (i >= oursFrames || j < 0 || j >= theirFrames) continue;
            error += std::abs(ours[i * channels] - theirs[j * channels]);
            ++compared;
        }
        // A shift with fewer frames to compare is passed over, since its smaller sum would beat
        // the true alignment. If none has 2000, the offset stays 0.
        if (compared < 2000) continue;
        if (bestError < 0 || error < bestError) {
            bestError = error;
            bestOffset = offset;
        }
    }
    std::size_t overlap = 0;
    int worst = 0;
    long worstAt = -1;
    // With the shift fixed, the second pass compares each channel of each overlapping frame, so an
    // error late in the stream or in another channel still shows.
    for (long i = 0; i < oursFrames; ++i) {
        const long j = i + bestOffset;
        if (j < 0 || j >= theirFrames) continue;
        for (int c = 0; c < channels; ++c) {
            const int diff = std::abs(ours[i * channels + c] - theirs[j * channels + c]);
            if (diff > worst) {
                worst = diff;
                worstAt = i;
            }
        }
        ++overlap;
    }
    EXPECT_LE(worst, tolerance) << "offset " << bestOffset << ", worst at frame " << worstAt << " of " << oursFrames
                                << " (theirs " << theirFrames << ")";
    // Without any overlap the worst difference stays 0 and the check above passes. Callers that
    // care about the length therefore have to test the count returned here.
    return overlap;
}

// One tool's command and what its output holds. Channels and rate describe the coded stream, which
// may differ from the stereo 44100 Hz input.
struct ToolStream {
    const char* name;
    std::string command;  // makes OUT from IN (raw s16le stereo at 44100 Hz)
    const char* extension;
    // 0 for the WAVE cases, whose format block is read from the file that the tool wrote.
    WORD tag;
    int channels;
    int rate;
    const char* ffmpegInput = "";  // how ffmpeg must be told what a headerless file holds
};

void PrintTo(const ToolStream& t, std::ostream* os) { *os << t.name; }

class ConverterDecodesToolStreams : public testing::TestWithParam<ToolStream> {};

TEST_P(ConverterDecodesToolStreams, LikeFfmpegDoes)
{
    ORVI_SKIP_WITHOUT_TOOLS({"ffmpeg", "ffprobe", "lame", "oggenc"});
    const ToolStream& s = GetParam();
    TempDir dir;
    const std::string in = dir.file("in.raw");
    const std::string out = dir.file(std::string("out.") + s.extension);
    // Three seconds of stereo, sweeping from 100 to 8000 Hz.
    const std::vector<int16_t> pcm = sweep16(kRate, 2, kRate * 3, 100.0, 8000.0);
    writeRaw(in, pcm);
    // The paths are quoted before they go into the command, since run takes one shell line.
    const std::string command = substitute(s.command, {{"IN", "'" + in + "'"}, {"OUT", "'" + out + "'"}});
    ASSERT_EQ(0, run(command)) << command;

    std::vector<BYTE> block, coded;
    if (std::string(s.extension) == "wav") {
        // A WAVE file is taken apart first: the converter gets the format block and the bare data,
        // not the container.
        WaveParts wave = readWave(out);
        block = wave.block;
        coded = wave.data;
    } else {
        // A bare stream gets a minimal block. The 16000 bytes per second are the same for each
        // coding and need not be true: the Mp2 case runs at 192k, which is 24000. The converter
        // has to find the real values in the stream itself.
        block = waveBlock(s.tag, static_cast<WORD>(s.channels), s.rate, 16000, 1, 16);
        coded = fileBytes(out);
    }
    ASSERT_FALSE(block.empty());
    const std::vector<int16_t> ours = decodeStream(block, coded, s.rate, s.channels);
    const std::vector<int16_t> theirs = ffmpegDecode(out, s.ffmpegInput);
    // An empty reference would let the length check below pass, as 0 + 4096 is not less than 0.
    ASSERT_FALSE(theirs.empty());
    const std::size_t overlap = expectSameSamples(ours, theirs, s.channels);
    // All of ffmpeg's output is matched, give or take the frames around the stream's ends.
    EXPECT_GE(overlap + 4096, theirs.size() / s.channels);
}

// Start of the ffmpeg commands. What a row adds comes after the input and so applies to the
// output: "-ar 48000" there resamples, while the one in front describes the raw file.
const char* const kRaw = "ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i IN ";
// Six channels, each at its own level, so that a channel in the wrong place shows.
const char* const kSurround = "-af 'pan=5.1|c0=c0|c1=c1|c2=0.5*c0|c3=0.3*c1|c4=0.7*c0|c5=0.2*c1'";

// The rate and channels of a row must match its command: the GSM and G.72x rows resample to 8000
// Hz mono, and the AC-3 and DTS ones to 48000 Hz. G726Headerless needs a code size of 4 because
// 32000 bits per second at 8000 samples are 4 bits each. "-strict -2" lets ffmpeg use its DTS
// encoder, which it counts as experimental.
const ToolStream kToolStreams[] = {
    {"Mp3FromLame", "lame --quiet -r -s 44.1 --bitwidth 16 --little-endian -b 128 IN OUT", "mp3", WAVE_FORMAT_MPEGLAYER3, 2, kRate},
    {"Mp3VbrFromLame", "lame --quiet -r -s 44.1 --bitwidth 16 --little-endian -V 2 IN OUT", "mp3", WAVE_FORMAT_MPEGLAYER3, 2, kRate},
    {"Mp2", std::string(kRaw) + "-c:a mp2 -b:a 192k OUT", "mp2", WAVE_FORMAT_MPEG, 2, kRate},
    {"AacAdts", std::string(kRaw) + "-c:a aac -b:a 128k -f adts OUT", "aac", WAVE_FORMAT_AAC, 2, kRate},
    {"Ac3", std::string(kRaw) + "-ar 48000 -c:a ac3 OUT", "ac3", WAVE_FORMAT_AC3, 2, 48000},
    {"Eac3", std::string(kRaw) + "-ar 48000 -c:a eac3 -f eac3 OUT", "eac3", WAVE_FORMAT_AC3, 2, 48000},
    {"Dts", std::string(kRaw) + "-ar 48000 -c:a dca -strict -2 OUT", "dts", WAVE_FORMAT_DTS, 2, 48000},
    {"VorbisFromOggenc", "oggenc -Q -r -C 2 -R 44100 -B 16 -q 4 -o OUT IN", "ogg", WAVE_FORMAT_OGG_VORBIS, 2, kRate},
    {"Vorbis51", std::string(kRaw) + kSurround + " -c:a libvorbis OUT", "ogg", WAVE_FORMAT_OGG_VORBIS, 6, kRate},
    {"Ac3Surround", std::string(kRaw) + kSurround + " -ar 48000 -c:a ac3 OUT", "ac3", WAVE_FORMAT_AC3, 6, 48000},
    {"WaveImaAdpcm", std::string(kRaw) + "-c:a adpcm_ima_wav OUT", "wav", 0, 2, kRate},
    {"WaveMsAdpcm", std::string(kRaw) + "-c:a adpcm_ms OUT", "wav", 0, 2, kRate},
    {"WaveGsm", std::string(kRaw) + "-ar 8000 -ac 1 -c:a libgsm_ms OUT", "wav", 0, 1, 8000},
    {"WaveAlaw", std::string(kRaw) + "-c:a pcm_alaw OUT", "wav", 0, 2, kRate},
    {"WaveMulaw", std::string(kRaw) + "-ac 1 -c:a pcm_mulaw OUT", "wav", 0, 1, kRate},
    {"WaveMpeg3", std::string(kRaw) + "-c:a libmp3lame -b:a 128k OUT", "wav", 0, 2, kRate},
    {"WaveFloatFromSox", "sox -t raw -r 44100 -e signed -b 16 -c 2 IN -e floating-point -b 32 OUT", "wav", 0, 2, kRate},
    {"Wave24FromSox", "sox -t raw -r 44100 -e signed -b 16 -c 2 IN -b 24 OUT", "wav", 0, 2, kRate},
    {"Wave8FromSox", "sox -t raw -r 44100 -e signed -b 16 -c 2 IN -b 8 OUT", "wav", 0, 2, kRate},
    {"G726Headerless", std::string(kRaw) + "-ar 8000 -ac 1 -c:a g726 -b:a 32k -f g726 OUT", "g726", 0x64, 1, 8000,
     "-f g726 -code_size 4 -sample_rate 8000"},
    {"G7231Headerless", std::string(kRaw) + "-ar 8000 -ac 1 -c:a g723_1 -b:a 6300 -f g723_1 OUT", "g7231", 0x42, 1, 8000, "-f g723_1"},
};

INSTANTIATE_TEST_SUITE_P(Tools, ConverterDecodesToolStreams, testing::ValuesIn(kToolStreams),
                         [](const testing::TestParamInfo<ToolStream>& info) { return std::string(info.param.name); });

// Files of other encoders opened and read by the audio file object: the samples ffmpeg decodes,
// the length ffmpeg finds within one codec frame, and after a seek ffmpeg's samples from
// audioCurrentTime on.

int worstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    // Compares position by position, with no search for an alignment, up to the shorter length.
    // Two inputs without common samples give 0, so the caller checks the sizes first.
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}
// One file for the audio file object to open. The frame size serves as the allowance when lengths
// are compared.
struct ToolFile {
    const char* name;
    std::string command;  // makes OUT from IN (raw s16le stereo at 44100 Hz)
    const char* extension;
    int channels;
    int frameSamples;  // samples per codec frame
    // After a seek: how far the samples may stray from ffmpeg's. AC-3 decoders dither the
    // mantissas that get no bits with a generator that a seek restarts.
    int seekTolerance = 1;
};

void PrintTo(const ToolFile& t, std::ostream* os) { *os << t.name; }

class ToolFilesThroughTheFileObject : public testing::TestWithParam<ToolFile> {};

TEST_P(ToolFilesThroughTheFileObject, ReadLikeFfmpegDecodesThem)
{
    ORVI_SKIP_WITHOUT_TOOLS({"ffmpeg", "ffprobe", "lame", "oggenc", "flac"});
    const ToolFile& t = GetParam();
    TempDir dir;
    const std::string in = dir.file("in.raw");
    const std::string out = dir.file(std::string("out.") + t.extension);
    // The extra 123 frames keep the length off a codec frame boundary: 132423 frames are 114 MPEG
    // frames of 1152 and 1095 more. A reader that drops or mistimes a partly filled last frame is
    // more likely to be noticed.
    writeRaw(in, sweep16(kRate, 2, kRate * 3 + 123, 100.0, 8000.0));
    const std::string command = substitute(t.command, {{"IN", "'" + in + "'"}, {"OUT", "'" + out + "'"}});
    ASSERT_EQ(0, run(command)) << command;

    const std::vector<int16_t> theirs = ffmpegDecode(out);
    ASSERT_FALSE(theirs.empty());
    const std::vector<int16_t> ours = readThroughFile(out, t.channels);
    const std::size_t overlap = expectSameSamples(ours, theirs, t.channels);
    const long theirFrames = static_cast<long>(theirs.size() / t.channels);
    // At most one codec frame of ffmpeg's output may go unmatched. For FLAC the allowance is a
    // single sample frame.
    EXPECT_GE(static_cast<long>(overlap) + t.frameSamples, theirFrames);

    auto file = newAudioFile();
    ASSERT_EQ(S_OK, file->OpenFile(Bstr(out).get()));
    double duration = 0;
    file->get_audioDuration(&duration);
    ComPtr<IUnknown> unknown;
    file->get_audioFormat(unknown.put());
    auto format = unknown.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
    ASSERT_TRUE(format);
    LONG rate = 0;
    // The rate comes from the opened file because the table has none: the AC-3 and DTS rows are at
    // 48000 Hz, not at kRate.
    format->get_SampleRate(&rate);
    // The duration is in milliseconds, so it is turned into frames first: 3000 ms at 44100 Hz are
    // 132300.
    EXPECT_NEAR(duration * rate / 1000.0, static_cast<double>(theirFrames), t.frameSamples);

    // After a seek, the samples read are ffmpeg's from audioCurrentTime on.
    ASSERT_EQ(S_OK, file->Seek(1500.0));
    double now = 0;
    file->get_audioCurrentTime(&now);
    // The seek reads on to the time asked for in whole multiples of the channel count.
    EXPECT_NEAR(now, 1500.0, t.channels * 1000.0 / rate);
    ComPtr<IUnknown> read;
    // A full block must come back, as the position is about halfway through three seconds. The
    // exact size is asserted below.
    file->ReadAudioSamples(4096, read.put());
    ASSERT_TRUE(read);
    const auto afterSeek = samples16(partsOf(read.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer).get()).payload);
    // The reported time becomes an index into ffmpeg's interleaved samples: 1500 ms at 44100 Hz is
    // frame 66150, sample 132300 in stereo. Rounding absorbs the small error of the division,
    // which truncation could turn into a whole frame.
    const auto at = static_cast<std::size_t>(std::lround(now * rate / 1000.0)) * t.channels;
    ASSERT_EQ(afterSeek.size(), 4096u * t.channels);
    // Must hold before the iterators below are formed, or they would point past the end of
    // ffmpeg's samples.
    ASSERT_LE(at + afterSeek.size(), theirs.size());
    const std::vector<int16_t> theirsThere(theirs.begin() + static_cast<long>(at),
                                           theirs.begin() + static_cast<long>(at + afterSeek.size()));
    // No alignment is searched here on purpose of the comparison: a seek that lands one frame away
    // from the time it reports must fail.
    EXPECT_LE(worstDifference(afterSeek, theirsThere), t.seekTolerance);
}

// The last number, where given, is the tolerance after a seek, and it is widened to 16 for the
// AC-3 and E-AC-3 rows alone. The FLAC rows have a frame size of 1, so their lengths must agree
// almost exactly.
const ToolFile kToolFiles[] = {
    {"Mp3FromLame", "lame --quiet -r -s 44.1 --bitwidth 16 --little-endian -b 128 IN OUT", "mp3", 2, 1152},
    {"Mp3VbrFromLame", "lame --quiet -r -s 44.1 --bitwidth 16 --little-endian -V 2 IN OUT", "mp3", 2, 1152},
    {"Mp2", std::string(kRaw) + "-c:a mp2 -b:a 192k OUT", "mp2", 2, 1152},
    {"AacAdts", std::string(kRaw) + "-c:a aac -b:a 128k -f adts OUT", "aac", 2, 1024},
    {"Ac3", std::string(kRaw) + "-ar 48000 -c:a ac3 OUT", "ac3", 2, 1536, 16},
    {"Eac3", std::string(kRaw) + "-ar 48000 -c:a eac3 -f eac3 OUT", "ac3", 2, 1536, 16},
    {"Ac3Surround", std::string(kRaw) + kSurround + " -ar 48000 -c:a ac3 OUT", "ac3", 6, 1536, 16},
    {"Dts", std::string(kRaw) + "-ar 48000 -c:a dca -strict -2 OUT", "dts", 2, 512},
    {"VorbisFromOggenc", "oggenc -Q -r -C 2 -R 44100 -B 16 -q 4 -o OUT IN", "ogg", 2, 1024},
    {"Vorbis51", std::string(kRaw) + kSurround + " -c:a libvorbis OUT", "ogg", 6, 1024},
    {"FlacFromFlac", "flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                     "--sample-rate=44100 -o OUT IN", "flac", 2, 1},
    {"FlacSurround", std::string(kRaw) + kSurround + " -c:a flac OUT", "flac", 6, 1},
};

INSTANTIATE_TEST_SUITE_P(Tools, ToolFilesThroughTheFileObject, testing::ValuesIn(kToolFiles),
                         [](const testing::TestParamInfo<ToolFile>& info) { return std::string(info.param.name); });

// What the converter encodes, written out as the stream file that the MPEG-family, Ogg,
// AC-3/DTS, AMR and FLAC containers hold.
std::string encodeToFile(const TempDir& dir, const std::vector<BYTE>& target, REFCLSID cls, const std::string& name,
                         const std::vector<int16_t>& pcm, int rate, int channels, const std::string& prefix = "")
{
    auto converter = newConverter();
    auto format = formatOf(target, cls);
    // For encoding, the coded target goes in through SetInputFormat, and the Reset after it puts
    // the converter into encode mode. The PCM layout comes with the buffers that are pumped in.
    EXPECT_EQ(S_OK, converter->SetInputFormat(format.get()));
    EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE)) << lastError(converter.get());
    BufferParts coded = pump(converter.get(), pcmBlock(static_cast<WORD>(channels), rate, 16), bytesOf16(pcm), 8192, true);
    // The prefix goes in front of the coded bytes, for streams whose file form needs a signature
    // that the converter does not put out, such as the "#!AMR" line.
    std::vector<std::uint8_t> bytes(prefix.begin(), prefix.end());
    bytes.insert(bytes.end(), coded.payload.begin(), coded.payload.end());
    const std::string path = dir.file(name);
    writeFile(path, bytes);
    return path;
}

// Asks for the bare codec name and cuts the line end off. The exit status is not looked at: a file
// that ffprobe cannot read gives no codec name, and the caller's comparison fails.
std::string probeCodec(const std::string& path)
{
    std::string out;
    run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 '" + path + "'", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// One target for the converter to encode to. The prefix is empty except for AMR, and the class
// decides which codec settings the format object has.
struct Written {
    const char* name;
    WORD tag;
    const CLSID* cls;
    int rate;
    int channels;
    const char* file;
    const char* codec;  // as ffprobe names it
    const char* prefix;
};

void PrintTo(const Written& w, std::ostream* os) { *os << w.name; }

class ConverterWritesStreams : public testing::TestWithParam<Written> {};

TEST_P(ConverterWritesStreams, ThatFfprobeReadsWithTheRightLength)
{
    ORVI_SKIP_WITHOUT_TOOLS(kTools);
    const Written& w = GetParam();
    TempDir dir;
    const double seconds = 2.5;
    // 2.5 seconds at the target's own rate and channel count, so no resampling takes part.
    const auto pcm = sweep16(w.rate, w.channels, static_cast<std::size_t>(w.rate * seconds));
    const std::string path = encodeToFile(dir, waveBlock(w.tag, w.channels, w.rate, 16000, 1, 16), *w.cls, w.file, pcm,
                                          w.rate, w.channels, w.prefix);
    EXPECT_EQ(w.codec, probeCodec(path));
    // ffprobe's duration of a stream file is an estimate for some codecs: the decoded
    // length is the measure.
    const std::vector<int16_t> decoded = ffmpegDecode(path);
    const double got = static_cast<double>(decoded.size() / w.channels) / w.rate;
    // Nothing may be lost beyond a millisecond, while codec delay and padding may add up to 0.2
    // seconds. At 44100 Hz that is 110250 frames wanted, with fewer than 8820 more.
    EXPECT_GE(got, seconds - 0.001);
    EXPECT_LT(got, seconds + 0.2);
}

// Both AMR rows carry the same tag. The rate tells them apart, 8000 Hz for narrow band and 16000
// Hz for wide band, and the signature in front must match that choice.
const Written kWritten[] = {
    {"Mpeg3", WAVE_FORMAT_MPEGLAYER3, &CLSID_MediaMpeg3Format, 44100, 2, "a.mp3", "mp3", ""},
    {"Mpeg2", WAVE_FORMAT_MPEG, &CLSID_MediaAudioFormat, 48000, 2, "a.mp2", "mp2", ""},
    {"Aac", WAVE_FORMAT_AAC, &CLSID_MediaAacFormat, 44100, 2, "a.aac", "aac", ""},
    {"Ac3", WAVE_FORMAT_AC3, &CLSID_MediaAudioFormat, 48000, 2, "a.ac3", "ac3", ""},
    {"Dts", WAVE_FORMAT_DTS, &CLSID_MediaAudioFormat, 48000, 2, "a.dts", "dts", ""},
    {"Vorbis", WAVE_FORMAT_OGG_VORBIS, &CLSID_MediaOggVorbisFormat, 44100, 2, "a.ogg", "vorbis", ""},
    {"Flac", WAVE_FORMAT_FLAC, &CLSID_MediaAudioFormat, 44100, 2, "a.flac", "flac", ""},
    {"AmrNarrow", WAVE_FORMAT_AMR, &CLSID_MediaAudioFormat, 8000, 1, "a.amr", "amr_nb", "#!AMR\n"},
    {"AmrWide", WAVE_FORMAT_AMR, &CLSID_MediaAudioFormat, 16000, 1, "a.awb", "amr_wb", "#!AMR-WB\n"},
};

INSTANTIATE_TEST_SUITE_P(Targets, ConverterWritesStreams, testing::ValuesIn(kWritten),
                         [](const testing::TestParamInfo<Written>& info) { return std::string(info.param.name); });

// A file to write through the audio file object and what the tools should say about it. The frame
// size sets how much longer than the input the decoded file may be.
struct WrittenFile {
    const char* name;
    FileWrite write;
    const char* codec;   // as ffprobe names it
    int frameSamples;    // samples per codec frame
};

void PrintTo(const WrittenFile& w, std::ostream* os) { *os << w.name; }

class ConverterWritesFiles : public testing::TestWithParam<WrittenFile> {};

TEST_P(ConverterWritesFiles, ThatFfmpegDecodesLikeWeReadThem)
{
    ORVI_SKIP_WITHOUT_TOOLS(kTools);
    const WrittenFile& w = GetParam();
    const FileWrite& c = w.write;
    TempDir dir;
    const std::string path = dir.file(c.file);
    // The 11 extra frames leave the last codec frame or block partly filled, so the writer has to
    // complete it when the file is closed.
    const std::size_t frames = static_cast<std::size_t>(c.rate) * 3 + 11;
    writeThroughFile(c, path, sweep16(c.rate, c.channels, frames));
    EXPECT_EQ(w.codec, probeCodec(path));

    const std::vector<int16_t> theirs = ffmpegDecode(path);
    const std::size_t theirFrames = theirs.size() / c.channels;
    // None of the input may be missing, and padding may add two codec frames at most.
    EXPECT_GE(theirFrames, frames);
    EXPECT_LE(theirFrames, frames + 2 * static_cast<std::size_t>(w.frameSamples));
    // Our own reading of the file must give what ffmpeg gives. The overlap is not needed here, as
    // ffmpeg's length is already bounded above.
    expectSameSamples(readThroughFile(path, c.channels), theirs, c.channels);
}

// The first number is the file type: 1 for WAVE, 2 for AIFC, 3 for MPEG streams. The ADPCM frame
// sizes are what a 1024-byte block holds. IMA stereo has 8 bytes of header, and 1016 bytes of
// 4-bit codes for two channels give 1016 samples plus the one in the header, 1017. Microsoft mono
// has 7 bytes of header, so 1017 * 2 + 2 = 2036.
const WrittenFile kWrittenFiles[] = {
    {"WaveImaAdpcm", {1, "a.wav", codedBlock(WAVE_FORMAT_IMA_ADPCM, 2, 22050, 4), &CLSID_MediaAudioFormat, 22050, 2},
     "adpcm_ima_wav", 1017},
    {"WaveMsAdpcm", {1, "a.wav", codedBlock(WAVE_FORMAT_ADPCM, 1, 44100, 4), &CLSID_MediaAudioFormat, 44100, 1},
     "adpcm_ms", 2036},
    {"WaveGsm", {1, "a.wav", codedBlock(WAVE_FORMAT_GSM610, 1, 8000, 0), &CLSID_MediaAudioFormat, 8000, 1}, "gsm_ms", 320},
    {"WaveAlaw", {1, "a.wav", codedBlock(WAVE_FORMAT_ALAW, 2, 44100, 8), &CLSID_MediaAudioFormat, 44100, 2}, "pcm_alaw", 1},
    {"WaveMulaw", {1, "a.wav", codedBlock(WAVE_FORMAT_MULAW, 1, 8000, 8), &CLSID_MediaAudioFormat, 8000, 1}, "pcm_mulaw", 1},
    {"WaveMpeg3", {1, "a.wav", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), &CLSID_MediaMpeg3Format, 44100, 2},
     "mp3", 1152 * 2},
    {"AifcIma4", {2, "a.aifc", codedBlock(WAVE_FORMAT_AIFC_IMA4, 2, 44100), &CLSID_MediaAudioFormat, 44100, 2},
     "adpcm_ima_qt", 64},
    {"Mpeg2", {3, "a.mp2", codedBlock(WAVE_FORMAT_MPEG, 2, 48000, 0), &CLSID_MediaAudioFormat, 48000, 2}, "mp2", 1152},
    {"Mpeg3", {3, "a.mp3", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), &CLSID_MediaMpeg3Format, 44100, 2}, "mp3", 1152},
};

INSTANTIATE_TEST_SUITE_P(Files, ConverterWritesFiles, testing::ValuesIn(kWrittenFiles),
                         [](const testing::TestParamInfo<WrittenFile>& info) { return std::string(info.param.name); });

// Every stream container written through the audio file object: the tools take the file and
// decode its whole length.
class ConverterFilesForTools : public testing::TestWithParam<WrittenFile> {};

TEST_P(ConverterFilesForTools, AreTakenWithTheirLength)
{
    ORVI_SKIP_WITHOUT_TOOLS(kTools);
    const WrittenFile& w = GetParam();
    const FileWrite& c = w.write;
    TempDir dir;
    const std::string path = dir.file(c.file);
    const std::size_t frames = static_cast<std::size_t>(c.rate) * 3 + 11;
    writeThroughFile(c, path, sweep16(c.rate, c.channels, frames));
    EXPECT_EQ(w.codec, probeCodec(path));
    const std::size_t decoded = ffmpegDecode(path).size() / c.channels;
    EXPECT_GE(decoded, frames);
    // The same allowance of two frames as above. The table widens it for AAC by stating three
    // codec frames as one.
    EXPECT_LE(decoded, frames + 2 * static_cast<std::size_t>(w.frameSamples));
    const std::string quoted = "'" + path + "'";
    // File type 8 is FLAC, and its own tool decodes the file and checks it against the signature
    // stored in it.
    if (c.fileType == 8) {
        EXPECT_EQ(0, run("flac -s -t " + quoted));
    }
    // File type 4 is Ogg. The tool is optional, so where it is not installed the rest of the test
    // still counts.
    if (c.fileType == 4 && haveTool("ogginfo")) {
        EXPECT_EQ(0, run("ogginfo -q " + quoted + " > /dev/null"));
    }
}

// The order matters: a table below picks rows 0 to 3 and 6 by index to leave out the two AMR rows,
// so a row added in the middle would shift that choice.
const WrittenFile kStreamFiles[] = {
    {"Aac", {3, "a.aac", codedBlock(WAVE_FORMAT_AAC, 2, 44100), &CLSID_MediaAacFormat, 44100, 2}, "aac", 1024 * 3},
    {"Vorbis", {4, "a.ogg", codedBlock(WAVE_FORMAT_OGG_VORBIS, 2, 44100), &CLSID_MediaOggVorbisFormat, 44100, 2},
     "vorbis", 2048},
    {"Ac3", {5, "a.ac3", codedBlock(WAVE_FORMAT_AC3, 2, 48000), &CLSID_MediaAudioFormat, 48000, 2}, "ac3", 1536},
    {"Dts", {5, "a.dts", codedBlock(WAVE_FORMAT_DTS, 2, 48000), &CLSID_MediaAudioFormat, 48000, 2}, "dts", 1024},
    {"AmrNarrow", {7, "a.amr", codedBlock(WAVE_FORMAT_AMR, 1, 8000), &CLSID_MediaAudioFormat, 8000, 1}, "amr_nb", 160},
    {"AmrWide", {7, "a.awb", codedBlock(WAVE_FORMAT_AMR, 1, 16000), &CLSID_MediaAudioFormat, 16000, 1}, "amr_wb", 320},
    {"Flac", {8, "a.flac", codedBlock(WAVE_FORMAT_FLAC, 2, 44100), &CLSID_MediaAudioFormat, 44100, 2}, "flac", 4608},
};

INSTANTIATE_TEST_SUITE_P(Streams, ConverterFilesForTools, testing::ValuesIn(kStreamFiles),
                         [](const testing::TestParamInfo<WrittenFile>& info) { return std::string(info.param.name); });
// ffmpeg's AMR decoders are not the reference decoders that the converter uses, so AMR is
// compared by its length only (above).
const WrittenFile kStreamFilesFfmpegDecodesAlike[] = {kStreamFiles[0], kStreamFiles[1], kStreamFiles[2],
                                                      kStreamFiles[3], kStreamFiles[6]};
// A second set of cases for ConverterWritesFiles. Its prefix must differ from the "Files" used
// above, or the test names would clash.
INSTANTIATE_TEST_SUITE_P(Streams, ConverterWritesFiles, testing::ValuesIn(kStreamFilesFfmpegDecodesAlike),
                         [](const testing::TestParamInfo<WrittenFile>& info) { return std::string(info.param.name); });

TEST(ConverterInterop, FlacStreamIsLosslessAndPassesTheFlacTest)
{
    ORVI_SKIP_WITHOUT_TOOLS({"ffmpeg", "ffprobe", "flac"});
    TempDir dir;
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const auto pcm = sweep16(44100, 2, 100000);
        // The samples are 16-bit in both rounds, and just the width of the stream changes. At 24
        // bits the input is widened, and decoding to 16 bits must still return the same values.
        const std::string path = encodeToFile(dir, waveBlock(WAVE_FORMAT_FLAC, 2, 44100, 0, 4, bits),
                                              CLSID_MediaAudioFormat, "l" + std::to_string(bits) + ".flac", pcm, 44100, 2);
        EXPECT_EQ(0, run("flac -s -t '" + path + "'"));
        // Whole vectors are compared, so the length must be exact as well: a lossless codec leaves
        // no room for padding.
        EXPECT_EQ(pcm, ffmpegDecode(path));
        std::string blocks;
        // Lists two kinds of metadata block and counts their heading lines, so the stream must
        // hold two such blocks. The line end in the expected text comes from grep.
        run("metaflac --list --block-type=VORBIS_COMMENT,PADDING '" + path + "' | grep -c '^METADATA block'", &blocks);
        EXPECT_EQ("2\n", blocks);
    }
}

// Samples of `validBits` in containers of `bytes` bytes, left-aligned as WAVE stores them
// (8-bit unsigned); the extremes of the range come first.
std::vector<BYTE> pcmOfWidth(int bytes, int validBits, std::size_t count)
{
    std::vector<BYTE> out;
    // The largest value of the width: 2047 for 12 bits, with -2048 as the smallest.
    const long long top = (1LL << (validBits - 1)) - 1;
    for (std::size_t i = 0; i < count; ++i) {
        // Both extremes come first, then a sine at 80 percent of the range, so full-scale values
        // are tested without the rest clipping.
        long long v = i == 0 ? top : i == 1 ? -top - 1 : std::lrint(top * 0.8 * std::sin(i * 0.01));
        if (bytes == 1) {
            // Adding 128 turns the signed range into the unsigned one: 127 becomes 255 and -128
            // becomes 0.
            out.push_back(static_cast<BYTE>(v + 128));
            continue;
        }
        // Moves the value to the top of its container: 12 bits in 2 bytes shift by 4, so 2047
        // becomes 0x7FF0 and is stored as F0 7F. The low bits stay zero, as they hold no signal.
        const auto stored = static_cast<uint32_t>(v << (bytes * 8 - validBits));
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<BYTE>(stored >> (8 * b)));
    }
    return out;
}

// The decoded bytes and the wave format block of a file read whole through the audio file object.
BufferParts readBytesThroughFile(const std::string& path)
{
    BufferParts all;
    auto file = newAudioFile();
    EXPECT_EQ(S_OK, file->OpenFile(Bstr(path).get()));
    for (;;) {
        ComPtr<IUnknown> unknown;
        file->ReadAudioSamples(4096, unknown.put());
        // A null object marks the end of the audio. If nothing was read at all, the block stays
        // empty, which the caller asserts against.
        if (!unknown) break;
        BufferParts parts = partsOf(unknown.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer).get());
        all.block = parts.block;
        all.payload.insert(all.payload.end(), parts.payload.begin(), parts.payload.end());
    }
    file->CloseFile();
    return all;
}

// 8-bit WAVE samples are unsigned and 12- and 20-bit ones sit in 16- and 24-bit containers:
// the FLAC stream holds them at their own width and reads back byte for byte.
TEST(ConverterInterop, FlacKeepsEightTwelveAndTwentyBitSamplesExactly)
{
    ORVI_SKIP_WITHOUT_TOOLS({"ffmpeg", "ffprobe", "flac", "metaflac"});
    struct Width {
        const char* name;
        std::vector<BYTE> input;
        int bytes;
        int valid;
    };
    // Each packed width comes in a plain and an extensible form. The plain block states the valid
    // bits themselves, while the extensible one states container and valid bits apart, and both
    // must lead to the same stream.
    const Width widths[] = {
        {"u8", pcmBlock(2, kRate, 8), 1, 8},
        {"12 in 16", pcmBlock(2, kRate, 12), 2, 12},
        {"20 in 24", pcmBlock(2, kRate, 20), 3, 20},
        {"extensible 12 in 16", extensibleBlock(2, kRate, 16, 12, 3), 2, 12},
        {"extensible 20 in 24", extensibleBlock(2, kRate, 24, 20, 3), 3, 20},
    };
    TempDir dir;
    for (const Width& w : widths) {
        SCOPED_TRACE(w.name);
        const std::vector<BYTE> pcm = pcmOfWidth(w.bytes, w.valid, 2 * 30000);
        const std::string path = dir.file("w.flac");
        // The cases share one file name, so the file of the case before is removed and cannot pass
        // for this one's output.
        std::remove(path.c_str());
        auto file = newAudioFile();
        // The order of the calls counts: the type and format are set before the file is created,
        // and the file is closed before the tools read it, so that it is complete on disk.
        ASSERT_EQ(S_OK, file->put_FileType(8));
        auto format = formatOf(codedBlock(WAVE_FORMAT_FLAC, 2, kRate, static_cast<WORD>(w.valid)));
        ASSERT_EQ(S_OK, file->put_audioFormat(format.get()));
        ASSERT_EQ(S_OK, file->CreateVideoFile(Bstr(path).get()));
        ASSERT_EQ(S_OK, file->WriteAudio(bufferOf(w.input, pcm).get()));
        ASSERT_EQ(S_OK, file->CloseFile());

        EXPECT_EQ(0, run("flac -s -t '" + path + "'"));
        std::string bps;
        run("metaflac --show-bps '" + path + "'", &bps);
        // The stream must be stored at the valid width, such as 12, and not at the container's 16.
        EXPECT_EQ(std::to_string(w.valid) + "\n", bps);
        // ffmpeg as the other decoder: its samples left-aligned in 32 bits.
        const std::string raw = path + ".s32";
        ASSERT_EQ(0, run("ffmpeg -v error -y -i '" + path + "' -f s32le -c:a pcm_s32le '" + raw + "'"));
        const std::vector<BYTE> theirs = fileBytes(raw);
        // Each sample takes 4 bytes in ffmpeg's output. The sizes must agree before the loop
        // indexes both.
        ASSERT_EQ(pcm.size() / w.bytes * 4, theirs.size());
        for (std::size_t i = 0; i < pcm.size() / w.bytes; ++i) {
            uint32_t ours = 0;
            // Puts our bytes into the same form as ffmpeg's: joined little-endian and then shifted
            // to the top of 32 bits. The 12-bit 0x7FF0 becomes 0x7FF00000. An 8-bit 255 becomes
            // 0xFF000000, and flipping the top bit turns unsigned into signed, 0x7F000000.
            for (int b = 0; b < w.bytes; ++b) ours |= static_cast<uint32_t>(pcm[i * w.bytes + b]) << (8 * b);
            ours <<= 32 - 8 * w.bytes;
            if (w.bytes == 1) ours ^= 0x80000000u;
            ASSERT_EQ(ours, getU32(theirs, i * 4)) << "sample " << i;
        }

        const BufferParts back = readBytesThroughFile(path);
        ASSERT_FALSE(back.block.empty());
        // The block read back states the container, so 12 valid bits come back as 16 and 20 as 24.
        EXPECT_EQ(8 * w.bytes, blockU16(back.block, 14));
        EXPECT_TRUE(back.payload == pcm);
    }
}

// A FLAC file written through the audio file object by `threads` coding threads.
void writeFlac(const std::string& path, const std::vector<int16_t>& pcm, int level, int threads)
{
    // Starts without an old file. A failed ASSERT in this function returns to the caller, which
    // goes on, so a leftover file could otherwise be taken for the new one.
    std::remove(path.c_str());
    auto file = newAudioFile();
    ASSERT_EQ(S_OK, file->put_FileType(8));
    auto format = formatOf(codedBlock(WAVE_FORMAT_FLAC, 2, kRate));
    ASSERT_EQ(S_OK, file->put_audioFormat(format.get()));
    // The level and thread count are set before the file is created. The first pair is spelled out
    // so that the type of the list can be deduced and the second one converts to it.
    for (auto [name, value] : {std::pair{"AudioCompress::CompressionLevel", level}, {"AudioCompress::Threads", threads}}) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        ASSERT_EQ(S_OK, file->SetAdditionalParam(Bstr(name).get(), v)) << name;
    }
    ASSERT_EQ(S_OK, file->CreateVideoFile(Bstr(path).get()));
    const std::vector<BYTE> bytes = bytesOf16(pcm);
    // 17640 bytes are 4410 stereo frames of 16 bits, so the coder has to gather blocks across
    // calls. The last piece may be shorter.
    const std::size_t piece = 4410 * 4;  // not a whole number of blocks
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::vector<BYTE> part(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + piece));
        ASSERT_EQ(S_OK, file->WriteAudio(bufferOf(pcmBlock(2, kRate, 16), part).get()));
    }
    ASSERT_EQ(S_OK, file->CloseFile());
}

// Returns what metaflac prints, line ends included, so that two files can be compared by their
// text.
std::string metaflacShows(const std::string& path, const std::string& options)
{
    std::string out;
    run("metaflac " + options + " '" + path + "'", &out);
    return out;
}

// Frames coded on several threads and joined are the ones one encoder writes: same frame
// numbers (one to three bytes long here), checksums, frame sizes and MD5 signature. At the
// levels whose mid-side choice looks back at earlier frames the stream may differ: it must
// still decode to the input and carry its signature.
TEST(ConverterInterop, FlacCodedOnThreadsIsTheStreamOneEncoderWrites)
{
    ORVI_SKIP_WITHOUT_TOOLS({"ffmpeg", "ffprobe", "flac", "metaflac"});
    // 2400001 frames at 1152 to a block make 2084 FLAC frames, and frame numbers from 2048 up take
    // three bytes, which the first case is long enough to reach. The last case is shorter than one
    // block, so there is nothing to share out among threads. Level 4 is the one whose stream may
    // differ.
    const struct {
        int level;
        std::size_t frames;
        bool identical;
    } cases[] = {{0, 2400001, true}, {5, 600000, true}, {8, 100000, true}, {4, 600000, false}, {5, 1000, true}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.frames << " frames");
        const auto pcm = sweep16(kRate, 2, c.frames);
        const std::string one = dir.file("one.flac"), many = dir.file("many.flac");
        writeFlac(one, pcm, c.level, 1);
        writeFlac(many, pcm, c.level, 3);
        EXPECT_EQ(0, run("flac -s -t '" + many + "'"));
        // Where the streams may differ, frame sizes may too, so just the length and the signature
        // of the input are compared.
        const std::string shown = c.identical ? "--show-min-blocksize --show-max-blocksize --show-min-framesize "
                                                "--show-max-framesize --show-total-samples --show-md5sum"
                                              : "--show-total-samples --show-md5sum";
        EXPECT_EQ(metaflacShows(one, shown), metaflacShows(many, shown));
        if (c.identical)
            EXPECT_TRUE(fileBytes(one) == fileBytes(many));
        else
            EXPECT_EQ(pcm, ffmpegDecode(many));
    }
}

TEST(ConverterInterop, SurroundStreamsKeepTheirChannelOrder)
{
    ORVI_SKIP_WITHOUT_TOOLS(kTools);
    TempDir dir;
    // Each channel carries the same sweep at its own level, so a channel's level alone tells where
    // it went.
    const double gains[6] = {1.0, 0.8, 0.6, 0.4, 0.3, 0.2};
    const auto mono = sweep16(48000, 1, 48000 * 2);
    struct Target {
        WORD tag;
        const CLSID* cls;
        int channels;  // Vorbis at 5.0: libvorbis leaks memory in its 5.1 setup
        // The coded file is named "s.coded", which says nothing about its content. The AAC case
        // therefore names the format for ffmpeg.
        const char* input;
    };
    for (const Target& t : {Target{WAVE_FORMAT_OGG_VORBIS, &CLSID_MediaOggVorbisFormat, 5, ""},
                            Target{WAVE_FORMAT_AC3, &CLSID_MediaAudioFormat, 6, ""},
                            Target{WAVE_FORMAT_AAC, &CLSID_MediaAacFormat, 6, "-f aac"}}) {
        SCOPED_TRACE(t.tag);
        const int channels = t.channels;
        std::vector<int16_t> pcm(mono.size() * channels);
        for (std::size_t i = 0; i < mono.size(); ++i)
            for (int c = 0; c < channels; ++c) pcm[i * channels + c] = static_cast<int16_t>(mono[i] * gains[c]);
        const std::vector<BYTE> target = waveBlock(t.tag, static_cast<WORD>(channels), 48000, 0, 1, 16);
        const std::string coded = encodeToFile(dir, target, *t.cls, "s.coded", pcm, 48000, channels);
        const auto decoded = ffmpegDecode(coded, t.input);
        ASSERT_EQ(0u, decoded.size() % channels);
        // Sums of squares for each channel. Padding adds silence to all channels alike, so it does
        // not change the ratios between them.
        double energy[6] = {};
        for (std::size_t i = 0; i < decoded.size(); ++i) energy[i % channels] += double(decoded[i]) * decoded[i];
        // The LFE channel of 5.1 is band-limited by the codecs; the others keep their levels.
        for (int c = 0; c < channels; ++c) {
            // Index 3 is the LFE channel in the six-channel cases. With five channels it is an
            // ordinary one and is compared.
            if (channels == 6 && c == 3) continue;
            // Energy grows with the square of the level, so the root of the ratio gives the gain
            // back: 0.64 becomes 0.8. The gains lie at least 0.1 apart, twice the tolerance, so
            // two swapped channels cannot pass.
            EXPECT_NEAR(gains[c] / gains[0], std::sqrt(energy[c] / energy[0]), 0.05) << "channel " << c;
        }
    }
}

TEST(ConverterInterop, OggStreamPassesOgginfoAndEndsWithTheLastPage)
{
    if (!haveTool("ogginfo")) GTEST_SKIP() << "ogginfo missing";
    TempDir dir;
    const auto pcm = sweep16(44100, 2, 44100 * 2);
    const std::string path = encodeToFile(dir, waveBlock(WAVE_FORMAT_OGG_VORBIS, 2, 44100, 0, 1, 16),
                                          CLSID_MediaOggVorbisFormat, "v.ogg", pcm, 44100, 2);
    std::string out;
    // Error output is joined to the rest so that the search for warnings sees it as well.
    EXPECT_EQ(0, run("ogginfo '" + path + "' 2>&1", &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("WARNING")) << out;
    // The last page carries the end-of-stream flag (header type bit 2).
    std::vector<BYTE> b = fileBytes(path);
    // Each Ogg page starts with "OggS", and the scan keeps the last place where it finds that. The
    // header type is at byte 5 of the page.
    std::size_t last = 0;
    for (std::size_t i = 0; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], "OggS", 4) == 0) last = i;
    EXPECT_TRUE(b[last + 5] & 0x04);
}

TEST(ConverterInterop, VbrHeaderGoesOverThePlaceholderAfterTheId3Tag)
{
    ORVI_SKIP_WITHOUT_TOOLS({"ffmpeg", "ffprobe", "mp3val"});
    TempDir dir;
    const double seconds = 3.0;
    const auto pcm = sweep16(44100, 2, static_cast<std::size_t>(44100 * seconds));
    // Both modes go through the same steps, as the header is written for constant bitrate too,
    // under another name.
    for (bool vbr : {false, true}) {
        SCOPED_TRACE(vbr);
        auto converter = newConverter();
        auto format = formatOf(waveBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0), CLSID_MediaMpeg3Format);
        auto mpeg3 = format.as<IMediaMpeg3Format>(IID_IMediaMpeg3Format);
        ASSERT_TRUE(mpeg3);
        mpeg3->put_VariableBitrate(vbr ? -1 : 0);
        ASSERT_EQ(S_OK, converter->SetInputFormat(format.get()));
        ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE));
        BufferParts coded = pump(converter.get(), pcmBlock(2, 44100, 16), bytesOf16(pcm), 8192, true);

        // A 10-byte ID3v2 header with 20 bytes of padding in front, as the writing path puts it.
        std::vector<std::uint8_t> file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
        // 10 bytes of header and the 20 that it states make 30, so the first MPEG frame starts at
        // byte 30. The converter has to skip the tag to find the placeholder.
        file.resize(30, 0);
        file.insert(file.end(), coded.payload.begin(), coded.payload.end());
        const std::string path = dir.file(vbr ? "vbr.mp3" : "cbr.mp3");
        writeFile(path, file);

        Bstr name(path);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        // The variant borrows the string from name, which must stay alive during the call. That is
        // why the variant is not cleared afterwards.
        v.bstrVal = name.get();
        // The call goes to the converter that coded the stream, and it comes after the file is on
        // disk because it changes that file in place.
        EXPECT_EQ(S_OK, converter->SetAdditionalParam(Bstr(u"WriteMpeg3VbrHeader").get(), v));
        std::vector<BYTE> written = fileBytes(path);
        // The header replaces the placeholder frame, so the size stays the same. Inserting it
        // would make the file longer.
        ASSERT_EQ(file.size(), written.size());
        // In an MPEG-1 stereo frame the mark follows 4 bytes of frame header and 32 of side
        // information, hence 36 bytes after the 30 of the tag. "Xing" stands for variable bitrate
        // and "Info" for constant.
        const std::string tag(reinterpret_cast<const char*>(written.data()) + 30 + 36, 4);
        EXPECT_EQ(vbr ? "Xing" : "Info", tag);

        std::string out;
        run("mp3val '" + path + "'", &out);
        EXPECT_EQ(std::string::npos, out.find("WARNING")) << out;
        // With the LAME header, decoders drop the encoder delay and padding: the exact length.
        const std::vector<int16_t> decoded = ffmpegDecode(path);
        // The sizes count samples of both channels, so a difference of 4 is two frames.
        EXPECT_NEAR(static_cast<double>(pcm.size()), static_cast<double>(decoded.size()), 2.0 * 2);
    }
}

TEST(ConverterInterop, VoxFromSoxSoundsLikeItsSource)
{
    if (!haveTool("sox")) GTEST_SKIP() << "sox missing";
    TempDir dir;
    const auto pcm = sweep16(8000, 1, 16000, 200.0, 2000.0);
    writeRaw(dir.file("in.raw"), pcm);
    // The .vox extension tells sox the coding. The file itself has no header, so the rate has to
    // be given again when it is read back.
    ASSERT_EQ(0, run("sox -t raw -r 8000 -e signed -b 16 -c 1 '" + dir.file("in.raw") + "' '" + dir.file("a.vox") + "'"));
    ASSERT_EQ(0, run("sox -t vox -r 8000 '" + dir.file("a.vox") + "' -t raw -e signed -b 16 '" + dir.file("sox.raw") + "'"));
    const auto ours = decodeStream(waveBlock(0x17, 1, 8000, 0, 0, 16), fileBytes(dir.file("a.vox")), 8000, 1);
    const auto theirs = samples16(fileBytes(dir.file("sox.raw")));
    // The next loop indexes both by the same counter, so equal sizes are required first. No
    // alignment is needed, as this coding adds no delay.
    ASSERT_EQ(theirs.size(), ours.size());
    // sox decodes 12-bit samples; ours are the same samples scaled to 16 bits.
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    // One step of a 12-bit sample is 16 when scaled to 16 bits, so the two may differ by a single
    // step.
    EXPECT_LE(worst, 16);
}

}  // namespace
