/*
 * Replaces an existing file by filling a sibling named path plus "~" and renaming it over the
 * target once flushed; a missing target fails before anything is created.
 */
#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvi::platform {

bool ReplaceFileContents(const std::string& path, const std::function<bool(File&)>& write)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const std::string temporary = path + "~";
    File out;
    if (!out.open(temporary, OpenMode::Create)) return false;
    bool ok = ::fchmod(out.descriptor(), st.st_mode & 07777) == 0;
    // A refused change of owner is fatal only for root.
    if (ok && ::fchown(out.descriptor(), st.st_uid, st.st_gid) != 0) ok = ::geteuid() != 0;
    ok = ok && write(out) && out.flush();
    out.close();
    ok = ok && renameFile(temporary, path);
    if (!ok) deleteFile(temporary);
    return ok;
}

}  // namespace orvi::platform
