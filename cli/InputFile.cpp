/*
 * Resolves a command-line input to a path the component can open, and explains why an open failed.
 * A path is used as given; for "-", the constructor reads the first chunk of standard input, picks
 * an extension from its leading bytes and copies the whole stream to a temporary file, which the
 * InputFile owns. withOpenReason looks at the file again after a failure and uses extensionOf to
 * name the expected type.
 */
#include "InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FileTypes.h"
#include "System.h"

namespace orviaudio {
namespace {

bool startsWith(const std::vector<unsigned char>& head, const char* magic)
{
    const std::size_t n = std::strlen(magic);
    return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

// The extension under which the component recognises a stream that starts with `head`;
// empty where it looks at the content itself (RIFF, AIFF, FLAC, QCP) or nothing fits.
std::string extensionForContent(const std::vector<unsigned char>& head)
{
    if (startsWith(head, "OggS")) return ".ogg";
    // Must be tested before the shorter "#!AMR", which matches this header too.
    if (startsWith(head, "#!AMR-WB\n")) return ".awb";
    if (startsWith(head, "#!AMR")) return ".amr";
    if (startsWith(head, "MPCK") || startsWith(head, "MP+")) return ".mpc";
    if (startsWith(head, "ID3")) return ".mp3";
    // The tests below read up to head[3].
    if (head.size() < 4) return "";
    if (head[0] == 0x0B && head[1] == 0x77) return ".ac3";
    if (head[0] == 0x7F && head[1] == 0xFE && head[2] == 0x80 && head[3] == 0x01) return ".dts";
    // The mask ignores the lowest bit and the one at 0x08: FF F1 gives F0 and is taken as .aac,
    // while FF FB gives F2 and falls through to the .mp3 test. That test is wider and matches ADTS
    // as well, so it has to come second.
    if (head[0] == 0xFF && (head[1] & 0xF6) == 0xF0) return ".aac";  // ADTS: layer bits 00
    if (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return ".mp3";
    return "";
}

}  // namespace

// Only the last path component is searched, so a dot in a folder name does not count. A name whose
// only dot is its first character, such as ".mp3", has no extension.
std::string extensionOf(const std::string& path)
{
    const auto slash = sys::lastSeparator(path);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

InputFile::InputFile(const std::string& given) : given_(given)
{
    if (given_ != "-") return;
    // The first chunk is read before the file is made, because its bytes decide the file's
    // extension. An empty input still gets a file, without an extension.
    std::vector<unsigned char> chunk(1 << 16);
    std::size_t got = std::fread(chunk.data(), 1, chunk.size(), stdin);
    chunk.resize(got);
    staged_ = TemporaryFile::inTempFolder(extensionForContent(chunk));
    std::FILE* out = sys::openFile(staged_.path(), "wb");
    if (!out) throw systemFailure("-", "cannot copy standard input");
    bool ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
    chunk.resize(1 << 16);
    while (ok && (got = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0)
        ok = std::fwrite(chunk.data(), 1, got, out) == got;
    // fread returns 0 at the end of input and on an error alike, so ferror tells them apart. The
    // result of fclose matters because buffered bytes may only reach the disk there.
    ok = !std::ferror(stdin) && std::fclose(out) == 0 && ok;
    if (!ok) throw systemFailure("-", "cannot copy standard input");
}

// Causes the system can name come first, and the content is blamed only when the file exists, is
// readable and is not empty. The size test is limited to regular files, since a pipe can report
// size 0. If no case fits, the reason already in the failure stays.
Failure withOpenReason(const std::string& path, Failure failure)
{
    const sys::PathStatus status = sys::statusOf(path);
    if (!status.exists) {
        failure.reason = std::strerror(errno);
    } else if (status.directory) {
        failure.reason = std::strerror(EISDIR);
    } else if (!sys::isReadable(path)) {
        failure.reason = std::strerror(errno);
    } else if (status.regular && status.size == 0) {
        failure.reason = "the file is empty";
    } else if (failure.hr == ORVI_E_FILEFORMAT || failure.hr == ORVI_E_AUDIOFORMAT) {
        const FileTypeRow* row = typeForExtension(extensionOf(path));
        failure.reason = row ? std::string("damaged, or not ") + row->article + " file" : "unknown format";
    }
    return failure;
}

}  // namespace orviaudio
