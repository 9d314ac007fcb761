/*
 * Converts audio buffers in one of two directions: decoding to integer PCM, or encoding PCM to the
 * format given to SetInputFormat. Reset picks the direction, Convert then takes buffer after
 * buffer, and Drain ends an encode. The wave format block at the front of each input selects the
 * decoder or describes the PCM. Decoded samples pass through a sink, a reformatter and the frame
 * skip; PCM to encode passes through the partial-frame store and a reformatter. Both paths advance
 * one shared ClockState, which clock objects read.
 */
#include "mediacore/AudioConverter.h"
#include "com/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "com/ClassRegistry.h"
#include "mediacore/AudioBuffer.h"
#include "platform/File.h"

namespace orvi::mediacore {

using codecs::PcmFrames;
using codecs::PcmLayout;
using codecs::WaveBlock;

namespace {

// Copies each byte as one UTF-16 unit without decoding, which fits ASCII messages.
std::u16string toU16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string nameOf(BSTR name) { return std::u16string(com::bstrView(name)); }

// The value of a VARIANT as another type, or nothing when it does not convert.
template <class T>
std::optional<T> variantAs(const VARIANT& value, VARTYPE vt)
{
    VARIANT converted;
    VariantInit(&converted);
    // The conversion goes into a local VARIANT, so the caller's value is left as it was and only
    // the local is cleared.
    if (FAILED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, vt))) return std::nullopt;
    T result{};
    // Only VT_I4 and VT_R8 are read back; with another target type the caller would get a zero
    // value rather than nothing.
    if (vt == VT_I4) result = static_cast<T>(converted.lVal);
    if (vt == VT_R8) result = static_cast<T>(converted.dblVal);
    VariantClear(&converted);
    return result;
}

// Decoded audio collected into the requested layout.
class DecodedSink final : public codecs::PcmSink {
public:
    // Holds references only, so the reformatter and the byte block must outlive the sink. The
    // reformatter belongs to the converter and carries its state from call to call, while the
    // layout lasts for one call.
    DecodedSink(codecs::Reformatter& reformatter, codecs::SampleFormat format, int rate, int channels,
                codecs::Bytes& out)
        : reformatter_(reformatter), format_(format), rate_(rate), channels_(channels), out_(out)
    {
    }

    void write(const PcmFrames& frames) override
    {
        // Blocks without samples or a usable layout are dropped before they can fix the call's
        // layout.
        if (frames.frames == 0 || frames.channels < 1 || frames.rate < 1) return;
        if (!layout_) {
            // The first block of this call fixes the call's layout: the requested rate and
            // channels when they were given, else the stream's own.
            layout_ = PcmLayout{format_, channels_ > 0 ? channels_ : frames.channels, rate_ > 0 ? rate_ : frames.rate,
                                frames.mask};
        }
        // Later blocks of the call follow the same layout. With 44100 Hz and 0 channels requested,
        // a first block in 48000 Hz stereo fixes 44100 Hz stereo, and a mono block after it is
        // converted to stereo as well.
        reformatter_.convert(frames, *layout_, out_);
    }

    const std::optional<PcmLayout>& layout() const { return layout_; }

private:
    codecs::Reformatter& reformatter_;
    codecs::SampleFormat format_;
    int rate_;
    int channels_;
    codecs::Bytes& out_;
    std::optional<PcmLayout> layout_;
};

}  // namespace

// The counters are shared, so a clock from GetClock can still be read after the converter is gone.
CMediaAudioConverter::CMediaAudioConverter() : clock_(std::make_shared<ClockState>()) {}

HRESULT CMediaAudioConverter::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (com::offer<IMediaAudioConverter>(riid, ppv, this, {&IID_IUnknown, &IID_IDispatch, &IID_IMediaAudioConverter}))
        return S_OK;
    return E_NOINTERFACE;
}

// Records the text for get_LastError and passes the code through. The text stays until the next
// failure or Reset; a later success does not remove it.
HRESULT CMediaAudioConverter::fail(HRESULT hr, const std::string& why)
{
    lastError_ = why;
    return hr;
}

// Drops the state of both directions before it looks at the mode, so even an unknown mode ends a
// running encode. The counters are overwritten in place, which lets existing clocks see the
// restart. The input format, output layout and additional parameters are kept.
HRESULT CMediaAudioConverter::Reset(LONG mode)
{
    *clock_ = ClockState();
    lastError_.clear();
    encoder_.reset();
    encodeReformatter_.reset();
    partialFrame_.clear();
    pendingFrames_ = 0;
    drained_ = false;
    decodeReformatter_.reset();
    // A skip count does not survive a Reset, so SkipFrames has to be set after it.
    framesToSkip_ = 0;

    if (mode == CONVERTER_RESET_DECODE) {
        mode_ = mode;
        // This may be 0, meaning the stream's own rate; the clock then reports 0 ms until the
        // first decoded output sets the real rate.
        clock_->rate = output_.rate;
        if (decoder_) decoder_->reset();
        return S_OK;
    }
    if (mode == CONVERTER_RESET_ENCODE) {
        // The mode stays 0 until the encoder exists, so after a failed start Convert refuses input
        // and Drain returns nothing.
        mode_ = 0;
        HRESULT hr = startEncoding();
        if (hr == S_OK) mode_ = mode;
        return hr;
    }
    mode_ = 0;
    return fail(E_INVALIDARG, "unknown reset mode " + std::to_string(mode));
}

HRESULT CMediaAudioConverter::startEncoding()
{
    if (!inputFormat_) return fail(E_POINTER, "no target format");
    codecs::EncoderSettings settings;
    HRESULT hr = readSettings(settings);
    if (FAILED(hr)) return fail(hr, "the target format cannot be read");
    std::string why;
    encoder_ = codecs::makeEncoder(settings, why);
    if (!encoder_) return fail(E_FAIL, why);
    // The target's rate is used when it is positive and fits a LONG; otherwise frames are counted
    // at the rate the encoder takes in.
    targetRate_ = static_cast<LONG>(settings.target.sampleRate() > 0 && settings.target.sampleRate() <= 0x7FFFFFFF
                                        ? settings.target.sampleRate()
                                        : encoder_->inputLayout().rate);
    clock_->rate = targetRate_;
    return S_OK;
}

// Builds the settings in layers: the wave format block, which is required, then the optional
// properties of the format object, then the additional parameters. A property that cannot be read
// leaves its default in place.
HRESULT CMediaAudioConverter::readSettings(codecs::EncoderSettings& settings)
{
    BYTE* block = nullptr;
    LONG size = 0;
    HRESULT hr = inputFormat_->GetWaveFormat(&block, &size);
    if (FAILED(hr)) return hr;
    // A negative size is raised to 0, since the cast to an unsigned type would turn it into a huge
    // length.
    std::optional<WaveBlock> target = block ? WaveBlock::parse(block, static_cast<std::size_t>(std::max<LONG>(size, 0)))
                                            : std::nullopt;
    // Freed before the parse result is checked, so the early return below does not leak it.
    if (block) HeapFree(GetProcessHeap(), 0, block);
    if (!target) return E_INVALIDARG;
    settings.target = *target;

    LONG mask = 0;
    if (SUCCEEDED(inputFormat_->get_ChannelMask(&mask))) settings.channelMask = static_cast<DWORD>(mask);
    LONG bitrate = 0;
    if (SUCCEEDED(inputFormat_->get_Bitrate(&bitrate)) && bitrate > 0) settings.bitrate = bitrate;

    // Codec settings come from whichever extra interfaces the format object supports; the present
    // flag marks the groups that were found.
    com::ComPtr<IMediaMpeg3Format> mpeg3 = inputFormat_.as<IMediaMpeg3Format>(IID_IMediaMpeg3Format);
    if (mpeg3) {
        auto& m = settings.mpeg3;
        LONG v = 0;
        VARIANT_BOOL b = VARIANT_FALSE;
        m.present = true;
        // The variable v is reused, but a value is stored only if its own call succeeded, so a
        // failed getter cannot pass on the previous property's value.
        if (SUCCEEDED(mpeg3->get_Mode(&v))) m.mode = v;
        if (SUCCEEDED(mpeg3->get_Quality(&v))) m.quality = v;
        if (SUCCEEDED(mpeg3->get_MaxBitrate(&v))) m.maxBitrate = v;
        if (SUCCEEDED(mpeg3->get_VbrQuality(&v))) m.vbrQuality = v;
        if (SUCCEEDED(mpeg3->get_AverageBitrate(&v))) m.averageBitrate = v;
        if (SUCCEEDED(mpeg3->get_VariableBitrate(&v))) m.variableBitrate = v != 0;
        if (SUCCEEDED(mpeg3->get_Crc(&b))) m.crc = b != VARIANT_FALSE;
        if (SUCCEEDED(mpeg3->get_Original(&b))) m.original = b != VARIANT_FALSE;
        if (SUCCEEDED(mpeg3->get_Copyright(&b))) m.copyright = b != VARIANT_FALSE;
    }
    com::ComPtr<IMediaOggVorbisFormat> vorbis = inputFormat_.as<IMediaOggVorbisFormat>(IID_IMediaOggVorbisFormat);
    if (vorbis) {
        auto& o = settings.vorbis;
        float q = 0;
        LONG v = 0;
        VARIANT_BOOL b = VARIANT_FALSE;
        o.present = true;
        if (SUCCEEDED(vorbis->get_Quality(&q))) o.quality = q;
        if (SUCCEEDED(vorbis->get_MinBitrate(&v))) o.minBitrate = v;
        if (SUCCEEDED(vorbis->get_MaxBitrate(&v))) o.maxBitrate = v;
        if (SUCCEEDED(vorbis->get_ManagedBitrate(&b))) o.managed = b != VARIANT_FALSE;
    }
    com::ComPtr<IMediaAacFormat> aac = inputFormat_.as<IMediaAacFormat>(IID_IMediaAacFormat);
    if (aac) {
        LONG v = 0;
        settings.aac.present = true;
        if (SUCCEEDED(aac->get_ObjectType(&v))) settings.aac.objectType = v;
    }

    // Applied last so that they win: a format object with bitrate 128000 and a Bitrate parameter
    // of 192000 give 192000.
    if (params_.bitrate) settings.bitrate = *params_.bitrate;
    if (params_.quality) settings.quality = *params_.quality;
    if (params_.compressionLevel) settings.compressionLevel = *params_.compressionLevel;
    if (params_.vbrHeader) settings.vbrHeader = *params_.vbrHeader;
    if (params_.threads) settings.threads = *params_.threads;
    return S_OK;
}

HRESULT CMediaAudioConverter::Drain(IMediaAudioBuffer** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // Having nothing to drain is not an error. The caller gets S_OK with a null buffer and must
    // test the pointer.
    if (mode_ != CONVERTER_RESET_ENCODE || !encoder_ || drained_) return S_OK;
    // Set before the work, so that a drain that fails is not run twice and encodeBuffer refuses
    // further input.
    drained_ = true;
    pcm_.clear();
    coded_.clear();
    try {
        // The samples still held by the reformatter must go through the encoder before the encoder
        // itself is drained, or the end of the audio would be lost.
        encodeReformatter_.flush(pcm_);
        const std::size_t frameBytes = encoder_->inputLayout().frameBytes();
        if (frameBytes > 0 && pcm_.size() >= frameBytes)
            encoder_->encode(pcm_.data(), pcm_.size() / frameBytes, coded_);
        encoder_->drain(coded_);
    } catch (const std::bad_alloc&) {
        return fail(E_OUTOFMEMORY, "no memory for the encoder's tail");
    }
    if (coded_.empty()) return S_OK;
    clock_->outputBytes += static_cast<LONGLONG>(coded_.size());
    return makeBuffer(encoder_->outputBlock(), coded_.data(), coded_.size(), out);
}

HRESULT CMediaAudioConverter::Convert(IMediaAudioBuffer* in, IMediaAudioBuffer** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!in) return E_POINTER;
    if (mode_ != CONVERTER_RESET_DECODE && mode_ != CONVERTER_RESET_ENCODE)
        return fail(E_UNEXPECTED, "the converter has not been reset for decoding or encoding");

    BYTE* bytes = nullptr;
    LONG size = 0;
    if (FAILED(in->get_Buffer(&bytes)) || FAILED(in->get_DataSize(&size)) || size < 0)
        return fail(E_INVALIDARG, "the input buffer cannot be read");
    // The size is unsigned from here on, which is why negative values were refused above.
    std::optional<WaveBlock> front = WaveBlock::parse(bytes, static_cast<std::size_t>(size));
    if (!front) return fail(E_INVALIDARG, "the input buffer does not begin with a wave format block");
    LONG marker = 0;
    // The marker and the input byte count are updated before the conversion, so they include a
    // buffer that then fails.
    if (SUCCEEDED(in->get_Marker(&marker))) clock_->marker = marker;

    const BYTE* payload = bytes + front->size();
    // The payload is what follows the block: with an 18-byte block, a 4114-byte buffer holds 4096
    // payload bytes. The subtraction relies on the parsed block fitting within the buffer.
    const std::size_t payloadSize = static_cast<std::size_t>(size) - front->size();
    clock_->inputBytes += static_cast<LONGLONG>(payloadSize);
    try {
        if (mode_ == CONVERTER_RESET_DECODE) return decodeBuffer(*front, payload, payloadSize, out);
        return encodeBuffer(*front, payload, payloadSize, out);
    } catch (const std::bad_alloc&) {
        // Memory failures become an HRESULT here, because a C++ exception must not leave a COM
        // method.
        return fail(E_OUTOFMEMORY, "no memory for the conversion");
    }
}

HRESULT CMediaAudioConverter::decodeBuffer(const WaveBlock& front, const BYTE* payload, std::size_t size,
                                           IMediaAudioBuffer** out)
{
    // The decoder is kept while the front block stays the same and rebuilt when it changes. The
    // block is remembered even if no decoder could be made, so repeated buffers of that format
    // fail at once without another attempt.
    if (!decoderBlock_ || !(*decoderBlock_ == front)) {
        decoderError_.clear();
        decoder_ = codecs::makeDecoder(front, decoderError_);
        decoderBlock_ = front;
        // Resampler state left from the old stream must not run into the new one.
        decodeReformatter_.reset();
    }
    // The reason is kept in decoderError_ because Reset clears lastError_, while the refused block
    // stays remembered.
    if (!decoder_) return fail(E_FAIL, decoderError_);

    // The samples go straight behind room for the block, and the bytes become the output
    // buffer as they are.
    const auto format = codecs::integerFormatForBits(output_.bits).value_or(codecs::SampleFormat::S16);
    decoded_.clear();
    decoded_.reserve(kDecodedBlockBytes + std::max(decodedHint_, size));
    decoded_.resize(kDecodedBlockBytes);
    DecodedSink sink(decodeReformatter_, format, output_.rate, output_.channels, decoded_);
    decoder_->decode(payload, size, sink);
    // A decoder may take input without yielding samples yet; that is S_OK with a null buffer.
    if (!sink.layout() || decoded_.size() == kDecodedBlockBytes) return S_OK;
    // The room this call used (the resampler's headroom included), at most twice its output,
    // so that one large call does not leave every later buffer oversized.
    const std::size_t madeBytes = decoded_.size() - kDecodedBlockBytes;
    // With 3000 bytes made and room for 10000, the hint is 6000; with room for only 4000 it is
    // 4000. It is never below the bytes made.
    decodedHint_ = std::max(madeBytes, std::min(decoded_.capacity() - kDecodedBlockBytes, 2 * madeBytes));

    const PcmLayout& layout = *sink.layout();
    skipDecodedFrames(layout.frameBytes());
    const std::size_t pcmBytes = decoded_.size() - kDecodedBlockBytes;
    // When the skip removes the whole output, no buffer is returned. The clock advances only
    // below, so skipped frames are not counted as produced.
    if (pcmBytes == 0) return S_OK;
    const WaveBlock block = codecs::pcmBlockFor(layout, false);
    // The samples already lie at a fixed distance from the start, so a block of another size would
    // leave a gap or overwrite them.
    if (block.size() != kDecodedBlockBytes) return fail(E_FAIL, "unexpected decoded format block");
    std::memcpy(decoded_.data(), block.data(), block.size());
    clock_->rate = layout.rate;
    clock_->frames += static_cast<LONGLONG>(pcmBytes / layout.frameBytes());
    clock_->outputBytes += static_cast<LONGLONG>(pcmBytes);
    // This gives away the storage of decoded_, which is why the next call reserves room again from
    // the hint.
    return adoptBuffer(decoded_, out);
}

// Cuts frames from the front of the output, over several calls if needed. With 1105 frames to skip
// and 1000 decoded at 4 bytes each, all 4000 bytes go and 105 remain; the next call then loses 420
// bytes. The count is in frames of the output layout, after any resampling.
void CMediaAudioConverter::skipDecodedFrames(std::size_t frameBytes)
{
    if (framesToSkip_ <= 0 || frameBytes == 0) return;
    const std::size_t frames = (decoded_.size() - kDecodedBlockBytes) / frameBytes;
    const auto skipped = static_cast<std::size_t>(std::min<LONGLONG>(framesToSkip_, static_cast<LONGLONG>(frames)));
    const std::size_t cut = skipped * frameBytes;
    BYTE* pcm = decoded_.data() + kDecodedBlockBytes;
    // The two ranges can overlap, which memmove allows and memcpy does not.
    std::memmove(pcm, pcm + cut, decoded_.size() - kDecodedBlockBytes - cut);
    decoded_.resize(decoded_.size() - cut);
    framesToSkip_ -= static_cast<LONGLONG>(skipped);
}

HRESULT CMediaAudioConverter::encodeBuffer(const WaveBlock& front, const BYTE* payload, std::size_t size,
                                           IMediaAudioBuffer** out)
{
    if (!encoder_) return fail(E_UNEXPECTED, "no encoder");
    if (drained_) return fail(E_UNEXPECTED, "the encoder has been drained");
    std::optional<PcmLayout> inLayout = codecs::pcmLayoutOf(front);
    if (!inLayout) return fail(E_INVALIDARG, "the input buffer does not hold linear PCM");

    // Whole frames only; a cut frame waits for the next buffer.
    const std::size_t frameBytes = inLayout->frameBytes();
    const BYTE* data = payload;
    // Bytes held back from the last call go in front of the new payload. With 4-byte frames, 1
    // held byte and 10 new ones make 11: two whole frames, and 3 bytes to keep.
    if (!partialFrame_.empty()) {
        partialFrame_.insert(partialFrame_.end(), payload, payload + size);
        data = partialFrame_.data();
        size = partialFrame_.size();
    }
    const std::size_t frames = size / frameBytes;

    pcm_.clear();
    coded_.clear();
    const PcmLayout want = encoder_->inputLayout();
    PcmFrames frames_{inLayout->format, false, inLayout->channels, inLayout->rate, inLayout->mask, &data, frames};
    if (!encodeReformatter_.convert(frames_, want, pcm_)) {
        // The held bytes are dropped as well, so they cannot be joined to a later buffer.
        partialFrame_.clear();
        return fail(E_FAIL, "the input layout cannot be converted for the encoder");
    }
    const std::size_t wantBytes = want.frameBytes();
    if (wantBytes > 0 && pcm_.size() >= wantBytes) encoder_->encode(pcm_.data(), pcm_.size() / wantBytes, coded_);

    // The rest is built in a vector of its own because data may point into partialFrame_, which
    // can only be replaced once the copy is done.
    std::vector<BYTE> rest(data + frames * frameBytes, data + size);
    partialFrame_.swap(rest);

    // Frames consumed, counted at the target rate.
    pendingFrames_ += static_cast<long double>(frames) * targetRate_ / inLayout->rate;
    // The tiny addition keeps a sum that rounding left just under a whole number from counting one
    // frame too few.
    const long double whole = std::floor(pendingFrames_ + 1e-9L);
    clock_->frames += static_cast<LONGLONG>(whole);
    pendingFrames_ -= whole;
    clock_->outputBytes += static_cast<LONGLONG>(coded_.size());
    // Unlike Drain, this returns a buffer even when the encoder gave no bytes yet; it then holds
    // the format block alone.
    return makeBuffer(encoder_->outputBlock(), coded_.data(), coded_.size(), out);
}

// Copies the block and payload into fresh storage, so coded_ keeps its own and can be reused by
// the next call.
HRESULT CMediaAudioConverter::makeBuffer(const WaveBlock& front, const BYTE* payload, std::size_t size,
                                         IMediaAudioBuffer** out)
{
    const std::size_t total = front.size() + size;
    // Checked before the allocation, so an oversized request fails without claiming the memory
    // first.
    if (total > static_cast<std::size_t>(AUDIO_BUFFER_MAX_BYTES)) return fail(E_OUTOFMEMORY, "output too large");
    codecs::Bytes bytes;
    try {
        bytes.resize(total);
    } catch (const std::bad_alloc&) {
        return fail(E_OUTOFMEMORY, "no memory for the output buffer");
    }
    std::memcpy(bytes.data(), front.data(), front.size());
    // An empty payload may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size) std::memcpy(bytes.data() + front.size(), payload, size);
    return adoptBuffer(bytes, out);
}

HRESULT CMediaAudioConverter::adoptBuffer(codecs::Bytes& bytes, IMediaAudioBuffer** out)
{
    // Decoded output comes here without passing through makeBuffer, so the limit is tested again.
    // It is also the one case in which adopt fails, which is why its result is not examined below.
    if (bytes.size() > static_cast<std::size_t>(AUDIO_BUFFER_MAX_BYTES)) return fail(E_OUTOFMEMORY, "output too large");
    com::ComPtr<CMediaAudioBuffer> buffer(new (std::nothrow) CMediaAudioBuffer(), false);
    if (!buffer) return fail(E_OUTOFMEMORY, "no audio buffer");
    buffer->adopt(std::move(bytes));
    // The content of a moved-from container is not specified; clearing it gives the caller a known
    // empty one.
    bytes.clear();
    *out = buffer.detach();
    return S_OK;
}

// A rate or channel count of 0 means that the stream's own is kept, while the bit depth must name
// a supported integer format. A refused call changes nothing.
HRESULT CMediaAudioConverter::SetOutputFormat(LONG rate, LONG channels, LONG bits, LONG mask)
{
    if (rate < 0 || channels < 0 || channels > 0xFFFF || !codecs::integerFormatForBits(bits))
        return fail(E_INVALIDARG, "unsupported output layout");
    output_ = {rate, channels, bits, mask};
    // A new stream: the next input builds its decoder afresh.
    decoder_.reset();
    // With no remembered block, decodeBuffer builds a decoder even if the next buffer has the same
    // format as before.
    decoderBlock_.reset();
    decodeReformatter_.reset();
    return S_OK;
}

// These getters return the layout as requested, so a 0 stays 0; the rate actually produced is on
// the clock.
HRESULT CMediaAudioConverter::get_OutputSampleRate(LONG* value) { return com::writeOut(value, output_.rate); }
HRESULT CMediaAudioConverter::get_OutputChannels(LONG* value) { return com::writeOut(value, output_.channels); }
HRESULT CMediaAudioConverter::get_OutputBitsPerSample(LONG* value) { return com::writeOut(value, output_.bits); }
HRESULT CMediaAudioConverter::get_OutputChannelMask(LONG* value) { return com::writeOut(value, output_.mask); }
HRESULT CMediaAudioConverter::get_Mode(LONG* value) { return com::writeOut(value, mode_); }

HRESULT CMediaAudioConverter::get_DecoderDelay(LONG* frames)
{
    // A decoder is first built when Convert sees a buffer, so the delay reads 0 until then.
    return com::writeOut(frames, decoder_ ? static_cast<LONG>(decoder_->delay()) : 0);
}

HRESULT CMediaAudioConverter::get_EncoderDelay(LONG* frames)
{
    // The encoder is made by Reset, so its delay and frame size can be read before the first
    // Convert.
    return com::writeOut(frames, encoder_ ? static_cast<LONG>(encoder_->delay()) : 0);
}

HRESULT CMediaAudioConverter::get_FrameSize(LONG* frames)
{
    return com::writeOut(frames, encoder_ ? static_cast<LONG>(encoder_->frameSize()) : 0);
}

HRESULT CMediaAudioConverter::get_LastError(BSTR* text) { return ReturnString(toU16(lastError_), text); }

HRESULT CMediaAudioConverter::GetInputFormat(IMediaAudioFormat** format)
{
    if (!format) return E_POINTER;
    *format = inputFormat_.get();
    // The caller receives a reference of its own and must release it. If no format is set, the
    // call still succeeds, with a null pointer.
    if (*format) (*format)->AddRef();
    return S_OK;
}

HRESULT CMediaAudioConverter::SetInputFormat(IMediaAudioFormat* format)
{
    // The properties are read when Reset starts an encode, so a new format does not affect an
    // encoder already running.
    inputFormat_ = com::ComPtr<IMediaAudioFormat>(format);
    return S_OK;
}

HRESULT CMediaAudioConverter::GetClock(IMediaAudioClock** clock)
{
    if (!clock) return E_POINTER;
    *clock = new (std::nothrow) CMediaAudioClock(clock_);
    return *clock ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaAudioConverter::GetAdditionalParam(BSTR name, VARIANT* value)
{
    if (!value) return E_POINTER;
    // The old content is overwritten, not freed, so the caller must pass a VARIANT that owns
    // nothing.
    VariantInit(value);
    const std::u16string key = nameOf(name);
    if (key == u"Bitrate" && params_.bitrate) {
        value->vt = VT_I4;
        value->lVal = static_cast<LONG>(*params_.bitrate);
    } else if (key == u"Quality" && params_.quality) {
        value->vt = VT_R8;
        value->dblVal = *params_.quality;
    } else if (key == u"CompressionLevel" && params_.compressionLevel) {
        value->vt = VT_I4;
        value->lVal = *params_.compressionLevel;
    } else if (key == u"VbrHeader" && params_.vbrHeader) {
        value->vt = VT_BOOL;
        value->boolVal = *params_.vbrHeader ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (key == u"Threads" && params_.threads) {
        value->vt = VT_I4;
        value->lVal = static_cast<LONG>(*params_.threads);
    } else if (key == u"SkipFrames") {
        value->vt = VT_I4;
        // Returns the frames still to be skipped, which falls as decoding goes on, not the number
        // originally set.
        value->lVal = static_cast<LONG>(framesToSkip_);
    } else {
        // Unknown names and parameters that were not set look alike: S_FALSE with an empty value.
        return S_FALSE;
    }
    return S_OK;
}

// An empty VARIANT removes a parameter, a bad value gives E_INVALIDARG and changes nothing, and an
// unknown name gives S_FALSE. Stored parameters are read by readSettings, so they take effect at
// the next Reset for encoding; SkipFrames and the file-finishing names act at once.
HRESULT CMediaAudioConverter::SetAdditionalParam(BSTR name, VARIANT value)
{
    const std::u16string key = nameOf(name);
    const bool clear = value.vt == VT_EMPTY;
    if (key == u"WriteMpeg3VbrHeader" || key == u"FinishFile") return finishFile(value);
    if (key == u"SkipFrames") return setFramesToSkip(value);
    if (key == u"Bitrate") {
        auto v = variantAs<long>(value, VT_I4);
        // Emptiness is tested first because VT_EMPTY converts to 0, which would otherwise be
        // stored as a real value.
        if (clear) params_.bitrate.reset();
        else if (v && *v >= 0) params_.bitrate = *v;
        else return E_INVALIDARG;
        return S_OK;
    }
    if (key == u"Quality") {
        auto v = variantAs<double>(value, VT_R8);
        // Infinity and NaN are refused, so the encoder settings receive only finite numbers.
        if (clear) params_.quality.reset();
        else if (v && std::isfinite(*v)) params_.quality = *v;
        else return E_INVALIDARG;
        return S_OK;
    }
    if (key == u"CompressionLevel") {
        auto v = variantAs<int>(value, VT_I4);
        if (clear) params_.compressionLevel.reset();
        else if (v && *v >= 0 && *v <= 8) params_.compressionLevel = *v;
        else return E_INVALIDARG;
        return S_OK;
    }
    if (key == u"VbrHeader") {
        // Read as a number, so both booleans and integers work: VARIANT_TRUE arrives as -1, and
        // any nonzero value means true.
        auto v = variantAs<long>(value, VT_I4);
        if (clear) params_.vbrHeader.reset();
        else if (v) params_.vbrHeader = *v != 0;
        else return E_INVALIDARG;
        return S_OK;
    }
    if (key == u"Threads") {
        auto v = variantAs<long>(value, VT_I4);
        if (clear) params_.threads.reset();
        else if (v && *v >= 1 && *v <= 64) params_.threads = static_cast<unsigned>(*v);
        else return E_INVALIDARG;
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CMediaAudioConverter::finishFile(const VARIANT& path)
{
    if (path.vt != VT_BSTR || !path.bstrVal) return E_INVALIDARG;
    // The encoder must still exist, so this has to be called before the next Reset, which discards
    // it.
    if (!encoder_) return S_FALSE;
    return encoder_->finishFile(platform::toPath(path.bstrVal));
}

HRESULT CMediaAudioConverter::setFramesToSkip(const VARIANT& value)
{
    if (value.vt == VT_EMPTY) {
        framesToSkip_ = 0;
        return S_OK;
    }
    auto v = variantAs<long>(value, VT_I4);
    if (!v || *v < 0) return E_INVALIDARG;
    // Replaces the remaining count and does not add to it: setting 500 with 105 left skips 500.
    framesToSkip_ = *v;
    return S_OK;
}

HRESULT CreateMediaAudioConverter(IUnknown* outer, REFIID riid, void** ppv)
{
    return CreateObject<CMediaAudioConverter>(outer, riid, ppv);
}

ORVI_REGISTER_CLASS(MediaAudioConverter, CLSID_MediaAudioConverter, u"OrviMedia.AudioConverter.1",
                    u"OrviMedia.AudioConverter", CreateMediaAudioConverter);

}  // namespace orvi::mediacore
