// The Windows form is built without libFLAC, libogg and libvorbis for now: FLAC and Ogg
// files are refused as files of an unknown format (error 4) and their tags are left alone.
#include "formats/FlacFile.h"
#include "formats/OggSeek.h"
#include "formats/OggStreamInfo.h"
#include "formats/OggVorbisInfo.h"

namespace orvi::formats {

class CMyFLACFile {};

CFlacFile::CFlacFile() = default;
CFlacFile::~CFlacFile() = default;
int CFlacFile::Open(const std::string&, tags::TagSet*, bool) { return 4; }
// The handle is not taken over: nothing moves from the reference, so the caller's file object is
// as it was.
int CFlacFile::Open(platform::File&&, bool) { return 4; }
// Zero bytes looks like the end of the data, so a read loop stops at once.
LONG CFlacFile::Read(void*, LONG) { return 0; }
ULONGLONG CFlacFile::Seek(ULONGLONG) { return 0; }
void CFlacFile::Close() {}
bool CFlacFile::IsOpen() const { return false; }
bool CFlacFile::WriteMetadata(const std::string&, tags::TagSet*, ULONGLONG) { return false; }
bool CFlacFile::SaveComments(const std::string&, tags::TagSet&) { return false; }
bool ProbeFlac(const std::string&) { return false; }

int COggStreamInfo::Open(const std::string&, tags::TagSet*) { return 4; }
// A handle that is not open gives 3 and an open one 4, which keeps an access failure apart from an
// unknown format.
int COggStreamInfo::Open(platform::File& file, tags::TagSet*) { return file.isOpen() ? 4 : 3; }
bool ProbeOggStream(const std::string&) { return false; }
OggSeekPlace FindOggStreamSeekPlace(platform::File&, ULONGLONG, const COggStreamInfo& info, ULONGLONG)
{
    return {info.HeaderBytes, 0};
}

COggVorbisInfo::~COggVorbisInfo() = default;
int COggVorbisInfo::Open(const std::string&, tags::TagSet*) { return 4; }
int COggVorbisInfo::Open(platform::File& file, tags::TagSet*) { return file.isOpen() ? 4 : 3; }
bool COggVorbisInfo::WriteComments(const std::string&, tags::TagSet*) { return false; }
// Fails before either stream is read or written.
int RewriteOggComments(std::FILE*, std::FILE*, const std::vector<tags::VorbisComment>&) { return -1; }

DWORD OggVorbisChannelMask(DWORD channels)
{
    // Indexed by channel count. Six channels pick 0x3F, one bit for each of six speakers; the nine
    // entries cover counts 0 to 8, so 9 or more give 0, no mask.
    static constexpr DWORD kMasks[] = {0x0, 0x3, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels < std::size(kMasks) ? kMasks[channels] : 0;
}

// Nothing is ever open to seek in.
OggSeekPlace FindOggSeekPlace(platform::File&, ULONGLONG, ULONGLONG headerBytes, ULONGLONG, const OggVorbisPacking&)
{
    return {headerBytes, 0};
}

OggSeekPlace FindOggSeekPlace(platform::File& file, ULONGLONG fileSize, ULONGLONG headerBytes, ULONGLONG target,
                              const COggVorbisInfo& info)
{
    // Only the packing is taken from info; the overload above then answers with the end of the
    // headers.
    return FindOggSeekPlace(file, fileSize, headerBytes, target, info.Packing);
}

}  // namespace orvi::formats
