// The one format handler that serves the open file, chosen by the file type code: reading and
// seeking its audio bytes, creating it, writing its header and audio, closing and finishing it.
#include "core/AudioFile4.h"
#include "core/ErrorReport.h"
#include "core/WaveFormat.h"
#include "formats/MpegPlusInfo.h"
#include "formats/OggSeek.h"
#include "formats/OggVorbisInfo.h"
#include "formats/OrvifHeader.h"
#include "platform/File.h"
#include "tags/Id3FileTags.h"
#include "tags/Id3Tag.h"
#include "com/Text.h"

namespace orvi::core {

namespace {

constexpr WORD kAmrNarrowbandRate = 8000;
constexpr WORD kAmrWidebandRate = 16000;
constexpr char kAmrMagic[] = "#!AMR\n";
constexpr char kAmrWbMagic[] = "#!AMR-WB\n";

bool isMpegAudioTag(LONG tag) { return tag == WAVE_FORMAT_MPEGLAYER3 || tag == WAVE_FORMAT_MPEG; }

}  // namespace

tags::TagSet* CAudioFile4::writingTags() { return extraDataEnabled_ ? &tags_ : nullptr; }

bool CAudioFile4::servedByMpegHandler() const { return fileType_ == FILETYPE_MPEG && isMpegAudioTag(sourceFormatTag_); }

bool CAudioFile4::seeksByFrame() const
{
    return fileType_ == FILETYPE_FLAC || fileType_ == FILETYPE_OGG || framedStream_ || servedByMpegHandler();
}

// ---- Reading ----------------------------------------------------------------------------------

LONG CAudioFile4::readServed(BYTE* into, LONG count)
{
    switch (fileType_) {
    case FILETYPE_RIFF: return riff_.Read(into, count);
    case FILETYPE_AIFF: return aiff_.Read(into, count);
    case FILETYPE_FLAC: return flac_.Read(into, count);
    case FILETYPE_QCELP: return qcelp_.Read(into, count);
    default:
        if (isMpegAudioTag(sourceFormatTag_)) return static_cast<LONG>(mpeg_.Read(into, static_cast<std::uint32_t>(count)));
        return raw_.Read(into, count);
    }
}

LONGLONG CAudioFile4::seekServedBytes(LONGLONG offset, int origin)
{
    switch (fileType_) {
    case FILETYPE_RIFF:
        riff_.Seek(offset, origin);
        return static_cast<LONGLONG>(riff_.Position);
    case FILETYPE_AIFF:
        aiff_.Seek(offset, origin);
        return static_cast<LONGLONG>(aiff_.BytePosition);
    case FILETYPE_QCELP:
        qcelp_.Seek(static_cast<LONG>(offset), origin);
        return static_cast<LONG>(qcelp_.Position);
    default:
        raw_.Seek(static_cast<ULONGLONG>(std::max<LONGLONG>(offset, 0)), origin);
        return static_cast<LONGLONG>(raw_.Position);
    }
}

LONGLONG CAudioFile4::seekServedFrames(LONGLONG target)
{
    const auto sample = static_cast<ULONGLONG>(std::max<LONGLONG>(target, 0));
    if (fileType_ == FILETYPE_FLAC) return static_cast<LONGLONG>(flac_.Seek(sample));
    if (framedStream_) return seekFramedStream(sample);
    if (fileType_ == FILETYPE_OGG) return seekOggPage(sample);
    return mpeg_.Seek(target);
}

// The page to resume on and the first sample that the reset decoder delivers from there.
LONGLONG CAudioFile4::seekOggPage(ULONGLONG target)
{
    const formats::OggSeekPlace place =
        formats::FindOggSeekPlace(raw_.Handle, raw_.Size, oggHeaderBytes_, target, oggPacking_);
    raw_.Seek(place.Offset, formats::CRawFile::OriginData);
    return static_cast<LONGLONG>(place.Sample);
}

// The decoder starts a frame before the one holding the target, whose overlap it needs; the
// seek then reads on from that frame's first sample to the target.
LONGLONG CAudioFile4::seekFramedStream(ULONGLONG target)
{
    constexpr unsigned kFramesBefore = 1;
    const formats::CFrameIndex::Place place = frames_.Seek(raw_.Handle, target, kFramesBefore);
    if (place.Offset < raw_.HeaderSize) return 0;
    raw_.Seek(place.Offset - raw_.HeaderSize, formats::CRawFile::OriginData);
    return static_cast<LONGLONG>(place.Sample);
}

LONGLONG CAudioFile4::estimateReadBytes(LONG frames) const
{
    LONGLONG decodedFrames = 0;
    return formats::EstimateAcmSizes(currentFormat_, frames, &decodedFrames);
}

LONGLONG CAudioFile4::rawByteCount() const
{
    return raw_.Size > raw_.HeaderSize ? static_cast<LONGLONG>(raw_.Size - raw_.HeaderSize) : 0;
}

// ---- Writing ----------------------------------------------------------------------------------

int CAudioFile4::createServedFile(const std::string& path, tags::TagSet* tags)
{
    switch (fileType_) {
    case FILETYPE_RIFF: return riff_.Open(path, tags, formats::CRiffFile::ModeCreate, 0);
    case FILETYPE_AIFF: return aiff_.Open(path, formats::CAiffFile::ModeCreate, 0) == kOk ? kOk : kFileAccess;
    case FILETYPE_QCELP: return qcelp_.Open(path, formats::CQcelpFile::ModeCreate, 0) == kOk ? kOk : kFileAccess;
    case FILETYPE_MPEG:
        if (raw_.Open(path, formats::CRawFile::ModeCreate, 0) != kOk) return kFileAccess;
        if (tags && isMpegAudioTag(sourceFormatTag_)) writeLeadingId3v2(*tags);
        return kOk;
    case FILETYPE_OGG:
    case FILETYPE_AC3_DTS:
    case FILETYPE_HEADERLESS:
    case FILETYPE_AMR:
    case FILETYPE_FLAC:
    case FILETYPE_ORVIF: return raw_.Open(path, formats::CRawFile::ModeCreate, 0) == kOk ? kOk : kFileAccess;
    default: return kOk;
    }
}

void CAudioFile4::writeLeadingId3v2(tags::TagSet& tags) { tags::WriteId3v2Tag(raw_.Handle, tags); }

void CAudioFile4::writeContainerHeader()
{
    const WAVEFORMATEX wf = waveHeader(currentFormat_);
    switch (fileType_) {
    case FILETYPE_RIFF:
        riff_.Format = currentFormat_;
        riff_.WriteHeader();
        break;
    case FILETYPE_AIFF:
        aiff_.Format = currentFormat_;
        aiff_.WriteHeader();
        break;
    case FILETYPE_QCELP:
        qcelp_.Format = currentFormat_;
        qcelp_.WriteHeader();
        break;
    case FILETYPE_AMR:
        if (wf.nSamplesPerSec == kAmrNarrowbandRate) {
            raw_.Write(kAmrMagic, sizeof kAmrMagic - 1);
            raw_.HeaderSize = sizeof kAmrMagic - 1;
        } else if (wf.nSamplesPerSec == kAmrWidebandRate) {
            raw_.Write(kAmrWbMagic, sizeof kAmrWbMagic - 1);
            raw_.HeaderSize = sizeof kAmrWbMagic - 1;
        }
        break;
    case FILETYPE_ORVIF: formats::WriteOrvifHeader(raw_, currentFormat_); break;
    default: break;
    }
}

LONG CAudioFile4::writeServed(const BYTE* bytes, LONG count)
{
    switch (fileType_) {
    case FILETYPE_RIFF: return riff_.Write(bytes, count);
    case FILETYPE_AIFF: return aiff_.Write(bytes, count);
    case FILETYPE_QCELP: return qcelp_.Write(bytes, count);
    default: return raw_.Write(bytes, count);
    }
}

// ---- Closing ----------------------------------------------------------------------------------

// False when what closing writes into a written file could not be written.
bool CAudioFile4::closeServedFile(tags::TagSet* tags)
{
    bool closed = true;
    switch (fileType_) {
    case FILETYPE_RIFF: closed = riff_.Close(static_cast<DWORD>(totalSamples_), tags) == 0; break;
    case FILETYPE_AIFF: closed = aiff_.Close(); break;
    case FILETYPE_FLAC:
        closed = raw_.Close();
        flac_.Close();
        break;
    case FILETYPE_QCELP: closed = qcelp_.Close() == 0; break;
    default:
        if (status_ == 2 && (sourceFormatTag_ == WAVE_FORMAT_MUSEPACK || sourceFormatTag_ == WAVE_FORMAT_AAC))
            closed = appendTrailingId3v1(tags);
        mpeg_.Close();
        closed = raw_.Close() && closed;
        break;
    }
    closeStrayHandlers();
    return closed || status_ != 2;
}

// A failed open can leave a handler open that the file type code does not name.
void CAudioFile4::closeStrayHandlers()
{
    if (riff_.Mode != formats::CRiffFile::ModeClosed) riff_.Close(0, nullptr);
    if (raw_.Mode != formats::CRawFile::ModeClosed) raw_.Close();
    if (mpeg_.IsOpen()) mpeg_.Close();
    if (aiff_.Mode != formats::CAiffFile::ModeClosed) aiff_.Close();
    if (qcelp_.Mode != formats::CQcelpFile::ModeClosed) qcelp_.Close();
    flac_.Close();
}

// True when the tag was written or the tags have nothing for one.
bool CAudioFile4::appendTrailingId3v1(tags::TagSet* tags)
{
    if (!tags || !raw_.Handle.isOpen()) return true;
    tags::Id3Tag probe;
    return probe.FromTagSet(tags, 1) == 0 || tags::AppendId3v1Tag(raw_.Handle, *tags);
}

// Container extras that need the closed file: counts, comment headers, the VBR header. False
// when one of them could not be written.
bool CAudioFile4::finishWrittenFile(tags::TagSet* tags)
{
    const std::string& path = writtenPath_;
    const auto total = static_cast<ULONGLONG>(std::max<LONGLONG>(totalSamples_, 0));
    switch (fileType_) {
    case FILETYPE_OGG: return !tags || formats::COggVorbisInfo::WriteComments(path, tags);
    case FILETYPE_FLAC:
        if (!compressedAudio_ && !finishWithConverter(u"FinishFile")) return false;
        return formats::CFlacFile::WriteMetadata(path, tags, total);
    case FILETYPE_MPEG:
        if (sourceFormatTag_ == WAVE_FORMAT_MUSEPACK && formats::CMpegPlusInfo::UpdateHeader(path, total / 1152, total) != 0)
            return false;
        if (sourceFormatTag_ == WAVE_FORMAT_MPEGLAYER3) return finishWithConverter(u"WriteMpeg3VbrHeader");
        return true;
    default: return true;
    }
}

// The converter completes what its encoder wrote, given the closed file's name.
bool CAudioFile4::finishWithConverter(const OLECHAR* parameter)
{
    VARIANT path;
    VariantInit(&path);
    path.vt = VT_BSTR;
    const std::u16string name16 = com::fromUtf8(writtenPath_);
    path.bstrVal = SysAllocStringLen(name16.data(), static_cast<UINT>(name16.size()));
    BSTR name = SysAllocString(parameter);
    const HRESULT hr = name && path.bstrVal ? converter_->SetAdditionalParam(name, path) : E_OUTOFMEMORY;
    SysFreeString(name);
    VariantClear(&path);
    return SUCCEEDED(hr);
}

}  // namespace orvi::core
