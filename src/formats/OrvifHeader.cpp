#include "formats/OrvifHeader.h"

#include <algorithm>
#include <cstring>
#include "formats/ByteOrder.h"
#include "formats/HandlerResult.h"

namespace orvi::formats {

namespace {

constexpr std::size_t kFixedHeader = sizeof(WAVEFORMATEX);
// Limits how far the extension read can run into the format block: 18 + 150 = 168 bytes at most.
constexpr WORD kMaxReadExtension = 150;

}  // namespace

HandlerResult ReadOrvifHeader(const std::string& path, OrvifHeader& header)
{
    platform::File file;
    file.open(path, platform::OpenMode::Read, platform::ShareRead);
    return ReadOrvifHeader(file, header);
}

HandlerResult ReadOrvifHeader(platform::File& file, OrvifHeader& header)
{
    header = OrvifHeader{};
    if (!file.isOpen()) return kFileAccessError;
    file.seek(0);
    std::int64_t fileSize = file.size();

    if (file.read(header.Format.data(), kFixedHeader) != static_cast<std::int64_t>(kFixedHeader)) return kFileFormatError;
    header.HeaderLength = kFixedHeader;
    WAVEFORMATEX wf = WaveHeader(header.Format);
    if (wf.cbSize > kMaxReadExtension) return kFileFormatError;
    if (wf.wFormatTag != WAVE_FORMAT_PCM && wf.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return kFileFormatError;

    if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (file.read(header.Format.data() + kFixedHeader, wf.cbSize) != wf.cbSize) return kFileFormatError;
        header.HeaderLength += wf.cbSize;
    } else {
        media::SetWaveExtraSize(header.Format, 0);
    }
    if (wf.nChannels == 0 || wf.nBlockAlign == 0) return kFileFormatError;

    header.DataSize = fileSize - static_cast<std::int64_t>(header.HeaderLength);
    if (header.DataSize < 0) return kFileFormatError;
    header.SampleCount = header.DataSize / wf.nBlockAlign;
    return kHandlerOk;
}

std::vector<BYTE> OrvifHeaderBytes(const WaveFormatBlock& format)
{
    WAVEFORMATEX wf = WaveHeader(format);
    std::size_t extra = wf.wFormatTag == WAVE_FORMAT_PCM ? 0 : std::min<std::size_t>(wf.cbSize, WAVE_FORMAT_MAX_EXTRA);
    std::vector<BYTE> bytes(format.begin(), format.begin() + kFixedHeader + extra);
    PutLe16(bytes.data() + 16, static_cast<WORD>(extra));
    return bytes;
}

bool WriteOrvifHeader(CRawFile& raw, const WaveFormatBlock& format)
{
    std::vector<BYTE> bytes = OrvifHeaderBytes(format);
    LONG length = static_cast<LONG>(bytes.size());
    if (raw.Write(bytes.data(), length) != length) return false;
    raw.HeaderSize = static_cast<DWORD>(length);
    return true;
}

}  // namespace orvi::formats
