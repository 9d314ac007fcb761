// Operations whose work lands with the handlers; they answer S_OK or their defined failure.
#include "core/AudioFile4.h"
#include "core/ErrorReport.h"

namespace orvi::core {

using platform::MutexLock;

void CAudioFile4::clearTags() {}
void CAudioFile4::setBroadcastMpeg(SHORT) {}

void CAudioFile4::closeCurrentFile()
{
    currentTime_ = 0.0;
    samplePosition_ = 0;
    carryCount_ = 0;
    sourceFormatTag_ = 0;
    seekEnabled_ = VARIANT_TRUE;
    currentFormat_.fill(0);
    status_ = 0;
}

HRESULT CAudioFile4::OpenFile(BSTR)
{
    MutexLock lock(mutex_);
    closeCurrentFile();
    return Report(kFileFormat);
}

HRESULT CAudioFile4::CreateVideoFile(BSTR)
{
    MutexLock lock(mutex_);
    closeCurrentFile();
    return Report(kFileFormat);
}

HRESULT CAudioFile4::CloseFile()
{
    MutexLock lock(mutex_);
    closeCurrentFile();
    clearTags();
    audioTrackNumber_ = -1;
    compressedAudio_ = 0;
    status_ = 0;
    return S_OK;
}

HRESULT CAudioFile4::WriteAudio(IUnknown*)
{
    MutexLock lock(mutex_);
    return S_OK;
}

HRESULT CAudioFile4::ReadAudio(double, IUnknown** pVal)
{
    if (pVal) *pVal = nullptr;
    return S_OK;
}

HRESULT CAudioFile4::ReadAudioSamples(LONG, IUnknown** pVal)
{
    MutexLock lock(mutex_);
    if (pVal) *pVal = nullptr;
    return S_OK;
}

HRESULT CAudioFile4::Seek(double)
{
    MutexLock lock(mutex_);
    return S_OK;
}

HRESULT CAudioFile4::SkipAudio(double)
{
    MutexLock lock(mutex_);
    return S_OK;
}

HRESULT CAudioFile4::get_audioFormat(IUnknown** pVal)
{
    MutexLock lock(mutex_);
    if (pVal) *pVal = nullptr;
    return S_OK;
}

HRESULT CAudioFile4::put_audioFormat(IUnknown*)
{
    MutexLock lock(mutex_);
    return S_OK;
}

HRESULT CAudioFile4::get_ExtraData(IUnknown** pVal)
{
    if (pVal) *pVal = nullptr;
    return S_OK;
}

HRESULT CAudioFile4::put_ExtraData(IUnknown*) { return S_OK; }

}  // namespace orvi::core
