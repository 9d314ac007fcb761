// The audio format object of the open stream, the decoded wave format, and the converter set
// up for decoding.
#include <bit>
#include <cstring>

#include "core/AudioFile4.h"
#include "core/ErrorReport.h"
#include "core/WaveFormat.h"
#include "media/AudioFormatCalls.h"

namespace orvi::core {

using media::AudioFormatRef;
using media::checkFormatCall;
using media::MediaFormatError;
using platform::MutexLock;

namespace {

constexpr WORD kTagHostPcm = 0x674D;

// Streams whose format keeps its bits per sample; everything else decodes to 16 bits.
bool keepsBitsPerSample(LONG tag)
{
    return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_EXTENSIBLE || tag == kTagHostPcm || tag == WAVE_FORMAT_FLAC;
}

REFCLSID formatClassFor(WORD tag)
{
    if (tag == WAVE_FORMAT_MPEGLAYER3) return CLSID_MediaMpeg3Format;
    if (tag == WAVE_FORMAT_AAC) return CLSID_MediaAacFormat;
    return CLSID_MediaAudioFormat;
}

}  // namespace

com::ComPtr<IMediaAudioFormat> makeRunningFormat(REFCLSID clsid)
{
    return com::createRunning<IMediaAudioFormat>(clsid, IID_IMediaAudioFormat);
}

// The given mask stands only when it names one speaker per channel; otherwise the table entry for
// the channel count is used, which has that many bits set. Six channels with mask 0x3 name two
// speakers, so the result is 0x3F. Outside one to eight channels there is no entry and the mask
// passes through, even when it is 0.
LONG speakerMaskFor(LONG channels, LONG mask)
{
    static constexpr LONG kMasks[] = {0x1, 0x3, 0xB, 0x33, 0x37, 0x3F, 0x637, 0x63F};
    int speakers = std::popcount(static_cast<std::uint32_t>(mask) & 0x3FFFFu);
    if (mask != 0 && speakers == channels) return mask;
    if (channels >= 1 && channels <= 8) return kMasks[channels - 1];
    return mask;
}

bool CAudioFile4::BuildFormatObject()
{
    format_.reset();
    try {
        WORD tag = media::WaveTag(currentFormat_);
        auto format = makeRunningFormat(formatClassFor(tag));
        if (!format) return false;
        format_ = format;
        AudioFormatRef f(format.get());
        f.setWaveFormat(currentFormat_.data(), static_cast<LONG>(media::WaveBlockLength(currentFormat_)));

        // readDecodedFrames takes its frame size from this object, so the bits must be those the
        // converter puts out, not those of the coded stream.
        if (!keepsBitsPerSample(f.formatTag())) f.setBitsPerSample(16);

        LONG channels = f.channels();
        LONG mask = speakerMaskFor(channels, f.channelMask());
        // A mono stream without a mask gets 1 from the table and so ends up with 3 as well; a mono
        // mask naming another single speaker, such as 4, is kept.
        if (channels == 1 && mask == 1) mask = 3;
        f.setChannels(channels);
        f.setChannelMask(mask);

        // The handler describes the format before the decoded format and the converter are derived
        // from it, so what it sets there reaches both.
        if (handler_) handler_->DescribeFormat(format.get(), currentFormat_);
        makeDecodedFormat(f);

        LONG rate = f.sampleRate();
        // OpenFile divides by this rate to get the duration, so a zero rate has to fail here.
        if (rate == 0) return false;
        converter_->SetOutputFormat(rate, f.channels(), media::WaveBits(decodedFormat_), f.channelMask());
        converter_->Reset(CONVERTER_RESET_DECODE);
        sourceFormatTag_ = f.formatTag();
        return true;
    } catch (const MediaFormatError&) {
        return false;
    }
}

void CAudioFile4::makeDecodedFormat(media::AudioFormatRef& format)
{
    auto decoded = makeRunningFormat(CLSID_MediaAudioFormat);
    if (!decoded) return;
    // An MP3 stream gives 16 here, a 24-bit FLAC stream 24.
    LONG bits = keepsBitsPerSample(format.formatTag()) ? format.bitsPerSample() : 16;
    AudioFormatRef d(decoded.get());
    d.setFormatTag(WAVE_FORMAT_PCM);
    d.setSampleRate(format.sampleRate());
    d.setChannels(format.channels());
    d.setBitsPerSample(bits);
    d.setChannelMask(format.channelMask());
    std::vector<BYTE> block = d.waveFormat();
    // Clearing first keeps bytes of an earlier, longer block from remaining behind a shorter one.
    decodedFormat_.fill(0);
    std::memcpy(decodedFormat_.data(), block.data(), std::min(block.size(), decodedFormat_.size()));
    // The copy may have cut the block while its size field still states the full length; later
    // reads size their header copies by that field.
    media::SetWaveExtraSize(decodedFormat_, std::min<WORD>(media::WaveExtraSize(decodedFormat_), WAVE_FORMAT_MAX_EXTRA));
}

HRESULT CAudioFile4::get_audioFormat(IUnknown** pVal)
{
    MutexLock lock(mutex_);
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    if (status_ == FileStatus::Closed || audioTrackNumber_ < 0 || !format_) return S_OK;
    try {
        // The host gets a clone, so changing it leaves the format that reads and seeks rely on as
        // it was. If cloning fails, the host receives null with S_OK.
        auto copy = AudioFormatRef(format_.get()).clone();
        *pVal = copy.as<IUnknown>(IID_IUnknown).detach();
    } catch (const MediaFormatError&) {
    }
    return S_OK;
}

HRESULT CAudioFile4::put_audioFormat(IUnknown* newVal)
{
    MutexLock lock(mutex_);
    if (!newVal) return S_OK;
    if (audioTrackNumber_ < 0) audioTrackNumber_ = 0;
    // The old format goes before the query, so an object without the interface leaves none, and
    // reads then hand out nothing.
    format_.reset();
    newVal->QueryInterface(IID_IMediaAudioFormat, format_.putVoid());
    if (!format_) return Report(kFileFormat);
    if (status_ == FileStatus::Reading) takeHostLayout();
    return S_OK;
}

// A host that knows the real layout of a headerless file gives it here; the length that
// OpenFile could only guess is recomputed from the file's byte count.
void CAudioFile4::takeHostLayout()
{
    try {
        std::vector<BYTE> block = AudioFormatRef(format_.get()).waveFormat();
        std::memcpy(currentFormat_.data(), block.data(), std::min(block.size(), currentFormat_.size()));
        media::SetWaveExtraSize(currentFormat_, std::min<WORD>(media::WaveExtraSize(currentFormat_), WAVE_FORMAT_MAX_EXTRA));
    } catch (const MediaFormatError&) {
        return;
    }
    // The length is counted from the layout just copied into currentFormat_; the rebuild then
    // replaces the host's object in format_ with one made from that same layout and sets the
    // converter up again.
    recomputeHeaderlessLength();
    BuildFormatObject();
}

// A headerless stream's length follows the layout the host gives.
void CAudioFile4::recomputeHeaderlessLength()
{
    LONGLONG total = 0;
    // When the handler gives no count, the length and duration found at open stay.
    if (!handler_ || !handler_->CountForLayout(currentFormat_, total)) return;
    totalSamples_ = total;
    // In milliseconds: 88200 frames at 44100 Hz give 2000.
    duration_ = static_cast<double>(totalSamples_) * 1000.0 / static_cast<double>(media::WaveHeader(currentFormat_).nSamplesPerSec);
}

}  // namespace orvi::core

