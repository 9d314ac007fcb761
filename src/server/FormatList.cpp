// OrviGetFormatInfo: the readable formats of the format table, for hosts.
#include <string>
#include <vector>

#include <orvi/AudioFile4.h>

#include "formats/FormatTable.h"

namespace orvi::server {
namespace {

// row points into the format table, which must outlive the list; the strings are owned here so
// that their c_str() can be handed out.
struct ListedFormat {
    std::string name;
    std::string extensions;
    const formats::FormatRow* row;
};

const std::vector<ListedFormat>& listedFormats()
{
    // Built on the first call and unchanged afterwards, so the pointers given to hosts stay valid
    // until the library's static objects are destroyed.
    static const std::vector<ListedFormat> list = [] {
        std::vector<ListedFormat> out;
        for (const formats::FormatRow& row : formats::FormatTable()) {
            ListedFormat format{std::string(row.Name), {}, &row};
            for (const formats::FormatExtension& extension : row.Extensions) {
                if (!format.extensions.empty()) format.extensions += ' ';
                format.extensions += extension.Extension;
            }
            out.push_back(std::move(format));
        }
        return out;
    }();
    return list;
}

}  // namespace
}  // namespace orvi::server

extern "C" HRESULT OrviGetFormatInfo(LONG index, ORVI_FORMAT_INFO* info)
{
    if (!info) return E_POINTER;
    const auto& list = orvi::server::listedFormats();
    if (index < 0) return E_INVALIDARG;
    // S_FALSE marks the end of the list and leaves info untouched: with 5 formats, index 4
    // succeeds and index 5 ends a host's loop.
    if (static_cast<std::size_t>(index) >= list.size()) return S_FALSE;
    const auto& format = list[static_cast<std::size_t>(index)];
    info->Name = format.name.c_str();
    info->FileType = format.row->FileType;
    info->Extensions = format.extensions.c_str();
    info->DetectedByContent = format.row->ProbeOrder > 0;
    return S_OK;
}
