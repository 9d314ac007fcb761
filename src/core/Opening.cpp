// OpenFile: detection, the handler or stream parser of the detection code, the format object,
// and the object positioned at the start of the stream.
#include <cstring>

#include "core/AudioFile4.h"
#include "core/Detection.h"
#include "core/ErrorReport.h"
#include "core/WaveFormat.h"
#include "formats/AacInfo.h"
#include "formats/Ac3Info.h"
#include "formats/AmrInfo.h"
#include "formats/DtsInfo.h"
#include "formats/FrameIndex.h"
#include "formats/MpegPlusInfo.h"
#include "formats/OggVorbisInfo.h"
#include "formats/OrvifHeader.h"
#include "media/AudioFormatCalls.h"
#include "platform/File.h"
#include "tags/Id3FileTags.h"

namespace orvi::core {

using media::AudioFormatRef;
using media::MediaFormatError;
using platform::MutexLock;

namespace {

// {00000001-0000-0010-8000-00AA00389B71}
constexpr BYTE kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

HRESULT CAudioFile4::OpenFile(BSTR fileName)
{
    MutexLock lock(mutex_);
    closeCurrentFile();
    BSTR copy = SysAllocStringLen(fileName ? fileName : u"", fileName ? SysStringLen(fileName) : 0);
    if (!copy) return E_OUTOFMEMORY;
    SysFreeString(fileName_);
    fileName_ = copy;

    const std::string path = platform::toPath(fileName_);
    const int detected = DetectFormat(path);
    if (detected < 1) return Report(kFileFormat);
    tags::TagSet* tags = extraDataEnabled_ ? &tags_ : nullptr;
    if (int code = openDetected(detected, path, tags); code != kOk) return Report(code);

    if (!BuildFormatObject()) return Report(kAudioFormat);
    if (fileType_ == FILETYPE_FLAC) rewriteAsExtensiblePcm();
    if (sourceFormatTag_ == WAVE_FORMAT_MUSEPACK) seekEnabled_ = VARIANT_FALSE;
    LONG rate = 0;
    try {
        rate = AudioFormatRef(format_.get()).sampleRate();
    } catch (const MediaFormatError&) {
        return Report(kAudioFormat);
    }
    duration_ = static_cast<double>(totalSamples_) * 1000.0 / rate;
    audioTrackNumber_ = 0;
    Seek(0.0);
    oggPrimePending_ = fileType_ == FILETYPE_OGG;
    status_ = 1;
    return S_OK;
}

// An Ogg Vorbis decoder can only start in the middle of a stream once it has seen the three
// header packets, and a seek may come before any read: the converter takes the header pages
// before the first read or seek (not at open, so that describing a file decodes nothing), and
// keeps them across the resets of later seeks.
void CAudioFile4::primeOggDecoderOnce()
{
    if (!oggPrimePending_) return;
    oggPrimePending_ = false;
    primeOggDecoder();
}

void CAudioFile4::primeOggDecoder()
{
    constexpr ULONGLONG kLargestPrime = 64u << 20;
    if (oggHeaderBytes_ == 0 || oggHeaderBytes_ > kLargestPrime) return;
    raw_.Seek(0, formats::CRawFile::OriginData);
    com::ComPtr<IMediaAudioBuffer> decoded;
    ReadCore(static_cast<LONG>(oggHeaderBytes_), decoded);
    Seek(0.0);
}

int CAudioFile4::openDetected(int code, const std::string& path, tags::TagSet* tags)
{
    switch (code) {
    case kDetectRiff: return openRiff(path, tags);
    case kDetectAiff:
    case kDetectAiffAlias: return openAiff(path);
    case kDetectMp3:
    case kDetectMpeg: return openMpeg(path, tags);
    case kDetectQcelp: return openQcelp(path);
    case kDetectFlac: return openFlac(path, tags);
    case kDetectOrvif: return openOrvif(path);
    case kDetectAac:
    case kDetectMusepack:
    case kDetectOgg:
    case kDetectAc3:
    case kDetectDts:
    case kDetectAmr: return openCodedStream(code, path, tags);
    default: return openHeaderless(code, path);
    }
}

int CAudioFile4::openMpeg(const std::string& path, tags::TagSet* tags)
{
    if (int rc = mpeg_.Open(path, tags, formats::CMpegFile::ModeRead, 0); rc != kOk) return rc;
    assignWaveFormat(currentFormat_, mpeg_.FormatBlock().data(), mpeg_.FormatBlock().size());
    totalSamples_ = static_cast<LONGLONG>(mpeg_.TotalSamples());
    fileType_ = FILETYPE_MPEG;
    return kOk;
}

int CAudioFile4::openRiff(const std::string& path, tags::TagSet* tags)
{
    if (int rc = riff_.Open(path, tags, formats::CRiffFile::ModeRead, 0); rc != kOk) return rc;
    currentFormat_ = riff_.Format;
    totalSamples_ = static_cast<LONGLONG>(riff_.SampleCount);
    fileType_ = FILETYPE_RIFF;
    return kOk;
}

int CAudioFile4::openAiff(const std::string& path)
{
    if (int rc = aiff_.Open(path, formats::CAiffFile::ModeRead, 0); rc != kOk) return rc;
    currentFormat_ = aiff_.Format;
    totalSamples_ = static_cast<LONGLONG>(aiff_.TotalSamples);
    fileType_ = FILETYPE_AIFF;
    return kOk;
}

int CAudioFile4::openQcelp(const std::string& path)
{
    if (int rc = qcelp_.Open(path, formats::CQcelpFile::ModeRead, 0); rc != kOk) return rc;
    currentFormat_ = qcelp_.Format;
    totalSamples_ = static_cast<LONGLONG>(qcelp_.SampleCount);
    fileType_ = FILETYPE_QCELP;
    return kOk;
}

int CAudioFile4::openOrvif(const std::string& path)
{
    formats::OrvifHeader header;
    if (int rc = formats::ReadOrvifHeader(path, header); rc != kOk) return rc;
    currentFormat_ = header.Format;
    totalSamples_ = header.SampleCount;
    int rc = raw_.Open(path, formats::CRawFile::ModeRead, 0);
    raw_.HeaderSize = header.HeaderLength;
    if (rc != kOk) return rc;
    raw_.Seek(0, formats::CRawFile::OriginData);
    raw_.BlockSize = 1;
    fileType_ = FILETYPE_ORVIF;
    return kOk;
}

int CAudioFile4::openFlac(const std::string& path, tags::TagSet* tags)
{
    int rc = flac_.Open(path, tags, compressedAudio_ != 0);
    assignWaveFormat(currentFormat_, flac_.Format.data(), flac_.Format.size());
    totalSamples_ = static_cast<LONGLONG>(flac_.TotalSamples);
    fileType_ = FILETYPE_FLAC;
    return rc;
}

// The coded streams are described by a parser made for the call; their bytes are then read,
// undecoded, through the raw reader.
int CAudioFile4::openCodedStream(int code, const std::string& path, tags::TagSet* tags)
{
    switch (code) {
    case kDetectAac: return openAac(path, tags);
    case kDetectMusepack: return openMusepack(path, tags);
    case kDetectOgg: return openOgg(path, tags);
    case kDetectAc3: return openAc3(path);
    case kDetectDts: return openDts(path);
    default: return openAmr(path);
    }
}

int CAudioFile4::openAac(const std::string& path, tags::TagSet* tags)
{
    formats::CAacInfo info;
    if (int rc = info.Parse(path); rc != kOk) return rc;
    totalSamples_ = static_cast<LONGLONG>(info.TotalSamples);
    currentFormat_ = info.Format;
    fileType_ = FILETYPE_MPEG;
    // The ID3 tags that closing a written stream appends are read back.
    if (tags) tags::ReadMpegTags(path, *tags);
    frames_.Reset(formats::AdtsFrames(), info.DataOffset, info.DataOffset + info.DataLength);
    framedStream_ = true;
    return raw_.Open(path, formats::CRawFile::ModeRead, 0);
}

int CAudioFile4::openMusepack(const std::string& path, tags::TagSet* tags)
{
    formats::CMpegPlusInfo info;
    if (int rc = info.Parse(path); rc != kOk) return rc;
    currentFormat_ = info.Format;
    totalSamples_ = static_cast<LONGLONG>(info.TotalSamples);
    const int rc = raw_.Open(path, formats::CRawFile::ModeRead, 0);
    raw_.HeaderSize = static_cast<DWORD>(info.HeaderOffset);
    raw_.Seek(0, formats::CRawFile::OriginData);
    if (tags) tags::ReadId3v1Tags(path, *tags);
    fileType_ = FILETYPE_MPEG;
    return rc;
}

int CAudioFile4::openOgg(const std::string& path, tags::TagSet* tags)
{
    formats::COggVorbisInfo info;
    if (int rc = info.Open(path, tags); rc != kOk) return rc;
    totalSamples_ = static_cast<LONGLONG>(info.TotalSamples);
    assignWaveFormat(currentFormat_, info.Format.data(), info.Format.size());
    fileType_ = FILETYPE_OGG;
    oggHeaderBytes_ = info.HeaderBytes;
    oggPacking_ = info.Packing;
    return raw_.Open(path, formats::CRawFile::ModeRead, 0);
}

int CAudioFile4::openAc3(const std::string& path)
{
    formats::CAc3Info info;
    if (int rc = info.Parse(path); rc != kOk) return rc;
    assignWaveFormat(currentFormat_, info.Format.data(), 22);
    totalSamples_ = static_cast<LONGLONG>(info.TotalSamples);
    fileType_ = FILETYPE_AC3_DTS;
    frames_.Reset(formats::Ac3Frames(), 0, info.FileSize);
    framedStream_ = true;
    return raw_.Open(path, formats::CRawFile::ModeRead, 0);
}

int CAudioFile4::openDts(const std::string& path)
{
    formats::CDtsInfo info;
    if (int rc = info.Parse(path); rc != kOk) return rc;
    assignWaveFormat(currentFormat_, info.Format.data(), 22);
    totalSamples_ = static_cast<LONGLONG>(info.TotalSamples);
    fileType_ = FILETYPE_AC3_DTS;
    const int rc = raw_.Open(path, formats::CRawFile::ModeRead, 0);
    raw_.HeaderSize = info.DataOffset;
    // Seeks land on frames found by the index, which byte arithmetic could miss after a
    // damaged frame, so no block rounding.
    raw_.BlockSize = 1;
    frames_.Reset(formats::DtsFrames(), info.DataOffset, info.FileSize);
    framedStream_ = true;
    return rc;
}

int CAudioFile4::openAmr(const std::string& path)
{
    formats::CAmrInfo info;
    if (int rc = info.Parse(path); rc != kOk) return rc;
    currentFormat_ = info.Format;
    totalSamples_ = static_cast<LONGLONG>(info.TotalSamples);
    fileType_ = FILETYPE_AMR;
    if (int rc = raw_.Open(path, formats::CRawFile::ModeRead, 0); rc != kOk) return rc;
    raw_.HeaderSize = static_cast<DWORD>(info.DataOffset);
    raw_.Seek(0, formats::CRawFile::OriginData);
    raw_.BlockSize = 1;
    return kOk;
}

int CAudioFile4::openHeaderless(int code, const std::string& path)
{
    if (int rc = raw_.Open(path, formats::CRawFile::ModeRead, 0); rc != kOk) return rc;
    currentFormat_ = formats::GuessHeaderlessFormat(formats::HeaderlessFormatTagForCode(code));
    totalSamples_ = formats::HeaderlessSampleCount(currentFormat_, raw_.Size);
    fileType_ = FILETYPE_HEADERLESS;
    return kOk;
}

// FLAC decodes to PCM: the stored format becomes extensible PCM, with the mask that the
// handler keeps in the first extra bytes.
void CAudioFile4::rewriteAsExtensiblePcm()
{
    BYTE* wf = currentFormat_.data();
    const DWORD mask = readLE32(wf + 18);
    const WORD bits = readLE16(wf + 14);
    writeLE16(wf + 0, WAVE_FORMAT_EXTENSIBLE);
    writeLE16(wf + 16, 22);
    writeLE16(wf + 18, bits);
    writeLE32(wf + 20, mask);
    std::memcpy(wf + 24, kPcmSubFormat, sizeof kPcmSubFormat);
}

}  // namespace orvi::core

