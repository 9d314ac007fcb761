/*
 * Reads audio from a Source buffer by buffer and writes it to an OutputFile in the format the
 * options ask for. transcode() picks one of two outputs: EncodedOutput passes buffers to an
 * IAudioFile4 object that writes the container, HeaderlessOutput writes the payload bytes itself.
 * copyAudio() drives either one through begin(), write() and finish(), in that order. begin()
 * waits for the first buffer with audio, because the target format depends on its layout. Only
 * finish() commits the output, so an exception on the way leaves it uncommitted.
 */
#include "Transcode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "Args.h"
#include "Describe.h"
#include "Source.h"

namespace orviaudio {
namespace {

// Frames per read: the buffers of a read are alive together, so this sets most of the heap a
// decode holds (8192 keeps decoding FLAC within twice the memory of the flac tool, at the
// same CPU time as larger reads).
constexpr LONG kFramesPerRead = 8192;

// Rounds to the nearest frame: 1.5 ms at 44100 Hz is 66.15, so 66 frames.
long long framesIn(double ms, LONG rate) { return std::llround(ms * rate / 1000.0); }

// Counts the speakers in a channel mask: 0x3F gives 6. The cast makes the top bit count like the
// others, since popcount takes unsigned types only.
int bitCount(LONG mask) { return std::popcount(static_cast<std::uint32_t>(mask)); }

// True where pcmTarget() builds the format from the decoded layout instead of picking one the file
// object offers.
bool isPcmTarget(const TranscodeOptions& o, LONG tag)
{
    return tag == WAVE_FORMAT_PCM && (o.type->fileType == FILETYPE_RIFF || o.type->fileType == FILETYPE_AIFF ||
                                      o.type->fileType == FILETYPE_ORVIF || o.type->fileType == FILETYPE_HEADERLESS);
}

std::string hexTag(LONG tag)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(tag));
    return text;
}

// Tries the narrowest type first: "5" becomes VT_I4, "0.5" VT_R8, "true" VT_BOOL, and anything
// else a string. An integer outside the range of LONG goes on to the floating-point test. A string
// result owns its BSTR, which the caller must free; setParam() does so.
VARIANT variantOf(const std::string& text)
{
    VARIANT v;
    VariantInit(&v);
    const auto n = parseInteger(text);
    if (n && *n >= std::numeric_limits<LONG>::min() && *n <= std::numeric_limits<LONG>::max()) {
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(*n);
    } else if (auto d = parseNumber(text)) {
        v.vt = VT_R8;
        v.dblVal = *d;
    } else if (text == "true" || text == "false") {
        v.vt = VT_BOOL;
        v.boolVal = text == "true" ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        const OleString wide = fromUtf8(text);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    }
    return v;
}

// Takes over the value and clears it, so callers must not clear it again. The result of the call
// is not looked at: a parameter the object refuses does not stop the transcode.
void setParam(IAudioFile4* file, const std::string& name, VARIANT value)
{
    Text key(name);
    file->SetAdditionalParam(key.get(), value);
    VariantClear(&value);
}

VARIANT realVariant(double value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

VARIANT longVariant(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// The output formats that a new object offers for a file type, as format tags.
std::vector<LONG> offeredTags(IAudioFile4* file)
{
    std::vector<LONG> tags;
    LONG count = 0;
    file->get_availableAudioFormatsCount(&count);
    for (LONG i = 0; i < count; ++i) {
        Ptr<IUnknown> unknown;
        file->get_availableAudioFormat(i, unknown.put());
        tags.push_back(formatValue(unknown.as<IMediaAudioFormat>(IID_IMediaAudioFormat).get(), &IMediaAudioFormat::get_FormatTag));
    }
    return tags;
}

// Returns the first offered format with this tag, or an empty pointer. targetFormat() then adjusts
// that object to the wanted rate, channels and width.
Ptr<IMediaAudioFormat> offeredFormat(IAudioFile4* file, LONG tag)
{
    LONG count = 0;
    file->get_availableAudioFormatsCount(&count);
    for (LONG i = 0; i < count; ++i) {
        Ptr<IUnknown> unknown;
        file->get_availableAudioFormat(i, unknown.put());
        auto format = unknown.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
        if (format && formatValue(format.get(), &IMediaAudioFormat::get_FormatTag) == tag) return format;
    }
    return {};
}

std::string tagList(const std::vector<LONG>& tags)
{
    std::string out;
    for (LONG tag : tags) out += (out.empty() ? "" : ", ") + hexTag(tag);
    return out;
}

// The layout a PCM output takes: the decoded one unless asked otherwise, extensible with the
// speaker mask where the channels or the sample width need it.
Ptr<IMediaAudioFormat> pcmTarget(const TranscodeOptions& o, const Layout& decoded, LONG mask)
{
    const LONG channels = o.channels.value_or(decoded.channels);
    const LONG bits = o.bits.value_or(decoded.bitsPerSample);
    // A speaker mask holds only for the channels it was made for. A 5.1 mask (0x3F, six bits) is
    // dropped when the output is mixed to stereo, or when its bit count does not match the
    // channels.
    if (channels != decoded.channels || bitCount(mask) != channels) mask = 0;
    // One or two channels of up to 16 bits need no mask, and AIFF output gets none. Stereo at 24
    // bits keeps a fitting one.
    if ((channels <= 2 && bits <= 16) || o.type->fileType == FILETYPE_AIFF) mask = 0;
    return pcmFormat(o.sampleRate.value_or(decoded.sampleRate), channels, bits, mask);
}

// A file written through the writing path.
class EncodedOutput {
public:
    // Keeps references only, so the output and the options must outlive this object.
    EncodedOutput(OutputFile& output, const TranscodeOptions& options) : output_(output), o_(options) {}
    ~EncodedOutput()
    {
        // Reached with an open file only when an exception cut the work short, since finish()
        // resets file_. The result is ignored because a destructor must not throw, and nothing is
        // committed.
        if (file_) file_->CloseFile();
    }

    // file_ doubles as the flag: begin() sets it first and finish() resets it.
    bool begun() const { return static_cast<bool>(file_); }

    void begin(const Layout& decoded, LONG mask, Source& source)
    {
        file_ = newAudioFile();
        // Prepares the layout block that finish() needs if no audio arrives. A copy never uses it.
        if (!o_.copy) emptyBlock_ = blockOf(pcmFormat(decoded.sampleRate, decoded.channels, decoded.bitsPerSample, 0).get());
        // The file type goes first, because targetFormat() then asks the object which formats it
        // offers for that type.
        checkHere(file_->put_FileType(o_.type->fileType));
        auto target = targetFormat(decoded, mask, source);
        checkHere(file_->put_audioFormat(target.get()));
        if (o_.copy) checkHere(file_->put_CompressedAudio(VARIANT_TRUE));
        applySettings();
        // The VBR header is switched off only if the type asks for it and the output really is
        // passed on while being written; otherwise it stays as it is. In the first case a copy
        // carries no delays over either.
        const bool withoutVbrHeader =
            o_.type->streaming == Streaming::WithoutVbrHeader && output_.streamsWhileWritten(o_.type->streaming);
        if (withoutVbrHeader) setParam(file_.get(), "AudioCompress::VbrHeader", longVariant(0));
        else if (o_.copy) carryStreamDelays(source);
        // Tags that closing writes behind the audio would be taken for audio in a WAVE stream
        // that runs to its end.
        const bool tagsAfterEndlessAudio = o_.type->streaming == Streaming::UnknownWaveSizes &&
                                           output_.streamsWhileWritten(o_.type->streaming);
        if (o_.tags && !tagsAfterEndlessAudio) carryTags(source);
        // The object writes to writePath(), while error messages name path(). All settings and
        // tags are in place before the file is created.
        Text name(output_.writePath());
        clearErrorInfo();
        checkHere(file_->CreateVideoFile(name.get()));
        // Following starts only once the file has been created.
        output_.follow(o_.type->streaming);
    }

    void write(IMediaAudioBuffer* buffer)
    {
        clearErrorInfo();
        checkHere(file_->WriteAudio(buffer));
        // Set only after a successful write, so finish() can tell a stream without audio from one
        // that has some.
        wrote_ = true;
        output_.forward();
    }

    void finish()
    {
        // A stream without audio still gets a complete container: a buffer with only its
        // layout lets the header be written.
        if (!wrote_ && !o_.copy) {
            auto empty = newAudioBuffer();
            checkHere(empty->SetData(emptyBlock_.data(), static_cast<LONG>(emptyBlock_.size()), nullptr, 0));
            write(empty.get());
        }
        clearErrorInfo();
        // The result is kept and the object released before the check. If closing failed, the
        // exception then finds file_ empty and the destructor does not close a second time;
        // commit() is reached only after a clean close.
        const HRESULT hr = file_->CloseFile();
        file_.reset();
        checkHere(hr);
        output_.commit();
    }

private:
    // Puts the output's path into the failure, so the message names the file being written and not
    // the input.
    void checkHere(HRESULT hr)
    {
        if (FAILED(hr)) {
            Failure failure = failureOf(hr);
            failure.file = output_.path();
            throw failure;
        }
    }

    Ptr<IMediaAudioFormat> targetFormat(const Layout& decoded, LONG mask, Source& source)
    {
        const LONG tag = o_.formatTag.value_or(o_.type->formatTag);
        // A copy ignores the tag and all layout options: the stream's own format decides.
        if (o_.copy) return copiedFormat(source);
        if (isPcmTarget(o_, tag)) return pcmTarget(o_, decoded, mask);
        Ptr<IMediaAudioFormat> format = offeredFormat(file_.get(), tag);
        // This container also takes tags the object does not offer: a PCM format is built from the
        // decoded layout and its tag overwritten. For other types a tag not offered ends in the
        // failure below, which lists those that are.
        if (!format && o_.type->fileType == FILETYPE_ORVIF) {
            format = pcmFormat(decoded.sampleRate, decoded.channels, decoded.bitsPerSample, 0);
            format->put_FormatTag(tag);
        }
        if (!format)
            throw Failure{"--format-tag " + hexTag(tag) + ": " + o_.type->name + " files take " + tagList(offeredTags(file_.get())),
                          S_OK, output_.path()};
        // The option wins, then a nonzero value of the file type, then the decoded stream. With no
        // option and 0 in the type, a 44100 Hz input stays at 44100 Hz.
        format->put_SampleRate(o_.sampleRate.value_or(o_.type->sampleRate ? o_.type->sampleRate : decoded.sampleRate));
        format->put_Channels(o_.channels.value_or(o_.type->channels ? o_.type->channels : decoded.channels));
        // The type's own FLAC format follows the decoded width but is capped at 24 bits, so 32-bit
        // input is written as 24. Other formats keep their offered width unless one is asked for.
        if (tag == o_.type->formatTag && o_.type->fileType == FILETYPE_FLAC)
            format->put_BitsPerSample(std::min<LONG>(o_.bits.value_or(decoded.bitsPerSample), 24));
        else if (o_.bits)
            format->put_BitsPerSample(*o_.bits);
        if (mask != 0 && bitCount(mask) == o_.channels.value_or(decoded.channels)) format->put_ChannelMask(mask);
        // With 0 from both the option and the type, the offered format keeps its own bitrate.
        if (const LONG bitrate = o_.bitrate.value_or(o_.type->bitrate); bitrate > 0) format->put_Bitrate(bitrate);
        return format;
    }

    // The stream's own format, where the container holds it.
    Ptr<IMediaAudioFormat> copiedFormat(Source& source)
    {
        auto format = source.format();
        const LONG tag = formatValue(format.get(), &IMediaAudioFormat::get_FormatTag);
        const auto offered = offeredTags(file_.get());
        // Only the format tag is compared; rate, channels and width play no part in the decision.
        const bool holds = o_.type->fileType == FILETYPE_ORVIF || std::find(offered.begin(), offered.end(), tag) != offered.end();
        if (!holds) {
            Text name;
            format->get_Name(name.out());
            throw Failure{std::string("--copy: ") + o_.type->name + " files cannot hold this stream (" + name.utf8() + ", " +
                              hexTag(tag) + "); leave out --copy to encode it anew",
                          S_OK, output_.path()};
        }
        return format;
    }

    void applySettings()
    {
        if (o_.quality) {
            // The encoders take Vorbis quality from -0.1 to 1.0, and LAME's V scale as it is.
            const double q = o_.type->formatTag == 0x674F ? *o_.quality / 10.0 : *o_.quality;
            // A quality of 5 is passed as 0.5 for format tag 0x674F and as 5 for the others.
            setParam(file_.get(), "AudioCompress::Quality", realVariant(q));
        }
        if (o_.level) setParam(file_.get(), "AudioCompress::CompressionLevel", longVariant(static_cast<LONG>(*o_.level)));
        // Named parameters come after quality and level, so one given under the same name reaches
        // the object last.
        for (const auto& [name, value] : o_.params) setParam(file_.get(), name, variantOf(value));
    }

    // A copied stream keeps the encoder delay and padding its header frame records, so that
    // players trim it to its true length.
    void carryStreamDelays(Source& source)
    {
        for (const char* name : {"MpegEncoderDelay", "MpegPadding", "MpegEncoder"}) {
            Text key(name);
            VARIANT value;
            VariantInit(&value);
            source.file()->GetAdditionalParam(key.get(), &value);
            // VT_EMPTY means the source has no such value, and it is left out rather than passed
            // on as empty. The VariantClear below frees what this round fetched.
            if (value.vt != VT_EMPTY) file_->SetAdditionalParam(key.get(), value);
            VariantClear(&value);
        }
    }

    // Only tags there are: an empty set would still write an empty tag block into some formats.
    void carryTags(Source& source)
    {
        if (tagsOfFile(source.file()).empty()) return;
        Ptr<IUnknown> data;
        source.file()->get_ExtraData(data.put());
        if (!data) return;
        file_->put_ExtraDataEnabled(VARIANT_TRUE);
        file_->put_ExtraData(data.get());
    }

    OutputFile& output_;
    const TranscodeOptions& o_;
    Ptr<IAudioFile4> file_;
    std::vector<BYTE> emptyBlock_;
    bool wrote_ = false;
};

// Headerless PCM, written by us; through a converter when the layout changes.
class HeaderlessOutput {
public:
    HeaderlessOutput(OutputFile& output, const TranscodeOptions& options) : output_(output), o_(options) {}

    // Needs a flag of its own, because converter_ stays empty when the layout does not change.
    bool begun() const { return begun_; }

    void begin(const Layout& decoded, LONG mask)
    {
        begun_ = true;
        // Asking for the value the stream already has is no change: --bits 16 on 16-bit audio
        // creates no converter, and the bytes go out as decoded.
        const bool changes = (o_.sampleRate && *o_.sampleRate != decoded.sampleRate) ||
                             (o_.channels && *o_.channels != decoded.channels) ||
                             (o_.bits && *o_.bits != decoded.bitsPerSample);
        if (!changes) return;
        converter_ = newConverter();
        auto target = pcmTarget(o_, decoded, mask);
        check(converter_->SetInputFormat(target.get()));
        check(converter_->Reset(1000));
    }

    void write(IMediaAudioBuffer* buffer)
    {
        if (!converter_) return writePayload(buffer);
        Ptr<IMediaAudioBuffer> out;
        check(converter_->Convert(buffer, out.put()));
        writePayload(out.get());
    }

    void finish()
    {
        if (converter_) {
            // The converter may still hold samples after the last Convert(); they have to be
            // written before commit().
            Ptr<IMediaAudioBuffer> out;
            if (SUCCEEDED(converter_->Drain(out.put()))) writePayload(out.get());
        }
        output_.commit();
    }

private:
    void writePayload(IMediaAudioBuffer* buffer)
    {
        BufferView view;
        // A missing buffer writes nothing, so a conversion that yields no output yet does no harm.
        if (buffer && viewBuffer(buffer, view)) output_.writeBytes(view.payload, static_cast<std::size_t>(view.payloadSize));
    }

    OutputFile& output_;
    const TranscodeOptions& o_;
    Ptr<IMediaAudioConverter> converter_;
    bool begun_ = false;
};

// The layout of an empty output, when the stream gives no decoded buffer to take it from.
Layout layoutWithoutAudio(IMediaAudioFormat* format)
{
    // Takes rate and channels from the stream's format. The width is kept only for PCM of 8, 16,
    // 24 or 32 bits; a coded format, whatever width it states, gets 16.
    Layout layout;
    const LONG tag = formatValue(format, &IMediaAudioFormat::get_FormatTag);
    layout.bitsPerSample = formatValue(format, &IMediaAudioFormat::get_BitsPerSample);
    const bool pcm = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_EXTENSIBLE;
    if (!pcm || (layout.bitsPerSample != 8 && layout.bitsPerSample != 16 && layout.bitsPerSample != 24 &&
                 layout.bitsPerSample != 32))
        layout.bitsPerSample = 16;
    layout.sampleRate = formatValue(format, &IMediaAudioFormat::get_SampleRate);
    layout.channels = formatValue(format, &IMediaAudioFormat::get_Channels);
    return layout;
}

// Works for both outputs by their shared begun(), write() and finish(). Starting them goes through
// a callback because their begin() methods take different arguments.
template <class Output>
void copyAudio(Source& source, Output& output, const TranscodeOptions& o, Progress& progress,
               const std::function<void(Output&, const Layout&, LONG)>& begin)
{
    auto format = source.format();
    const LONG rate = formatValue(format.get(), &IMediaAudioFormat::get_SampleRate);
    const LONG mask = formatValue(format.get(), &IMediaAudioFormat::get_ChannelMask);
    const double length = source.durationMs();
    // A start of 0 passes even for a stream of length 0, which then becomes an empty output.
    if (o.startMs > 0 && o.startMs >= length)
        throw Failure{"--start " + clockTime(o.startMs) + " is at or past the end (" + clockTime(length) + ")", S_OK, ""};
    if (o.startMs > 0) source.moveTo(o.startMs);
    // Counts what will really be read: with a length of 60000 ms, a start at 50000 and a duration
    // of 20000, the total grows by 10000.
    progress.addTotal(std::min(length - o.startMs, o.durationMs.value_or(length)));

    // A duration beyond any file's length (1e30 ms, say) reads to the end.
    constexpr double kLongerThanAnyFile = 1e15;
    long long left = o.durationMs && *o.durationMs < kLongerThanAnyFile ? framesIn(*o.durationMs, rate)
                                                                         : std::numeric_limits<long long>::max();
    // Coded reads may come back empty while a packet is incomplete; never without end.
    constexpr int kEmptyReadsAtMost = 1000;
    int emptyReads = 0;
    while (left > 0) {
        // The last read shrinks to what is left: 10000 frames are read as 8192 and then at most
        // 1808.
        auto buffer = source.read(static_cast<LONG>(std::min<long long>(left, kFramesPerRead)));
        BufferView view;
        if (!buffer || !viewBuffer(buffer.get(), view)) break;
        double ms = 0;
        if (o.copy) {
            if (view.payloadSize <= 0) {
                // Counts empty reads in a row, as any data resets the count; the 1001st ends the
                // loop.
                if (++emptyReads > kEmptyReadsAtMost) break;
                continue;
            }
            emptyReads = 0;
            buffer->get_Duration(&ms);
        } else {
            if (view.layout.blockAlign <= 0) break;
            // Whole frames in the payload: 32768 bytes at a block size of 4 are 8192 frames, or
            // about 185.8 ms at 44100 Hz. The tests around it stop the loop on a zero block size
            // or an empty buffer, which would otherwise divide by zero or repeat forever.
            const LONG frames = view.payloadSize / view.layout.blockAlign;
            if (frames <= 0) break;
            left -= frames;
            ms = frames * 1000.0 / std::max<LONG>(view.layout.sampleRate, 1);
        }
        if (!output.begun()) begin(output, view.layout, mask);
        output.write(buffer.get());
        progress.addDone(ms);
    }
    // No buffer had audio, so the output is begun with a layout from the stream's format; finish()
    // relies on a begun output.
    if (!output.begun()) begin(output, layoutWithoutAudio(format.get()), 0);
    output.finish();
}

}  // namespace

void transcode(const std::string& inputPath, OutputFile& output, const TranscodeOptions& o, Progress& progress)
{
    // Opening the source comes first, so an unreadable input throws before any output is begun.
    Source source(inputPath, o.tags, o.copy);
    if (o.type->writing == Writing::Headerless) {
        HeaderlessOutput out(output, o);
        copyAudio<HeaderlessOutput>(source, out, o, progress,
                                    [](HeaderlessOutput& h, const Layout& l, LONG mask) { h.begin(l, mask); });
    } else {
        EncodedOutput out(output, o);
        // begin() needs the source for a copied format, delays and tags. Capturing it by reference
        // is enough, as the callback runs only inside copyAudio().
        copyAudio<EncodedOutput>(source, out, o, progress,
                                 [&source](EncodedOutput& e, const Layout& l, LONG mask) { e.begin(l, mask, source); });
    }
    // Reached only after finish() has committed; a failure leaves by exception before this.
    progress.fileDone();
}

}  // namespace orviaudio
