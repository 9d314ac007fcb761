// Helpers for the end-to-end tests: the audio file object made through CoCreateInstance, files
// made by other tools, whole-file reads and decodings compared after alignment.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvi/AudioFile4.h>
#include <orvi/Guids.h>

#include "core/CoreTestSupport.h"
#include "platform/File.h"

namespace orvi::test::e2e {

inline ComPtr<IAudioFile4> createAudioFile()
{
    ComPtr<IAudioFile4> file;
    EXPECT_EQ(CoCreateInstance(CLSID_AudioFile4, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile4, file.putVoid()), S_OK);
    return file;
}

// The object with the file open (or the failure in *hr when given).
inline ComPtr<IAudioFile4> openThroughComponent(const std::string& path, bool tags = false, HRESULT* hr = nullptr)
{
    auto file = createAudioFile();
    if (!file) return file;
    if (tags) file->put_ExtraDataEnabled(VARIANT_TRUE);
    Bstr name(path);
    const HRESULT opened = file->OpenFile(name.get());
    if (hr)
        *hr = opened;
    else
        EXPECT_EQ(opened, S_OK) << path;
    return file;
}

struct OpenedFormat {
    LONG fileType = 0, formatTag = 0, sampleRate = 0, channels = 0, bitsPerSample = 0;
    double durationMs = 0;
};

inline OpenedFormat describe(IAudioFile4* file)
{
    OpenedFormat out;
    file->get_FileType(&out.fileType);
    file->get_audioDuration(&out.durationMs);
    ComPtr<IUnknown> format;
    file->get_audioFormat(format.put());
    if (!format) return out;
    out.formatTag = formatLong(format.get(), &IMediaAudioFormat::get_FormatTag);
    out.sampleRate = formatLong(format.get(), &IMediaAudioFormat::get_SampleRate);
    out.channels = formatLong(format.get(), &IMediaAudioFormat::get_Channels);
    out.bitsPerSample = formatLong(format.get(), &IMediaAudioFormat::get_BitsPerSample);
    return out;
}

// What the object offers as an output format for its file type.
struct OfferedLayout {
    LONG rate = 0, channels = 0, bits = 0, bitrate = 0;  // put on the format where above 0
};

// The output format with `tag` that the object offers for its file type, with the layout.
inline ComPtr<IUnknown> offeredFormat(IAudioFile4* file, LONG tag, const OfferedLayout& layout)
{
    LONG count = 0;
    file->get_availableAudioFormatsCount(&count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> unknown;
        file->get_availableAudioFormat(i, unknown.put());
        auto format = unknown.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
        LONG offered = 0;
        if (!format || format->get_FormatTag(&offered) != S_OK || offered != tag) continue;
        if (layout.rate > 0) format->put_SampleRate(layout.rate);
        if (layout.channels > 0) format->put_Channels(layout.channels);
        if (layout.bits > 0) format->put_BitsPerSample(layout.bits);
        if (layout.bitrate > 0) format->put_Bitrate(layout.bitrate);
        return unknown;
    }
    ADD_FAILURE() << "format tag " << tag << " is not offered";
    return {};
}

// Every buffer that `reader` decodes, in reads of 4410 frames, written through `writer`, which
// is closed then.
inline void writeEverythingDecoded(IAudioFile4* reader, IAudioFile4* writer)
{
    for (;;) {
        ComPtr<IUnknown> buffer;
        reader->ReadAudioSamples(4410, buffer.put());
        if (!buffer) break;
        ASSERT_EQ(writer->WriteAudio(buffer.get()), S_OK);
    }
    ASSERT_EQ(writer->CloseFile(), S_OK);
}

inline double currentTime(IAudioFile4* file)
{
    double now = -1;
    file->get_audioCurrentTime(&now);
    return now;
}

// A tool's standard output as bytes (empty when it fails).
inline std::vector<BYTE> toolOutput(const std::string& command)
{
    std::string out;
    EXPECT_EQ(run(command, &out), 0) << command;
    return std::vector<BYTE>(out.begin(), out.end());
}

// ffmpeg's decoding of a file in a raw sample format; inputOptions describe headerless input.
inline std::vector<BYTE> ffmpegDecoding(const std::string& path, const std::string& rawFormat,
                                        const std::string& inputOptions = "")
{
    return toolOutput("ffmpeg -v error " + inputOptions + " -i " + shellQuoted(path) + " -f " + rawFormat + " -");
}

// One value of the first audio stream as ffprobe reports it.
inline std::string probeStream(const std::string& path, const std::string& entry, const std::string& inputOptions = "")
{
    std::string out;
    EXPECT_EQ(run("ffprobe -v error " + inputOptions + " -select_streams a:0 -show_entries stream=" + entry +
                      " -of csv=p=0 " + shellQuoted(path),
                  &out),
              0);
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
}

// Sample frames by ffprobe's duration; its time base for raw input is not the sample rate.
inline long long probedFrames(const std::string& path, LONG rate, const std::string& inputOptions = "")
{
    const std::string seconds = probeStream(path, "duration", inputOptions);
    return seconds.empty() ? -1 : std::llround(std::stod(seconds) * rate);
}

inline std::vector<std::int16_t> asInt16(const std::vector<BYTE>& bytes)
{
    std::vector<std::int16_t> out(bytes.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

struct Alignment {
    long offset = 0;         // theirs[frame + offset] lines up with ours[frame]
    long overlap = 0;        // frames compared
    int worstDifference = 0;
    double correlation = 0;  // over the overlap, first channel
};

// The offset in [minOffset, maxOffset] at which two interleaved 16-bit decodings agree best
// over a window of `probe` frames starting at ours[probeStart] (every `step`-th frame), and how
// well they agree there over the whole overlap.
inline Alignment align(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& theirs, int channels,
                       long minOffset, long maxOffset, long probeStart = 0, long probe = 4096, long step = 1)
{
    const long oursFrames = static_cast<long>(ours.size()) / channels;
    const long theirFrames = static_cast<long>(theirs.size()) / channels;
    Alignment best;
    long long bestError = -1;
    for (long offset = minOffset; offset <= maxOffset; ++offset) {
        long long error = 0;
        long compared = 0;
        for (long i = std::max(probeStart, -offset); i < oursFrames && compared < probe; i += step) {
            const long j = i + offset;
            if (j >= theirFrames) break;
            error += std::abs(ours[i * channels] - theirs[j * channels]);
            compared += step;
        }
        if (compared < probe) continue;
        if (bestError < 0 || error < bestError) {
            bestError = error;
            best.offset = offset;
        }
    }
    double sxy = 0, sxx = 0, syy = 0;
    for (long i = std::max(0L, -best.offset); i < oursFrames && i + best.offset < theirFrames; ++i) {
        const long j = i + best.offset;
        for (int c = 0; c < channels; ++c)
            best.worstDifference = std::max(best.worstDifference, std::abs(ours[i * channels + c] - theirs[j * channels + c]));
        const double x = ours[i * channels], y = theirs[j * channels];
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
        ++best.overlap;
    }
    best.correlation = sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
    return best;
}

// What get_ExtraData hands out, as plain values.
struct ReadTags {
    std::string title, artist, album, comment, composer, url, genre, copyright, encodedBy, originalArtist;
    LONG year = 0, track = 0;
    std::map<std::string, std::string> named;
    bool hasPicture = false;
    LONG pictureWidth = 0, pictureHeight = 0;
};

inline std::string take(IExtraData* data, HRESULT (STDMETHODCALLTYPE IExtraData::*getter)(BSTR*))
{
    Bstr value;
    (data->*getter)(value.out());
    return value.utf8();
}

inline ReadTags extraDataOf(IAudioFile4* file)
{
    ReadTags out;
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(file->get_ExtraData(unknown.put()), S_OK);
    auto data = unknown.as<IExtraData>(IID_IExtraData);
    if (!data) {
        ADD_FAILURE() << "no extra-data object";
        return out;
    }
    out.title = take(data.get(), &IExtraData::get_Title);
    out.artist = take(data.get(), &IExtraData::get_Artist);
    out.album = take(data.get(), &IExtraData::get_Album);
    out.comment = take(data.get(), &IExtraData::get_Comment);
    out.composer = take(data.get(), &IExtraData::get_Composer);
    out.url = take(data.get(), &IExtraData::get_URL);
    out.genre = take(data.get(), &IExtraData::get_Genre);
    out.copyright = take(data.get(), &IExtraData::get_Copyright);
    out.encodedBy = take(data.get(), &IExtraData::get_EncodedBy);
    out.originalArtist = take(data.get(), &IExtraData::get_OriginalArtist);
    data->get_Year(&out.year);
    data->get_TrackNumber(&out.track);
    LONG count = 0;
    data->get_TagsCount(&count);
    for (LONG i = 0; i < count; ++i) {
        Bstr name, value;
        data->GetTag(i, name.out(), value.out());
        out.named[name.utf8()] = value.utf8();
    }
    ComPtr<IPictureDisp> disp;
    data->get_Picture(disp.put());
    if (auto picture = disp ? disp.as<IPicture>(IID_IPicture) : ComPtr<IPicture>()) {
        out.hasPicture = true;
        picture->get_Width(&out.pictureWidth);
        picture->get_Height(&out.pictureHeight);
    }
    return out;
}

}  // namespace orvi::test::e2e
