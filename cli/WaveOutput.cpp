/*
 * Builds a WAVE file under a ".part" name and renames it at the end. The order is begin(), then
 * write() as often as needed, then finish(); the later calls use the file_ and block_ that begin()
 * sets. Failures are rethrown naming the final path, not the temporary one.
 */
#include "WaveOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "System.h"

namespace orviaudio {

WaveOutput::WaveOutput(std::string path) : path_(std::move(path)), partPath_(path_ + ".part") {}

WaveOutput::~WaveOutput()
{
    // Closed before the removal, since Windows may refuse to delete an open file. created_ spares
    // a part file that this object did not create.
    if (file_) file_->CloseFile();
    if (created_ && !finished_) sys::removeFile(partPath_);
}

void WaveOutput::fail(const Failure& failure)
{
    Failure here = failure;
    here.file = path_;
    throw here;
}

void WaveOutput::checkHere(HRESULT hr)
{
    if (FAILED(hr)) fail(failureOf(hr));
}

void WaveOutput::begin(const std::vector<BYTE>& block)
{
    try {
        // Stored first, because the header-only write() below builds its buffer from block_.
        block_ = block;
        file_ = newAudioFile();
        checkHere(file_->put_FileType(FILETYPE_RIFF));
        auto format = formatFromBlock(block_);
        checkHere(file_->put_audioFormat(format.get()));
        Text name(partPath_);
        clearErrorInfo();
        checkHere(file_->CreateVideoFile(name.get()));
        created_ = true;
        // The first buffer decides the header; one without payload writes it alone, so that
        // a stream with no audio still gives a complete file.
        write(nullptr, 0);
    } catch (const Failure& failure) {
        fail(failure);
    }
}

void WaveOutput::write(IMediaAudioBuffer* buffer)
{
    clearErrorInfo();
    checkHere(file_->WriteAudio(buffer));
}

void WaveOutput::write(const BYTE* payload, LONG bytes)
{
    try {
        auto buffer = newAudioBuffer();
        checkHere(buffer->SetData(block_.data(), static_cast<LONG>(block_.size()), payload, bytes));
        write(buffer.get());
    } catch (const Failure& failure) {
        fail(failure);
    }
}

void WaveOutput::finish()
{
    clearErrorInfo();
    checkHere(file_->CloseFile());
    // Renamed only once closed. If that fails, finished_ stays false and the destructor removes
    // the part file.
    if (!sys::replaceFile(partPath_, path_))
        fail(Failure{std::string("cannot rename ") + partPath_ + ": " + std::strerror(errno), ORVI_E_FILEACCESS, path_});
    finished_ = true;
}

}  // namespace orviaudio
